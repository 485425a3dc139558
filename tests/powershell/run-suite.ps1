# Runs one Pester suite for CTest: imports Pester from the path the build was
# configured with, empties the suite's scratch folder, and exits non-zero when
# any test failed or the suite could not run.
param([Parameter(Mandatory)][string]$Suite)
$ErrorActionPreference = 'Stop'

if (-not $env:VESKALPKG_PESTER -or -not (Test-Path -LiteralPath $env:VESKALPKG_PESTER)) {
    Write-Error "Pester is missing ($env:VESKALPKG_PESTER): run dev/powershell-tools.sh"
    exit 1
}
Import-Module $env:VESKALPKG_PESTER -MinimumVersion 5.7.1
if (Test-Path -LiteralPath $env:VESKALPKG_PESTER_TMP) { Remove-Item -LiteralPath $env:VESKALPKG_PESTER_TMP -Recurse -Force }
New-Item -ItemType Directory -Path $env:VESKALPKG_PESTER_TMP | Out-Null

$config = New-PesterConfiguration
$config.Run.Path = $Suite
$config.Run.PassThru = $true
$config.Output.Verbosity = 'Detailed'
$result = Invoke-Pester -Configuration $config
if ($result.Result -ne 'Passed' -or $result.FailedCount -gt 0 -or $result.PassedCount -eq 0) {
    Write-Host "files of the failed run are kept in $env:VESKALPKG_PESTER_TMP"
    exit 1
}
Remove-Item -LiteralPath $env:VESKALPKG_PESTER_TMP -Recurse -Force
exit 0
