$ErrorActionPreference = 'Stop'

Write-Host 'No payload files found – script-only package.'
