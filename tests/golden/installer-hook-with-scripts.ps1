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
