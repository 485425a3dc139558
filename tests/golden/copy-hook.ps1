$ErrorActionPreference = 'Stop'

$installLocation = 'C:\Program Files\Acme\'

# An entry that is a link (a reparse point: a symbolic link, a junction) may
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

# Makes the missing folder $Path one that Administrators own, that SYSTEM and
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

# What the installs of this package copied (each file's path, size and SHA-256)
# and the folders they created are recorded, across upgrades, so that the
# uninstall removes exactly those, and a file only while it is still what was
# copied. Whoever can write the record chooses what the uninstall removes: it
# lives in a folder that only SYSTEM and Administrators may write, made so when
# missing and refused otherwise, and is owned by Administrators, so that a file
# slipped into the folder before its rules were set is refused too.
$recordFolder = Join-Path $env:ProgramData 'veskalpkg'
$record = Join-Path $recordFolder ($env:ChocolateyPackageName + '.files')
function Assert-Trusted([string]$What, [string]$Path) {
    $problem = Get-TrustProblem $Path
    if ($problem) {
        throw "The $What $Path cannot be trusted: $problem. Only SYSTEM and Administrators may own it and write to it."
    }
}
if (-not (Get-Item -LiteralPath $recordFolder -Force -ErrorAction SilentlyContinue)) { New-AdminOnlyFolder $recordFolder }
Assert-Trusted 'folder of install records' $recordFolder
$recorded = [ordered]@{}
if (Get-Item -LiteralPath $record -Force -ErrorAction SilentlyContinue) {
    Assert-Trusted 'install record' $record
    foreach ($line in [IO.File]::ReadAllLines($record)) {
        $fields = $line -split "`t"
        $recorded[$fields[0] + "`t" + $fields[-1]] = $line
    }
}
function Add-Record([string[]]$Fields) {
    $recorded[$Fields[0] + "`t" + $Fields[-1]] = $Fields -join "`t"
}

# Nothing is written through a link in the install location: a folder or file
# of the payload's that stands there as one stops the install.
function Assert-NoLink([string]$Path) {
    if (Test-Link $Path) { throw "$Path is a link: the install writes nothing through it." }
}
function New-RecordedFolder([string]$Path) {
    $missing = @()
    for ($p = $Path.TrimEnd('\', '/'); $p -and -not (Get-Item -LiteralPath $p -Force -ErrorAction SilentlyContinue); $p = Split-Path -Parent $p) {
        $missing += $p
    }
    Assert-NoLink $Path
    [void][IO.Directory]::CreateDirectory($Path)
    foreach ($m in $missing) { Add-Record 'folder', $m }
}

New-RecordedFolder $installLocation
$payloadRoot = [IO.Path]::GetFullPath((Join-Path $PSScriptRoot '..\payload'))

Get-ChildItem -LiteralPath $payloadRoot -Recurse -Force | ForEach-Object {
    $fullName = $_.FullName
    $relative = $fullName.Substring($payloadRoot.Length).TrimStart('\','/')
    $dest     = Join-Path $installLocation $relative

    if ($_.PSIsContainer) {
        New-RecordedFolder $dest
    } else {
        Assert-NoLink $dest
        Copy-Item -LiteralPath $fullName -Destination $dest -Force
        if (-not (Test-Path -LiteralPath $dest)) {
            Write-Error "Failed to copy $fullName"
            exit 1
        }
        Add-Record 'file', $_.Length, (Get-FileHash -LiteralPath $fullName -Algorithm SHA256).Hash, $dest
    }
}

# Written beside the record and moved over it. What an administrator creates
# is owned by their own account on a Windows client: the record is given to
# Administrators, as the checks above ask.
$newRecord = Join-Path $recordFolder ([guid]::NewGuid().ToString('N') + '.new')
[IO.File]::WriteAllLines($newRecord, [string[]]@($recorded.Values))
[IO.File]::Delete($record)
[IO.File]::Move($newRecord, $record)
Set-Security $record 'O:BA' 'Owner'

Get-ChildItem -LiteralPath ([IO.Path]::GetFullPath((Join-Path $PSScriptRoot '..\payload'))) -Recurse -Force -File |
    Where-Object { $_.Extension -ieq '.exe' } |
    ForEach-Object { [IO.File]::WriteAllText($_.FullName + '.ignore', '') }
