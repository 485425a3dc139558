# A stand-in for Chocolatey's command-line client, dot-sourced into the process
# that calls it: `choco` becomes a function (functions win over programs), so
# that $LASTEXITCODE can carry codes a POSIX exit status cannot (1641, 3010, -1).
# It keeps its packages where Chocolatey does, in lib\<id> below
# $env:ChocolateyInstall (else C:\ProgramData\chocolatey), unpacked from
# <id>.<version>.nupkg of the --source folder, and runs their hooks through
# chocolatey-host.ps1, each in a PowerShell session of its own inside the
# calling process, as Chocolatey runs them in its own host inside choco.exe,
# with the environment restored afterwards. What it does follows
# ../shared/POWERSHELL.md, "How Chocolatey runs a package's hooks":
# - install and upgrade run chocolateyInstall.ps1 of the package being
#   installed; chocolateyBeforeModify.ps1 runs only before an upgrade or
#   uninstall of an installed package, and it is the installed version's copy
#   that runs, never on a first install; uninstall runs the installed
#   version's chocolateyUninstall.ps1 when it has one (else, recorded here,
#   Chocolatey's automatic uninstaller) and removes the package folder;
# - the hook run is the first file of the hook's name found anywhere in the
#   package folder, at any depth;
# - the package succeeded when its exit code is 0, 1605, 1614, 1641 or 3010,
#   even when the hook threw; choco exits with the package's code;
# - before-modify failures are warnings and the upgrade goes on, but the
#   hook's -1 still becomes choco's exit code;
# - after the install hook, every .exe in the package folder without an empty
#   <file>.exe.ignore beside it gets a shim (recorded here);
# - `choco list` lists local packages ("id|version" with --limit-output);
#   --local-only is accepted.
# Beyond that page, as Chocolatey's documentation of install and its sources
# describes it, because Install.ps1 and the packages rely on it:
# - --source takes several sources separated by ";", searched in order; a
#   package file is <id>.<version>.nupkg in a source's folder;
# - a package's dependencies (its manifest's <dependency id= version=>, NuGet
#   ranges) are installed first, each from the sources at the highest version
#   the range allows, unless a version it allows is installed; one that no
#   source holds fails the install ("Unable to resolve dependency");
# - a pre-release is found only with --prerelease (or --pre), also when
#   --version names it, as Chocolatey's lookup leaves pre-releases out without
#   it.
# One more behaviour, because Install.ps1 relies on it: an upgrade
# to the version already installed does nothing and succeeds unless --force is
# given, as Chocolatey's upgrade skips a package that is current. Package
# folders are found whatever the letter case of the id, as on Windows, and a
# version given to --version is taken in its normal form, as Chocolatey 2 takes
# it (1.0 is 1.0.0).
#
# VESKALPKG_TRACE      file every call appends JSON lines to: the choco call,
#                      each hook's events (with the hook's file name and the
#                      version whose copy ran) and its exit code, and each shim
# VESKALPKG_CHOCO_FEEDS JSON object: a repository's URL or share (as --source
#                      names it) -> the local folder that plays it; a URL or
#                      share not named there cannot be reached
# VESKALPKG_CHOCO_EXIT a code choco exits with at once, without doing anything,
#                      as Chocolatey exits with 350 when it finds a restart
#                      pending, or with 1604 when a pending restart suspended
#                      an install (../shared/INTUNE.md, Chocolatey's exit codes)

. (Join-Path $PSScriptRoot 'environment.ps1')

# Global: the functions are called from other scripts (Install.ps1), whose
# script scope is not this file's.
$global:ChocoStandin = @{
    Host         = Join-Path $PSScriptRoot 'chocolatey-host.ps1'
    SuccessCodes = @(0, 1605, 1614, 1641, 3010)
}

function Write-ChocoTrace($Entry) {
    if ($env:VESKALPKG_TRACE) {
        [IO.File]::AppendAllText($env:VESKALPKG_TRACE, ($Entry | ConvertTo-Json -Compress -Depth 6) + "`n")
    }
}

function Get-ChocoRoot {
    $root = if ($env:ChocolateyInstall) { $env:ChocolateyInstall } else { 'C:\ProgramData\chocolatey' }
    (New-Item -ItemType Directory -Force -Path $root).FullName
}

