$ErrorActionPreference = 'Stop'

$installLocation = 'C:\Program Files\Acme\'

# What the install copies and the folders it creates are recorded, across
# upgrades, so that the uninstall removes exactly those.
$record = Join-Path $env:ProgramData ('veskalpkg\' + $env:ChocolateyPackageName + '.files')
$recorded = New-Object System.Collections.Generic.List[string]
if (Test-Path -LiteralPath $record) { $recorded.AddRange([string[]][IO.File]::ReadAllLines($record)) }
function Add-Record([string]$Kind, [string]$Path) {
    $line = $Kind + [char]9 + $Path
    if (-not $recorded.Contains($line)) { $recorded.Add($line) }
}
function New-RecordedFolder([string]$Path) {
    $missing = @()
    for ($p = $Path.TrimEnd('\', '/'); $p -and -not (Test-Path -LiteralPath $p); $p = Split-Path -Parent $p) {
        $missing += $p
    }
    [void][IO.Directory]::CreateDirectory($Path)
    foreach ($m in $missing) { Add-Record 'folder' $m }
}

New-RecordedFolder $installLocation
$payloadRoot = [IO.Path]::GetFullPath((Join-Path $PSScriptRoot '..\payload'))

Get-ChildItem -LiteralPath $payloadRoot -Recurse -Force | ForEach-Object {
    $fullName = $_.FullName
    $relative = $fullName.Substring($payloadRoot.Length).TrimStart('\','/')
    $dest     = Join-Path $installLocation $relative

    if ($_.PSIsContainer) {
        New-RecordedFolder $dest
    } else {
        Copy-Item -LiteralPath $fullName -Destination $dest -Force
        if (-not (Test-Path -LiteralPath $dest)) {
            Write-Error "Failed to copy $fullName"
            exit 1
        }
        Add-Record 'file' $dest
    }
}
[void][IO.Directory]::CreateDirectory((Split-Path -Parent $record))
[IO.File]::WriteAllLines($record, $recorded)

Get-ChildItem -LiteralPath ([IO.Path]::GetFullPath((Join-Path $PSScriptRoot '..\payload'))) -Recurse -Force -File |
    Where-Object { $_.Extension -ieq '.exe' } |
    ForEach-Object { [IO.File]::WriteAllText($_.FullName + '.ignore', '') }
