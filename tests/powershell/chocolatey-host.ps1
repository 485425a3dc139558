# Runs one package hook the way Chocolatey 2.x runs it, in a session of its own
# (choco-standin.ps1 starts one for every hook, as Chocolatey runs each in its
# own host). The facts are those of ../shared/POWERSHELL.md, "How Chocolatey
# runs a package's hooks":
# - Chocolatey's helpers are loaded (here recording stand-ins for
#   Install-ChocolateyPackage, Install-ChocolateyInstallPackage and the shutdown
#   command), $env:ChocolateyPackageName is set, and the hook runs as
#   `& $packageScript` with nothing run before it ($LASTEXITCODE is unset) and
#   no try/catch around it.
# - The runner then takes the exit code 1 when the hook did not succeed ($?),
#   else 0; $env:ChocolateyExitCode, when set, replaces it; a non-zero code goes
#   to the host through SetShouldExit.
# - A hook that throws ends the pipeline: nothing after it in the runner runs.
# - What the hook asks Windows about files (owners, access rules) is answered by
#   windows-standins.ps1.
# The host's own rule (its code starts at -1, a failed pipeline turns 0 into 1
# and leaves -1 as -1, a completed one turns -1 into 0) is applied by the caller
# (Get-HookExitCode in choco-standin.ps1) from the trace this session writes.
#
# VESKALPKG_HOOK_TRACE      file this session appends one JSON line per event to
# VESKALPKG_INSTALLER_EXIT  the exit code the installer the helper runs ends with
param([Parameter(Mandatory)][string]$Hook)
. (Join-Path $PSScriptRoot 'windows-standins.ps1')

function Write-Trace([hashtable]$Entry) {
    [IO.File]::AppendAllText($env:VESKALPKG_HOOK_TRACE, ($Entry | ConvertTo-Json -Compress -Depth 4) + "`n")
}

# $host.SetShouldExit of Chocolatey's host: the code the process is to end with.
function Set-ShouldExit([int]$Code) { Write-Trace @{ command = 'set-should-exit'; code = $Code } }

# As Chocolatey's helper does: runs the installer (an MSI through msiexec) and
# stores its code in $env:ChocolateyExitCode. A code outside validExitCodes
# (default @(0)) is recorded through SetShouldExit and then thrown; a listed
# code other than 0/1605/1614/1641/3010 is reported as 0. It marks the
# installer it ran with an empty .ignore file, so that no shim is made for it.
# It never touches $LASTEXITCODE.
function Install-ChocolateyPackage {
    param(
        [string]$packageName, [string]$fileType = 'exe', [string]$silentArgs = '', [string]$file, [string]$url,
        [switch]$useOriginalLocation, [object[]]$validExitCodes = @(0),
        [Parameter(ValueFromRemainingArguments)][object[]]$rest
    )
    Write-Trace @{
        command = 'Install-ChocolateyPackage'; packageName = $packageName; fileType = $fileType; silentArgs = $silentArgs
        file = $file; fileExists = [IO.File]::Exists($file); useOriginalLocation = $useOriginalLocation.IsPresent
        validExitCodes = @($validExitCodes | ForEach-Object { [int]$_ }); rest = @($rest)
    }
    $code = if ($env:VESKALPKG_INSTALLER_EXIT) { [int]$env:VESKALPKG_INSTALLER_EXIT } else { 0 }
    if (@($validExitCodes | ForEach-Object { [int]$_ }) -notcontains $code) {
        $env:ChocolateyExitCode = $code
        Set-ShouldExit $code
        throw "Running [`"$file`" $silentArgs] was not successful. Exit code was '$code'. See log for possible error messages."
    }
    $env:ChocolateyExitCode = if (@(0, 1605, 1614, 1641, 3010) -contains $code) { $code } else { 0 }
    if ([IO.File]::Exists($file)) { [IO.File]::WriteAllText("$file.ignore", '') }
}

function Install-ChocolateyInstallPackage { Install-ChocolateyPackage @args }

function shutdown { Write-Trace @{ command = 'shutdown'; args = @($args) } }

# The runner.
& $Hook
$scriptSuccess = $?
$exitCode = if ($scriptSuccess) { 0 } else { 1 }
if ($null -ne $env:ChocolateyExitCode -and $env:ChocolateyExitCode -ne '') { $exitCode = [int]$env:ChocolateyExitCode }
if ($exitCode -ne 0) { Set-ShouldExit $exitCode }
Write-Trace @{ command = 'completed' }