# The host's exit code from the events of one hook run: it starts at -1; each
# SetShouldExit sets it; a failed pipeline turns 0 into 1 and leaves -1 as -1;
# a completed one turns -1 into 0.
function Get-HookExitCode([object[]]$Events) {
    $code = -1
    foreach ($e in $Events) { if ($e.command -eq 'set-should-exit') { $code = [int]$e.code } }
    if (@($Events | Where-Object command -EQ 'completed').Count -gt 0) {
        if ($code -eq -1) { 0 } else { $code }
    } else {
        if ($code -eq 0) { 1 } else { $code }
    }
}

# A version as Chocolatey 2 normalises it: no leading zeros, at least three
# numbers, a fourth only when it is not 0, the label as it is.
function ConvertTo-ChocoVersion([string]$Text) {
    $numbers, $label = $Text -split '-', 2
    $parts = [Collections.Generic.List[string]]::new()
    foreach ($n in $numbers.Split('.')) { $parts.Add([string][long]$n) }
    while ($parts.Count -lt 3) { $parts.Add('0') }
    if ($parts.Count -eq 4 -and $parts[3] -eq '0') { $parts.RemoveAt(3) }
    ($parts -join '.') + $(if ($label) { "-$label" } else { '' })
}

# Chocolatey takes the first file of the hook's name found anywhere in the
# package folder.
function Find-PackageHook([string]$PackageFolder, [string]$Name) {
    Get-ChildItem -LiteralPath $PackageFolder -Recurse -Force -File |
        Where-Object { $_.Name -ieq $Name } | Select-Object -First 1
}

# Runs a hook under the Chocolatey host in a session of its own; returns its
# exit code, after adding its events to the trace. What the hook changes of the
# process's environment ($env:ChocolateyExitCode, say) ends with it: each hook
# starts from choco's own environment.
function Invoke-ChocoHook([string]$PackageFolder, [string]$Id, [string]$Version, [string]$Name) {
    $hook = Find-PackageHook $PackageFolder $Name
    if (-not $hook) { return $null }
    $trace = [IO.Path]::GetTempFileName()
    $saved = [Environment]::GetEnvironmentVariables()
    $session = [powershell]::Create([Management.Automation.RunspaceMode]::NewRunspace)
    try {
        $env:VESKALPKG_HOOK_TRACE = $trace
        $env:ChocolateyPackageName = $Id
        $env:ChocolateyPackageVersion = $Version
        $env:ChocolateyInstall = Get-ChocoRoot
        # The host's error stream joins its output on the console, as Chocolatey
        # shows both; a hook that throws ends the host there.
        [void]$session.AddScript('param($HostScript, $Hook) & $HostScript -Hook $Hook *>&1').AddArgument($global:ChocoStandin.Host).AddArgument($hook.FullName)
        $printed = [Management.Automation.PSDataCollection[psobject]]::new()
        $failure = $null
        try {
            $session.Invoke($null, $printed)
        } catch {
            $failure = $_.Exception
            while ($failure.InnerException) { $failure = $failure.InnerException }
        }
        foreach ($line in $printed) { Write-Host "$line" }
        if ($failure) { Write-Host $failure.Message }
        $events = @(Get-Content -LiteralPath $trace | Where-Object { $_ } | ForEach-Object { $_ | ConvertFrom-Json })
    } finally {
        $session.Runspace.Dispose()
        $session.Dispose()
        Restore-Environment $saved
        Remove-Item -LiteralPath $trace -Force
    }
    $code = Get-HookExitCode $events
    foreach ($e in $events) {
        if ($e.command -notin 'set-should-exit', 'completed') {
            $e | Add-Member -NotePropertyName hook -NotePropertyValue $Name
            $e | Add-Member -NotePropertyName version -NotePropertyValue $Version
            Write-ChocoTrace $e
        }
    }
    Write-ChocoTrace @{ command = 'hook-exit'; hook = $Name; version = $Version; code = $code }
    $code
}

# The folder of package $Id in $Lib: the one there of that name in any letter
# case, else a new one.
function Find-PackageFolder([string]$Lib, [string]$Id) {
    $found = Get-ChildItem -LiteralPath $Lib -Directory -Force -ErrorAction SilentlyContinue | Where-Object { $_.Name -ieq $Id } | Select-Object -First 1
    if ($found) { $found.FullName } else { Join-Path $Lib $Id }
}

# The id and version of the package unpacked in $Folder, from its manifest.
function Read-PackageIdentity([string]$Folder) {
    $manifest = Get-ChildItem -LiteralPath $Folder -Filter *.nuspec -File | Select-Object -First 1
    if (-not $manifest) { return $null }
    $xml = [xml][IO.File]::ReadAllText($manifest.FullName)
    [pscustomobject]@{ Id = $xml.package.metadata.id; Version = $xml.package.metadata.version }
}

