$ErrorActionPreference = 'Stop'
Write-Verbose 'Running chocolateyBeforeModify.ps1'

function Invoke-PreinstallScript([string]$Name) {
    $global:LASTEXITCODE = 0
    try {
        & (Join-Path $PSScriptRoot $Name)
        if (-not $? -and $LASTEXITCODE -ne 0) {
            Write-Warning "Pre-install script $Name exited with $LASTEXITCODE"
        }
    } catch {
        Write-Warning "Pre-install script $Name failed: $($_.Exception.Message)"
    }
}

# Pre-install script: PreInstall-10.PS1
Invoke-PreinstallScript 'PreInstall-10.PS1'

# Pre-install script: preinstall-2 O'Neil.ps1
Invoke-PreinstallScript 'preinstall-2 O''Neil.ps1'
