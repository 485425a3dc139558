/*
 * Holds two blocks of PowerShell source as raw literals and hands each out as a string to be put
 * into a script; nothing here runs them. One block judges an existing path, the other makes a
 * folder whose owner and rules pass that judgement. Neither calls into the other, so a script may
 * carry either alone, as long as the block stands before the first call of its functions. A
 * judgement covers just the path it is given, so each folder above it needs a call of its own.
 */
#include "chocolatey/machine_trust.h"

#include <string_view>

namespace veskalpkg::chocolatey {

namespace {

// Rights that let an account change a folder or what it holds: WriteData,
// AppendData, WriteExtendedAttributes, DeleteSubdirectoriesAndFiles,
// WriteAttributes, Delete, ChangePermissions, TakeOwnership, and the generic
// GenericAll and GenericWrite that rules meant for new entries carry. A rule
// for CREATOR OWNER (S-1-3-0) matches no account: Windows gives it to the
// creator of each new entry, and only those who may write the folder create
// entries in it.
constexpr std::string_view kTrustFunctions =
    R"ps1(# An entry that is a link (a reparse point: a symbolic link, a junction) may
# lead anywhere; one that an account other than SYSTEM, Administrators and
# TrustedInstaller owns or may change holds what that account chose.
function Test-Link([string]$Path) {
    # A closing separator would have the link followed: C:\a\ names what the
    # link C:\a leads to. A drive's root keeps its own.
    $trimmed = $Path.TrimEnd('\', '/')
    if ($trimmed -and -not $trimmed.EndsWith(':')) { $Path = $trimmed }
    $item = Get-Item -LiteralPath $Path -Force -ErrorAction SilentlyContinue
    [bool]($item -and ($item.Attributes -band [IO.FileAttributes]::ReparsePoint))
}

# Why the folder or file at $Path cannot be trusted, or nothing when it can:
# it must be no link, be owned by SYSTEM, Administrators or TrustedInstaller,
# and no access rule may let another account write, create, delete or change
# anything in it (rules meant for the entries it will hold count too).
function Get-TrustProblem([string]$Path) {
    if (Test-Link $Path) { return 'it is a link' }
    $trusted = @('S-1-5-18', 'S-1-5-32-544', 'S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464')
    try {
        $acl = Get-Acl -LiteralPath $Path -ErrorAction Stop
        $owner = $acl.GetOwner([System.Security.Principal.SecurityIdentifier]).Value
        $rules = @($acl.GetAccessRules($true, $true, [System.Security.Principal.SecurityIdentifier]))
    } catch {
        return "its owner and access rules cannot be read: $($_.Exception.Message)"
    }
    if ($trusted -notcontains $owner) { return "its owner is $owner" }
    foreach ($rule in $rules) {
        $sid = $rule.IdentityReference.Value
        if ($rule.AccessControlType -eq 'Allow' -and ([long]$rule.FileSystemRights -band 0x500D0156) -and
            $trusted -notcontains $sid -and $sid -ne 'S-1-3-0') {
            return "$sid may write to it"
        }
    }
}

)ps1";

// When the move fails, New-AdminOnlyFolder removes its temporary folder and returns without an
// error, so the caller must put the path to Get-TrustProblem afterwards. In the SDDL, O:BA makes
// Administrators the owner, P keeps the parent's rules from being inherited, and OICI passes the
// three rules on to files and folders made later. Users get 0x1200a9, read and execute, which
// shares no bit with the mask 0x500D0156 in Get-TrustProblem, so their rule raises no objection.
constexpr std::string_view kAdminOnlyFolderFunction =
    R"ps1(# Makes the missing folder $Path one that Administrators own, that SYSTEM and
# Administrators may write and everyone else only read. It is made under a name
# no one can foresee and then moved into place, a move that fails when someone
# made $Path meanwhile (their folder is then judged like any other), and its
# rules are set once it is ours: the ones it would inherit let every user
# create entries in it.
function New-AdminOnlyFolder([string]$Path) {
    $target = $ExecutionContext.SessionState.Path.GetUnresolvedProviderPathFromPSPath($Path).TrimEnd('\', '/')
    $made = $target + '.' + [guid]::NewGuid().ToString('N')
    [void][IO.Directory]::CreateDirectory($made)
    try {
        [IO.Directory]::Move($made, $target)
    } catch {
        [IO.Directory]::Delete($made)
        return
    }
    Set-Security $target 'O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)' 'Owner, Access'
}

# Gives $Path the $Sections (Owner, Access) of the security descriptor $Sddl.
function Set-Security([string]$Path, [string]$Sddl, [string]$Sections) {
    $acl = Get-Acl -LiteralPath $Path
    $acl.SetSecurityDescriptorSddlForm($Sddl, $Sections)
    Set-Acl -LiteralPath $Path -AclObject $acl
}

)ps1";

}  // namespace

const std::string& trustFunctions() {
    // Built once, on the first call, and alive until the program ends, so a caller may keep the
    // reference.
    static const std::string text(kTrustFunctions);
    return text;
}

const std::string& adminOnlyFolderFunction() {
    // Like the other block, this text ends in an empty line, so more script can be appended
    // directly.
    static const std::string text(kAdminOnlyFolderFunction);
    return text;
}

}  // namespace veskalpkg::chocolatey