# Unpacks a package as NuGet does: entry names percent-decoded, the packaging
# parts left out.
function Expand-Package([string]$Nupkg, [string]$Folder) {
    Add-Type -AssemblyName System.IO.Compression.FileSystem
    $zip = [IO.Compression.ZipFile]::OpenRead($Nupkg)
    try {
        foreach ($entry in $zip.Entries) {
            $name = [Uri]::UnescapeDataString($entry.FullName)
            if ($name -match '^(_rels/|package/|\[Content_Types\]\.xml$)' -or $name.EndsWith('/')) { continue }
            $target = [IO.Path]::Combine([string[]](@($Folder) + $name.Split('/')))
            [void][IO.Directory]::CreateDirectory([IO.Path]::GetDirectoryName($target))
            [IO.Compression.ZipFileExtensions]::ExtractToFile($entry, $target, $true)
        }
    } finally {
        $zip.Dispose()
    }
}

# The folders of a --source list, in its order.
function Get-ChocoSources([string]$List) {
    $feeds = if ($env:VESKALPKG_CHOCO_FEEDS) { $env:VESKALPKG_CHOCO_FEEDS | ConvertFrom-Json -AsHashtable } else { @{} }
    foreach ($s in $List.Split(';')) {
        if ($feeds.ContainsKey($s)) { $feeds[$s] }
        elseif ($s -match '^(https?://|\\\\)') { Write-Host "The source $s cannot be reached." }
        else { Convert-Path -LiteralPath $s }
    }
}

# -1, 0 or 1 as version $A comes before, is or comes after $B, as NuGet orders
# them: numbers by value, a pre-release before its release, labels part by
# part (numeric parts by value and before text, text ignoring case).
function Compare-ChocoVersion([string]$A, [string]$B) {
    $na, $la = (ConvertTo-ChocoVersion $A) -split '-', 2
    $nb, $lb = (ConvertTo-ChocoVersion $B) -split '-', 2
    $pa = @($na.Split('.') | ForEach-Object { [long]$_ }) + @(0)
    $pb = @($nb.Split('.') | ForEach-Object { [long]$_ }) + @(0)
    for ($i = 0; $i -lt 4; $i++) { if ($pa[$i] -ne $pb[$i]) { return [Math]::Sign($pa[$i] - $pb[$i]) } }
    if (-not $la -or -not $lb) { return [Math]::Sign([int][bool]$lb - [int][bool]$la) }
    $xa = $la.Split('.'); $xb = $lb.Split('.')
    for ($i = 0; $i -lt [Math]::Min($xa.Count, $xb.Count); $i++) {
        $da = $xa[$i] -match '^\d+$'; $db = $xb[$i] -match '^\d+$'
        $c = if ($da -and $db) { [Math]::Sign([long]$xa[$i] - [long]$xb[$i]) }
             elseif ($da -ne $db) { if ($da) { -1 } else { 1 } }
             else { [Math]::Sign([string]::Compare($xa[$i], $xb[$i], [StringComparison]::OrdinalIgnoreCase)) }
        if ($c -ne 0) { return $c }
    }
    [Math]::Sign($xa.Count - $xb.Count)
}

# Whether $Version lies in the NuGet range $Range: "1.0" is 1.0 or above,
# "[1.0]" exactly 1.0, "[1.0,2.0)" and the like between bounds; empty is any.
function Test-VersionInRange([string]$Version, [string]$Range) {
    if (-not $Range) { return $true }
    if ($Range -notmatch '^[\[(]') { return (Compare-ChocoVersion $Version $Range) -ge 0 }
    $inner = $Range.Substring(1, $Range.Length - 2)
    if (-not $inner.Contains(',')) { return (Compare-ChocoVersion $Version $inner) -eq 0 }
    $low, $high = $inner.Split(',', 2) | ForEach-Object { $_.Trim() }
    if ($low) {
        $c = Compare-ChocoVersion $Version $low
        if ($c -lt 0 -or ($c -eq 0 -and $Range[0] -eq '(')) { return $false }
    }
    if ($high) {
        $c = Compare-ChocoVersion $Version $high
        if ($c -gt 0 -or ($c -eq 0 -and $Range[-1] -eq ')')) { return $false }
    }
    $true
}

