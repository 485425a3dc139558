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

$recordFolder = Join-Path $env:ProgramData 'veskalpkg'
$record = Join-Path $recordFolder ($env:ChocolateyPackageName + '.files')
function Assert-Trusted([string]$What, [string]$Path) {
    $problem = Get-TrustProblem $Path
    if ($problem) {
        throw "The $What $Path cannot be trusted: $problem. Only SYSTEM and Administrators may own it and write to it."
    }
}

# Removes what the installs of this package copied, each file only while it is
# still the file that was copied (one another package or a user has put in its
# place stays), and the folders they created once they are empty: nothing
# else, nothing outside the install location, nothing through a link.
if (-not (Get-Item -LiteralPath $record -Force -ErrorAction SilentlyContinue)) {
    Write-Warning "No record of what was installed ($record): nothing removed."
    return
}
Assert-Trusted 'folder of install records' $recordFolder
Assert-Trusted 'install record' $record
$entries = @([IO.File]::ReadAllLines($record) | ForEach-Object {
    $fields = $_ -split "`t"
    [pscustomobject]@{ Kind = $fields[0]; Size = $fields[1]; Hash = $fields[2]; Path = $fields[-1] }
})

$root = [IO.Path]::GetFullPath($installLocation).TrimEnd('\', '/')
$separator = [IO.Path]::DirectorySeparatorChar
function Get-FullPath([string]$Path) { [IO.Path]::GetFullPath($Path).TrimEnd('\', '/') }
function Test-Inside([string]$Full) {
    $Full.Equals($root, [StringComparison]::OrdinalIgnoreCase) -or
        $Full.StartsWith($root + $separator, [StringComparison]::OrdinalIgnoreCase)
}
# The first link on the way from the install location down to $Full, both
# included, or nothing.
function Find-Link([string]$Full) {
    $at = $root
    if (Test-Link $at) { return $at }
    foreach ($name in $Full.Substring($root.Length).Split([char[]]@('\', '/'), [StringSplitOptions]::RemoveEmptyEntries)) {
        $at = Join-Path $at $name
        if (Test-Link $at) { return $at }
    }
}

foreach ($e in @($entries | Where-Object Kind -EQ 'file')) {
    if (-not $e.Hash) {
        Write-Warning "$($e.Path) is kept: its record holds no size and SHA-256 of it."
        continue
    }
    $full = Get-FullPath $e.Path
    if (-not (Test-Inside $full)) {
        Write-Warning "$($e.Path) is kept: it lies outside the install location $installLocation."
        continue
    }
    $link = Find-Link $full
    if ($link) {
        Write-Warning "$($e.Path) is kept: $link is a link."
        continue
    }
    $item = Get-Item -LiteralPath $full -Force -ErrorAction SilentlyContinue
    if (-not $item) { continue }
    if ($item.PSIsContainer -or $item.Length -ne [long]$e.Size -or
        (Get-FileHash -LiteralPath $full -Algorithm SHA256).Hash -ne $e.Hash) {
        Write-Warning "$($e.Path) is kept: it is no longer the file this package installed."
        continue
    }
    Remove-Item -LiteralPath $full -Force
}
# The folders an install created on its way to the install location count too.
foreach ($e in @($entries | Where-Object Kind -EQ 'folder' | Sort-Object { $_.Path.Length } -Descending)) {
    $full = Get-FullPath $e.Path
    if (Test-Inside $full) {
        if (Find-Link $full) { continue }
    } elseif ($root.StartsWith($full + $separator, [StringComparison]::OrdinalIgnoreCase)) {
        if (Test-Link $full) { continue }
    } else {
        continue
    }
    if ((Test-Path -LiteralPath $full -PathType Container) -and
        -not (Get-ChildItem -LiteralPath $full -Force | Select-Object -First 1)) {
        Remove-Item -LiteralPath $full -Force
    }
}
Remove-Item -LiteralPath $record -Force
if (-not (Get-ChildItem -LiteralPath $recordFolder -Force | Select-Object -First 1)) {
    Remove-Item -LiteralPath $recordFolder -Force
}
