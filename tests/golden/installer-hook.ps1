$ErrorActionPreference = 'Stop'


$installer = [IO.Path]::GetFullPath((Join-Path $PSScriptRoot '..\payload\setup.exe'))
if (-not (Test-Path -LiteralPath $installer -PathType Leaf)) { Write-Error "No installer found at $installer"; exit 1 }

$pkgArgs = @{
    packageName         = $env:ChocolateyPackageName
    fileType            = 'exe'
    file                = $installer
    silentArgs          = '/S'
    validExitCodes      = @(0, 3010, 1641)
    useOriginalLocation = $true
}

Install-ChocolateyPackage @pkgArgs

Get-ChildItem -LiteralPath ([IO.Path]::GetFullPath((Join-Path $PSScriptRoot '..\payload'))) -Recurse -Force -File |
    Where-Object { $_.Extension -ieq '.exe' } |
    ForEach-Object { [IO.File]::WriteAllText($_.FullName + '.ignore', '') }