# The package file of $Id in the first of $Sources that holds it: at $Version
# when one is given, else at the highest version $Range allows; a pre-release
# only when $Prerelease.
function Find-ChocoPackage([string[]]$Sources, [string]$Id, [string]$Version, [string]$Range, [bool]$Prerelease) {
    foreach ($source in $Sources) {
        $best = $null
        foreach ($file in Get-ChildItem -LiteralPath $source -Filter '*.nupkg' -File -ErrorAction SilentlyContinue) {
            $stem = $file.BaseName
            if (-not $stem.StartsWith("$Id.", [StringComparison]::OrdinalIgnoreCase)) { continue }
            $v = $stem.Substring($Id.Length + 1)
            if ($v -notmatch '^\d+(\.\d+){0,3}(-[0-9A-Za-z.-]+)?$') { continue }
            if ($v.Contains('-') -and -not $Prerelease) { continue }
            $v = ConvertTo-ChocoVersion $v
            if ($Version) { if ($v -ne $Version) { continue } }
            elseif (-not (Test-VersionInRange $v $Range)) { continue }
            if (-not $best -or (Compare-ChocoVersion $v $best.Version) -gt 0) { $best = [pscustomobject]@{ File = $file.FullName; Version = $v } }
        }
        if ($best) { return $best }
    }
}

# The dependencies a package file's manifest states: id and range of each.
function Read-PackageDependencies([string]$Nupkg) {
    Add-Type -AssemblyName System.IO.Compression.FileSystem
    $zip = [IO.Compression.ZipFile]::OpenRead($Nupkg)
    try {
        $entry = $zip.Entries | Where-Object { $_.FullName -notmatch '/' -and $_.Name -like '*.nuspec' } | Select-Object -First 1
        $reader = [IO.StreamReader]::new($entry.Open())
        try { $xml = [xml]$reader.ReadToEnd() } finally { $reader.Dispose() }
    } finally {
        $zip.Dispose()
    }
    foreach ($d in $xml.GetElementsByTagName('dependency')) { [pscustomobject]@{ Id = $d.id; Range = $d.version } }
}

