$ErrorActionPreference = 'Stop'


$payloadDir = Join-Path $PSScriptRoot '..\payload'
$installer  = Get-ChildItem -Path $payloadDir -Include *.exe,*.msi -File -Recurse | Select-Object -First 1
if (-not $installer) { Write-Error "No installer found in $payloadDir"; exit 1 }

$pkgArgs = @{
    packageName         = $env:ChocolateyPackageName
    fileType            = if ($installer.Extension -ieq '.msi') { 'msi' } else { 'exe' }
    file                = $installer.FullName
    silentArgs          = if ($installer.Extension -ieq '.msi') { '/qn /norestart' } else { '/S' }
    validExitCodes      = if ($installer.Extension -ieq '.msi') { @(0, 3010, 1641) } else { @(0) }
    useOriginalLocation = $true
}

Install-ChocolateyPackage @pkgArgs
