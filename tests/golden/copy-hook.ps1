$ErrorActionPreference = 'Stop'

$installLocation = 'C:\Program Files\Acme\'


if ($installLocation) { New-Item -ItemType Directory -Force -Path $installLocation | Out-Null }
$payloadRoot = [IO.Path]::GetFullPath((Join-Path $PSScriptRoot '..\payload'))

Get-ChildItem -LiteralPath $payloadRoot -Recurse -Force | ForEach-Object {
    $fullName = $_.FullName
    $relative = $fullName.Substring($payloadRoot.Length).TrimStart('\','/')
    $dest     = Join-Path $installLocation $relative

    if ($_.PSIsContainer) {
        New-Item -ItemType Directory -Force -Path $dest | Out-Null
    } else {
        Copy-Item -LiteralPath $fullName -Destination $dest -Force
        if (-not (Test-Path -LiteralPath $dest)) {
            Write-Error "Failed to copy $fullName"
            exit 1
        }
    }
}

Get-ChildItem -LiteralPath ([IO.Path]::GetFullPath((Join-Path $PSScriptRoot '..\payload'))) -Recurse -Force -File |
    Where-Object { $_.Extension -ieq '.exe' } |
    ForEach-Object { [IO.File]::WriteAllText($_.FullName + '.ignore', '') }