# Installs or upgrades ($Verb) package $Id from $Sources, its dependencies
# first, and gives the package's exit code.
function Install-ChocoPackage([string]$Verb, [string]$Lib, [string[]]$Sources, [string]$Id, [string]$Version, [string]$Range, [bool]$Force, [bool]$Prerelease) {
    $folder = Find-PackageFolder $Lib $Id
    $installed = if (Test-Path -LiteralPath $folder) { Read-PackageIdentity $folder }
    if ($installed -and $installed.Version -eq $Version -and -not $Force) {
        Write-Host "$Id v$Version is already installed."
        return 0
    }
    $found = Find-ChocoPackage $Sources $Id $Version $Range $Prerelease
    if (-not $found) {
        Write-Host "$Id not installed. The package was not found with the source(s) listed."
        return 1
    }
    foreach ($dependency in @(Read-PackageDependencies $found.File)) {
        $have = Find-PackageFolder $Lib $dependency.Id
        $haveIdentity = if (Test-Path -LiteralPath $have) { Read-PackageIdentity $have }
        if ($haveIdentity -and (Test-VersionInRange $haveIdentity.Version $dependency.Range)) { continue }
        if (-not (Find-ChocoPackage $Sources $dependency.Id '' $dependency.Range $Prerelease)) {
            Write-Host "$Id not installed. Unable to resolve dependency '$($dependency.Id) $($dependency.Range)': it is in none of the sources."
            return 1
        }
        Write-ChocoTrace @{ command = 'dependency'; id = $dependency.Id; of = $Id }
        $code = Install-ChocoPackage $Verb $Lib $Sources $dependency.Id '' $dependency.Range $false $Prerelease
        if ($global:ChocoStandin.SuccessCodes -notcontains $code) { return $code }
    }
    $beforeModify = 0
    if ($installed) {
        $ran = Invoke-ChocoHook $folder $installed.Id $installed.Version 'chocolateyBeforeModify.ps1'
        if ($null -ne $ran -and $ran -ne 0) {
            Write-Warning "$Id`: chocolateyBeforeModify.ps1 failed with exit code $ran; going on with the $Verb."
            $beforeModify = $ran
        }
    }
    $backup = "$folder.previous"
    if (Test-Path -LiteralPath $backup) { Remove-Item -LiteralPath $backup -Recurse -Force }
    if (Test-Path -LiteralPath $folder) { Move-Item -LiteralPath $folder -Destination $backup }
    Expand-Package $found.File $folder
    $installCode = Invoke-ChocoHook $folder $Id $found.Version 'chocolateyInstall.ps1'
    if ($null -eq $installCode) { $installCode = 0 }
    if ($global:ChocoStandin.SuccessCodes -notcontains $installCode) {
        # A failed package is rolled back to what was installed before.
        Remove-Item -LiteralPath $folder -Recurse -Force
        if (Test-Path -LiteralPath $backup) { Move-Item -LiteralPath $backup -Destination $folder }
        return $installCode
    }
    if (Test-Path -LiteralPath $backup) { Remove-Item -LiteralPath $backup -Recurse -Force }
    foreach ($exe in Get-ChildItem -LiteralPath $folder -Recurse -Force -File | Where-Object { $_.Extension -ieq '.exe' }) {
        if (-not [IO.File]::Exists("$($exe.FullName).ignore")) {
            Write-ChocoTrace @{ command = 'shim'; file = [IO.Path]::GetRelativePath($folder, $exe.FullName).Replace('\', '/') }
        }
    }
    if ($installCode -ne 0) { $installCode } else { $beforeModify }
}

function choco {
    $verb = if ($args.Count -gt 0) { [string]$args[0] } else { '' }
    $rest = @($args | Select-Object -Skip 1)
    $options = @($rest | Where-Object { "$_".StartsWith('-') })
    $positional = [Collections.Generic.List[string]]::new()
    $values = @{}
    for ($i = 0; $i -lt $rest.Count; $i++) {
        $a = [string]$rest[$i]
        if ($a -in '--version', '--source') { $values[$a] = [string]$rest[++$i] }
        elseif (-not $a.StartsWith('-')) { $positional.Add($a) }
    }
    Write-ChocoTrace @{ command = 'choco'; args = @($args | ForEach-Object { [string]$_ }); path = $env:PATH; cwd = (Get-Location).ProviderPath }
    if ($env:VESKALPKG_CHOCO_EXIT) {
        Write-Host "Chocolatey stops with exit code $env:VESKALPKG_CHOCO_EXIT."
        Write-ChocoTrace @{ command = 'choco-exit'; code = [int]$env:VESKALPKG_CHOCO_EXIT }
        $global:LASTEXITCODE = [int]$env:VESKALPKG_CHOCO_EXIT
        return
    }
    $lib = Join-Path (Get-ChocoRoot) 'lib'
    $code = 0
    switch ($verb) {
        'list' {
            if (Test-Path -LiteralPath $lib) {
                foreach ($folder in Get-ChildItem -LiteralPath $lib -Directory) {
                    $identity = Read-PackageIdentity $folder.FullName
                    if ($identity -and ($positional.Count -eq 0 -or $identity.Id -ieq $positional[0])) {
                        if ($options -contains '--limit-output') { "$($identity.Id)|$($identity.Version)" } else { "$($identity.Id) $($identity.Version)" }
                    }
                }
            }
        }
        { $_ -in 'install', 'upgrade' } {
            $prerelease = $options -contains '--prerelease' -or $options -contains '--pre'
            $sources = @(Get-ChocoSources $values['--source'])
            $code = Install-ChocoPackage $verb $lib $sources $positional[0] (ConvertTo-ChocoVersion $values['--version']) '' ($options -contains '--force') $prerelease
        }
        'uninstall' {
            $id = $positional[0]
            $folder = Find-PackageFolder $lib $id
            $installed = if (Test-Path -LiteralPath $folder) { Read-PackageIdentity $folder }
            if (-not $installed) {
                Write-Host "$id is not installed. Cannot uninstall a non-existent package."
                $code = 1
                break
            }
            $beforeModify = 0
            $ran = Invoke-ChocoHook $folder $installed.Id $installed.Version 'chocolateyBeforeModify.ps1'
            if ($null -ne $ran -and $ran -ne 0) {
                Write-Warning "$id`: chocolateyBeforeModify.ps1 failed with exit code $ran; going on with the uninstall."
                $beforeModify = $ran
            }
            $uninstallCode = Invoke-ChocoHook $folder $installed.Id $installed.Version 'chocolateyUninstall.ps1'
            if ($null -eq $uninstallCode) {
                # Without a hook of its own the package's installed product is
                # removed by Chocolatey's automatic uninstaller.
                Write-ChocoTrace @{ command = 'auto-uninstall'; id = $installed.Id }
                $uninstallCode = 0
            }
            if ($global:ChocoStandin.SuccessCodes -notcontains $uninstallCode) {
                $code = $uninstallCode
                break
            }
            Remove-Item -LiteralPath $folder -Recurse -Force
            $code = if ($uninstallCode -ne 0) { $uninstallCode } else { $beforeModify }
        }
        default { $code = 1 }
    }
    Write-ChocoTrace @{ command = 'choco-exit'; code = $code }
    $global:LASTEXITCODE = $code
}
