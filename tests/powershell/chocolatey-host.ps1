# Runs a package hook the way Chocolatey does, in a fresh process: its helper
# module loaded (here stand-ins for Install-ChocolateyPackage and the shutdown
# command), $env:ChocolateyPackageName set, then `& $Hook` with nothing else run
# first, so $LASTEXITCODE is unset as it is under Chocolatey. The package's exit
# code ($env:ChocolateyExitCode when a helper set it, else 1 when the hook
# failed, else 0) is the last entry of the trace, since a POSIX exit status
# cannot carry codes such as 1603.
#
# VESKALPKG_TRACE          file the stand-ins append one JSON line per call to
# VESKALPKG_INSTALLER_EXIT the exit code the installer the helper runs ends with
param([Parameter(Mandatory)][string]$Hook)

$env:ChocolateyPackageName = 'acme.tool'

function Write-Trace([hashtable]$Entry) {
    [IO.File]::AppendAllText($env:VESKALPKG_TRACE, ($Entry | ConvertTo-Json -Compress -Depth 4) + "`n")
}

# As Chocolatey's helper does: runs the installer (an MSI through msiexec),
# judges its exit code against validExitCodes itself, records the code in
# $env:ChocolateyExitCode and throws when it is not valid. It never sets
# $LASTEXITCODE.
function Install-ChocolateyPackage {
    param(
        [string]$packageName, [string]$fileType = 'exe', [string]$silentArgs = '', [string]$file,
        [switch]$useOriginalLocation, [object[]]$validExitCodes = @(0),
        [Parameter(ValueFromRemainingArguments)][object[]]$rest
    )
    Write-Trace @{
        command = 'Install-ChocolateyPackage'; packageName = $packageName; fileType = $fileType; silentArgs = $silentArgs
        file = $file; fileExists = [IO.File]::Exists($file); useOriginalLocation = $useOriginalLocation.IsPresent
        validExitCodes = @($validExitCodes | ForEach-Object { [int]$_ }); rest = @($rest)
    }
    $code = if ($env:VESKALPKG_INSTALLER_EXIT) { [int]$env:VESKALPKG_INSTALLER_EXIT } else { 0 }
    $env:ChocolateyExitCode = $code
    if (@($validExitCodes | ForEach-Object { [int]$_ }) -notcontains $code) {
        throw "Running [`"$file`" $silentArgs] was not successful. Exit code was '$code'. See log for possible error messages."
    }
}

function shutdown { Write-Trace @{ command = 'shutdown'; args = @($args) } }

$failed = $false
try {
    & $Hook
    if (-not $?) { $failed = $true }
} catch {
    $failed = $true
    [Console]::Error.WriteLine("hook failed: $($_.Exception.Message)")
}
$code = if ($env:ChocolateyExitCode) { [int]$env:ChocolateyExitCode } elseif ($failed) { 1 } else { 0 }
Write-Trace @{ command = 'exit'; code = $code }
exit $(if ($code -eq 0) { 0 } else { 1 })
