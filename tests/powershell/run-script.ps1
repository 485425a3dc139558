# Runs a script as Intune runs Install.ps1, in a fresh process, and writes its
# exit code to $Result (a POSIX exit status cannot carry codes such as 1603).
# With $FakeSystemDrive, a C: drive rooted there stands in for the managed
# machine's system drive. Chocolatey's client is the stand-in of
# choco-standin.ps1, a function named choco; what the script asks Windows
# about files (owners, access rules, signatures) is answered by
# windows-standins.ps1.
param(
    [Parameter(Mandatory)][string]$Script,
    [Parameter(Mandatory)][string]$Result,
    [string]$FakeSystemDrive
)
# Errors as Windows PowerShell 5.1 shows them: the message whole, on one line.
$ErrorView = 'NormalView'
if ($FakeSystemDrive) { New-PSDrive -Name C -PSProvider FileSystem -Root $FakeSystemDrive -Scope Global | Out-Null }
. (Join-Path $PSScriptRoot 'choco-standin.ps1')
. (Join-Path $PSScriptRoot 'windows-standins.ps1')
$failed = $false
try {
    & $Script
    if (-not $?) { $failed = $true }
} catch {
    $failed = $true
    [Console]::Error.WriteLine("script failed: $($_.Exception.Message)")
}
$code = if ($null -ne $LASTEXITCODE) { $LASTEXITCODE } elseif ($failed) { 1 } else { 0 }
[IO.File]::WriteAllText($Result, "$code")
