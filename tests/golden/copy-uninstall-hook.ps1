$ErrorActionPreference = 'Stop'

# Removes what the install of this package copied, and the folders it
# created once they are empty: nothing else in the install location.
$record = Join-Path $env:ProgramData ('veskalpkg\' + $env:ChocolateyPackageName + '.files')
if (-not (Test-Path -LiteralPath $record -PathType Leaf)) {
    Write-Warning "No record of what was installed ($record): nothing removed."
    return
}
$entries = @([IO.File]::ReadAllLines($record) | ForEach-Object {
    $kind, $path = $_ -split "`t", 2
    [pscustomobject]@{ Kind = $kind; Path = $path }
})
foreach ($e in $entries) {
    if ($e.Kind -eq 'file' -and (Test-Path -LiteralPath $e.Path -PathType Leaf)) {
        Remove-Item -LiteralPath $e.Path -Force
    }
}
foreach ($e in @($entries | Where-Object Kind -EQ 'folder' | Sort-Object { $_.Path.Length } -Descending)) {
    if ((Test-Path -LiteralPath $e.Path -PathType Container) -and
        -not (Get-ChildItem -LiteralPath $e.Path -Force | Select-Object -First 1)) {
        Remove-Item -LiteralPath $e.Path -Force
    }
}
Remove-Item -LiteralPath $record -Force
$records = Split-Path -Parent $record
if (-not (Get-ChildItem -LiteralPath $records -Force | Select-Object -First 1)) {
    Remove-Item -LiteralPath $records -Force
}
