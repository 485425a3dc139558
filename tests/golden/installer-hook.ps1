$ErrorActionPreference = 'Stop'


$payloadDir = Join-Path $PSScriptRoot '..\payload'
$installer  = Get-ChildItem -Path $payloadDir -Include *.exe,*.msi -File -Recurse | Select-Object -First 1
if (-not $installer) { Write-Error "No installer found in $payloadDir"; exit 1 }

$pkgArgs = @{
    packageName         = $env:ChocolateyPackageName
    fileType            = if ($installer.Extension -ieq '.msi') { 'msi' } else { 'exe' }
    file                = $installer.FullName
    silentArgs          = if ($installer.Extension -ieq '.msi') { '/qn /norestart' } else { '/S' }
    validExitCodes      = @(0, 3010, 1641)
    useOriginalLocation = $true
}

Install-ChocolateyPackage @pkgArgs

Get-ChildItem -LiteralPath ([IO.Path]::GetFullPath((Join-Path $PSScriptRoot '..\payload'))) -Recurse -Force -File |
    Where-Object { $_.Extension -ieq '.exe' } |
    ForEach-Object { [IO.File]::WriteAllText($_.FullName + '.ignore', '') }
