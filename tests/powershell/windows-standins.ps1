# Stand-ins for what the generated scripts ask Windows about a machine's files:
# owners and access rules (Get-Acl, Set-Acl) and Authenticode signatures
# (Get-AuthenticodeSignature), which PowerShell on Linux does not have.
# Functions take precedence over cmdlets of the same name, so the scripts run
# unchanged after this file is dot-sourced. Links need no stand-in: .NET marks a
# symbolic link with the ReparsePoint attribute on Linux as Windows marks links
# and junctions.
#
# The facts follow ../shared/POWERSHELL.md, "Who can write where": on a default
# Windows installation every local user may create folders and files directly
# under C:\ProgramData and becomes their owner. So, never kinder than Windows:
# - An entry the facts file names has the owner and access rules given there,
#   in SDDL; Set-Acl records what it is given there, as Windows keeps it.
# - Any other entry has the rules that the nearest named folder above it
#   passes down (its rules marked for folders, OI/CI), and its creator as owner:
#   when that folder lets only SYSTEM and Administrators write, an
#   administrator's own account (Windows clients make an object's creator its
#   owner, and not every install runs as SYSTEM), else a local user, who could
#   have made it first. An entry with no named folder above it is a local
#   user's, as one made directly under C:\ProgramData can be.
# - A file carries a valid signature only where the facts say so; any other
#   file is NotSigned. A path that does not exist is an error, as for the
#   cmdlets.
#
# VESKALPKG_WINDOWS_FACTS  a JSON file: { "acl": { "<path>": "<SDDL>" },
#                          "signature": { "<path>": "<status>" } }, paths as
#                          the file system has them (missing: no facts)
#
# Global: the functions are called from other scripts (the hooks, Install.ps1),
# whose script scope is not this file's.

$global:WindowsSids = @{
    SY = 'S-1-5-18'; BA = 'S-1-5-32-544'; BU = 'S-1-5-32-545'; AU = 'S-1-5-11'; WD = 'S-1-1-0'; CO = 'S-1-3-0'
    TI = 'S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464'
}
$global:LocalUser = 'S-1-5-21-1004336348-1177238915-682003330-1001'
$global:AdminUser = 'S-1-5-21-1004336348-1177238915-682003330-500'
# FA, FR, FW, FX: the file rights of SDDL (full, generic read, write, execute).
$global:SddlRights = @{ FA = 0x1F01FF; FR = 0x120089; FW = 0x120116; FX = 0x1200A0 }

function Read-WindowsFacts {
    $facts = @{ acl = @{}; signature = @{} }
    if ($env:VESKALPKG_WINDOWS_FACTS -and [IO.File]::Exists($env:VESKALPKG_WINDOWS_FACTS)) {
        $json = [IO.File]::ReadAllText($env:VESKALPKG_WINDOWS_FACTS) | ConvertFrom-Json -AsHashtable
        foreach ($k in 'acl', 'signature') { if ($json.ContainsKey($k)) { $facts[$k] = $json[$k] } }
    }
    $facts
}

