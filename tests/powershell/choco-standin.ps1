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
# A pre-release is found only with --prerelease (or --pre), also when --version
# names it, as Chocolatey's lookup leaves pre-releases out without it.
# One behaviour beyond that page, because Install.ps1 relies on it: an upgrade
# to the version already installed does nothing and succeeds unless --force is
# given, as Chocolatey's upgrade skips a package that is current. Package
# folders are found whatever the letter case of the id, as on Windows, and a
# version given to --version is taken in its normal form, as Chocolatey 2 takes
# it (1.0 is 1.0.0).
#
# VESKALPKG_TRACE      file every call appends JSON lines to: the choco call,
#                      each hook's events (with the hook's file name and the
#                      version whose copy ran) and its exit code, and each shim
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
            $id = $positional[0]
            $version = ConvertTo-ChocoVersion $values['--version']
            $source = Convert-Path -LiteralPath $values['--source']
            $force = $options -contains '--force'
            $folder = Find-PackageFolder $lib $id
            $installed = if (Test-Path -LiteralPath $folder) { Read-PackageIdentity $folder }
            if ($installed -and $installed.Version -eq $version -and -not $force) {
                Write-Host "$id v$version is already installed."
                break
            }
            $nupkg = Join-Path $source "$id.$version.nupkg"
            $prerelease = $options -contains '--prerelease' -or $options -contains '--pre'
            if (-not (Test-Path -LiteralPath $nupkg) -or ($version.Contains('-') -and -not $prerelease)) {
                Write-Host "$id not installed. The package was not found with the source(s) listed."
                $code = 1
                break
            }
            $beforeModify = 0
            if ($installed) {
                $ran = Invoke-ChocoHook $folder $installed.Id $installed.Version 'chocolateyBeforeModify.ps1'
                if ($null -ne $ran -and $ran -ne 0) {
                    Write-Warning "$id`: chocolateyBeforeModify.ps1 failed with exit code $ran; going on with the $verb."
                    $beforeModify = $ran
                }
            }
            $backup = "$folder.previous"
            if (Test-Path -LiteralPath $backup) { Remove-Item -LiteralPath $backup -Recurse -Force }
            if (Test-Path -LiteralPath $folder) { Move-Item -LiteralPath $folder -Destination $backup }
            Expand-Package $nupkg $folder
            $installCode = Invoke-ChocoHook $folder $id $version 'chocolateyInstall.ps1'
            if ($null -eq $installCode) { $installCode = 0 }
            if ($global:ChocoStandin.SuccessCodes -notcontains $installCode) {
                # A failed package is rolled back to what was installed before.
                Remove-Item -LiteralPath $folder -Recurse -Force
                if (Test-Path -LiteralPath $backup) { Move-Item -LiteralPath $backup -Destination $folder }
                $code = $installCode
                break
            }
            if (Test-Path -LiteralPath $backup) { Remove-Item -LiteralPath $backup -Recurse -Force }
            foreach ($exe in Get-ChildItem -LiteralPath $folder -Recurse -Force -File | Where-Object { $_.Extension -ieq '.exe' }) {
                if (-not [IO.File]::Exists("$($exe.FullName).ignore")) {
                    Write-ChocoTrace @{ command = 'shim'; file = [IO.Path]::GetRelativePath($folder, $exe.FullName).Replace('\', '/') }
                }
            }
            $code = if ($installCode -ne 0) { $installCode } else { $beforeModify }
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
