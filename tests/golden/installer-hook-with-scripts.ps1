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

function Invoke-PostinstallScript([string]$Name) {
    $global:LASTEXITCODE = 0
    try {
        & (Join-Path $PSScriptRoot $Name)
        $succeeded = $?
    } catch {
        throw "Post-install script $Name failed: $($_.Exception.Message)"
    }
    if (-not $succeeded -and $LASTEXITCODE -ne 0) {
        throw "Post-install script $Name exited with $LASTEXITCODE"
    }
}

# Post-install script: PostInstall-A.ps1
Invoke-PostinstallScript 'PostInstall-A.ps1'

# Post-install script: postinstall-b.ps1
Invoke-PostinstallScript 'postinstall-b.ps1'

$env:ChocolateyExitCode = 1641