function Get-FactsKey([string]$Path) {
    $ExecutionContext.SessionState.Path.GetUnresolvedProviderPathFromPSPath($Path).TrimEnd('/', '\')
}

function Test-EntryExists([string]$Key) { [bool](Get-Item -LiteralPath $Key -Force -ErrorAction SilentlyContinue) }

function ConvertFrom-SddlSid([string]$Text) {
    if ($global:WindowsSids.ContainsKey($Text)) { $global:WindowsSids[$Text] } else { $Text }
}

# An SDDL string as its owner (or $null) and its rules (or $null without D:).
function ConvertFrom-Sddl([string]$Sddl) {
    if ($Sddl -cnotmatch '^(?:O:(?<o>[A-Z]{2}|S-[0-9-]+))?(?:G:(?:[A-Z]{2}|S-[0-9-]+))?(?:D:(?<flags>[A-Z]*)(?<aces>(?:\([^)]*\))*))?$') {
        throw "stand-in Get-Acl: cannot read the SDDL [$Sddl]"
    }
    $owner = if ($Matches['o']) { ConvertFrom-SddlSid $Matches['o'] } else { $null }
    $hasDacl = $Sddl.Contains('D:')
    $protected = $hasDacl -and $Matches['flags'].Contains('P')
    $aces = [Collections.Generic.List[object]]::new()
    foreach ($m in [regex]::Matches([string]$Matches['aces'], '\((?<t>[AD]);(?<f>[A-Z]*);(?<r>0x[0-9A-Fa-f]+|(?:[A-Z]{2})+);;;(?<s>[A-Z]{2}|S-[0-9-]+)\)')) {
        $r = $m.Groups['r'].Value
        $rights = 0
        if ($r.StartsWith('0x')) { $rights = [Convert]::ToInt32($r.Substring(2), 16) }
        else { for ($i = 0; $i -lt $r.Length; $i += 2) { $rights = $rights -bor $global:SddlRights[$r.Substring($i, 2)] } }
        $aces.Add([pscustomobject]@{ Type = $m.Groups['t'].Value; Flags = $m.Groups['f'].Value; Rights = $rights; Sid = ConvertFrom-SddlSid $m.Groups['s'].Value })
    }
    [pscustomobject]@{ Owner = $owner; HasDacl = $hasDacl; Protected = $protected; Aces = $aces.ToArray() }
}

function ConvertTo-Sddl($Owner, [bool]$Protected, [object[]]$Aces) {
    $text = "O:$Owner" + 'D:' + $(if ($Protected) { 'P' } else { '' })
    foreach ($a in $Aces) { $text += '({0};{1};0x{2:x};;;{3})' -f $a.Type, $a.Flags, $a.Rights, $a.Sid }
    $text
}

# The rules a folder with these rules passes to an entry made in it.
function Get-InheritedAces([object[]]$Aces, [bool]$Folder) {
    foreach ($a in $Aces) {
        $oi = $a.Flags.Contains('OI'); $ci = $a.Flags.Contains('CI'); $np = $a.Flags.Contains('NP')
        if ($Folder -and $ci) { $flags = if ($np) { 'ID' } else { ($a.Flags -replace 'IO|ID', '') + 'ID' } }
        elseif ($Folder -and $oi -and -not $np) { $flags = 'OIIOID' }
        elseif (-not $Folder -and $oi) { $flags = 'ID' }
        else { continue }
        [pscustomobject]@{ Type = $a.Type; Flags = $flags; Rights = $a.Rights; Sid = $a.Sid }
    }
}

function Test-OnlyAdminsWrite($Owner, [object[]]$Aces) {
    $admins = @($global:WindowsSids.SY, $global:WindowsSids.BA, $global:WindowsSids.TI)
    if ($admins -notcontains $Owner) { return $false }
    # The rights that change an entry or what it holds (see Get-TrustProblem);
    # CREATOR OWNER is its creator, who could write here.
    -not @($Aces | Where-Object { $_.Type -eq 'A' -and ($_.Rights -band 0x500D0156) -and $admins -notcontains $_.Sid -and $_.Sid -ne $global:WindowsSids.CO })
}

# The owner and rules of an existing entry, as the facts give them.
function Get-EntrySecurity([string]$Key, $Facts) {
    if ($Facts.acl.ContainsKey($Key)) {
        $d = ConvertFrom-Sddl $Facts.acl[$Key]
        return [pscustomobject]@{ Owner = $d.Owner; Protected = $d.Protected; Aces = $d.Aces }
    }
    $folder = [IO.Directory]::Exists($Key)
    $chain = [Collections.Generic.List[string]]::new()
    for ($above = [IO.Path]::GetDirectoryName($Key); $above; $above = [IO.Path]::GetDirectoryName($above)) {
        if ($Facts.acl.ContainsKey($above)) { break }
        $chain.Insert(0, $above)
    }
    if (-not $above) {
        return [pscustomobject]@{ Owner = $global:LocalUser; Protected = $false; Aces = @([pscustomobject]@{ Type = 'A'; Flags = 'OICI'; Rights = 0x1F01FF; Sid = $global:LocalUser }) }
    }
    $named = ConvertFrom-Sddl $Facts.acl[$above]
    $aces = $named.Aces
    foreach ($between in $chain) { $aces = @(Get-InheritedAces $aces $true) }
    $owner = if (Test-OnlyAdminsWrite $named.Owner $named.Aces) { $global:AdminUser } else { $global:LocalUser }
    [pscustomobject]@{ Owner = $owner; Protected = $false; Aces = @(Get-InheritedAces $aces $folder) }
}

function New-AclStandin([string]$Key, $Security) {
    $acl = [pscustomobject]@{ Path = $Key; OwnerSid = $Security.Owner; Protected = $Security.Protected; Aces = @($Security.Aces) }
    $acl | Add-Member -MemberType ScriptMethod -Name GetOwner -Value { param($TargetType) [pscustomobject]@{ Value = $this.OwnerSid } }
    $acl | Add-Member -MemberType ScriptMethod -Name GetAccessRules -Value {
        param([bool]$IncludeExplicit, [bool]$IncludeInherited, $TargetType)
        foreach ($a in $this.Aces) {
            $inherited = $a.Flags.Contains('ID')
            if (($inherited -and -not $IncludeInherited) -or (-not $inherited -and -not $IncludeExplicit)) { continue }
            [pscustomobject]@{
                IdentityReference = [pscustomobject]@{ Value = $a.Sid }
                FileSystemRights  = $a.Rights
                AccessControlType = if ($a.Type -eq 'A') { [System.Security.AccessControl.AccessControlType]::Allow } else { [System.Security.AccessControl.AccessControlType]::Deny }
                IsInherited       = $inherited
            }
        }
    }
    $acl | Add-Member -MemberType ScriptMethod -Name SetSecurityDescriptorSddlForm -Value {
        param([string]$Sddl, $Sections = 'All')
        $d = ConvertFrom-Sddl $Sddl
        $parts = "$Sections"
        if (($parts -match 'All|Owner') -and $d.Owner) { $this.OwnerSid = $d.Owner }
        if (($parts -match 'All|Access') -and $d.HasDacl) { $this.Protected = $d.Protected; $this.Aces = @($d.Aces) }
    }
    $acl | Add-Member -MemberType ScriptProperty -Name Sddl -Value { ConvertTo-Sddl $this.OwnerSid $this.Protected $this.Aces }
    $acl
}

function Get-Acl {
    [CmdletBinding()]
    param([Parameter(Position = 0)][string]$Path, [string]$LiteralPath)
    $p = if ($PSBoundParameters.ContainsKey('LiteralPath')) { $LiteralPath } else { $Path }
    $key = Get-FactsKey $p
    if (-not (Test-EntryExists $key)) { Write-Error "Cannot find path '$p' because it does not exist."; return }
    New-AclStandin $key (Get-EntrySecurity $key (Read-WindowsFacts))
}

function Set-Acl {
    [CmdletBinding()]
    param([Parameter(Position = 0)][string]$Path, [string]$LiteralPath, [Parameter(Mandatory)]$AclObject)
    $p = if ($PSBoundParameters.ContainsKey('LiteralPath')) { $LiteralPath } else { $Path }
    $key = Get-FactsKey $p
    if (-not (Test-EntryExists $key)) { Write-Error "Cannot find path '$p' because it does not exist."; return }
    if (-not $env:VESKALPKG_WINDOWS_FACTS) { throw 'stand-in Set-Acl: VESKALPKG_WINDOWS_FACTS is not set' }
    $facts = Read-WindowsFacts
    $facts.acl[$key] = $AclObject.Sddl
    [IO.File]::WriteAllText($env:VESKALPKG_WINDOWS_FACTS, ($facts | ConvertTo-Json -Depth 4))
}

function Get-AuthenticodeSignature {
    [CmdletBinding()]
    param([Parameter(Position = 0)][string]$FilePath, [string]$LiteralPath)
    $p = if ($PSBoundParameters.ContainsKey('LiteralPath')) { $LiteralPath } else { $FilePath }
    $key = Get-FactsKey $p
    if (-not [IO.File]::Exists($key)) { Write-Error "Cannot find path '$p' because it does not exist."; return }
    $facts = Read-WindowsFacts
    $status = if ($facts.signature.ContainsKey($key)) { $facts.signature[$key] } else { 'NotSigned' }
    [pscustomobject]@{ Path = $key; Status = $status; StatusMessage = "stand-in: $status" }
}
