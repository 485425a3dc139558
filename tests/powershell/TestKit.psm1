# Shared by the Pester suites of the generated scripts. Builds fixture projects
# with the real veskalpkg, the stand-in programs first on PATH, and reads back
# what the build generated: the hooks and the manifest (which the stand-in NuGet
# client keeps, since a build removes them), Install.ps1 (kept by the stand-in
# IntuneWinAppUtil.exe) and the signing command (recorded by the stand-in
# PowerShell). It also reads script bytes the way each PowerShell edition does.

Set-StrictMode -Version Latest
$ErrorActionPreference = 'Stop'

. (Join-Path $PSScriptRoot 'environment.ps1')

$script:Parser = [System.Management.Automation.Language.Parser]
$script:Utf8 = [System.Text.UTF8Encoding]::new($false, $false)
$script:Config = $null

# Code pages in which Windows PowerShell 5.1 reads a script without a byte-order
# mark on the machines we deploy to: Western, Central European and Cyrillic.
$script:AnsiCodePages = @(1252, 1250, 1251)

function Get-TestConfig {
    if ($null -eq $script:Config) {
        foreach ($name in 'VESKALPKG_BINARY', 'VESKALPKG_STANDIN', 'VESKALPKG_PESTER_TMP', 'VESKALPKG_PWSH') {
            if (-not [Environment]::GetEnvironmentVariable($name)) {
                throw "$name is not set: run the PowerShell suites through CTest"
            }
        }
        $root = $env:VESKALPKG_PESTER_TMP
        New-Item -ItemType Directory -Force -Path $root | Out-Null
        $script:Config = [pscustomobject]@{
            Binary    = $env:VESKALPKG_BINARY
            Standin   = $env:VESKALPKG_STANDIN
            Root      = $root
            Pwsh      = $env:VESKALPKG_PWSH
            SourceDir = $env:VESKALPKG_SOURCE_DIR
            # The runner of a Windows build's programs under Wine; empty for a native build.
            Emulator  = $env:VESKALPKG_EMULATOR
            Counter   = 0
            Bin       = $null
        }
    }
    $script:Config
}

# A fresh folder below this suite's scratch root. The root is emptied before
# every run and kept afterwards, so a failure's files stay for a look.
function New-TestFolder([string]$Name = 'case') {
    $config = Get-TestConfig
    $config.Counter++
    $path = [IO.Path]::Combine($config.Root, ('{0:d5}-{1}' -f $config.Counter, $Name))
    [void][IO.Directory]::CreateDirectory($path)
    $path
}

# Whether the programs under test are Windows programs: on Windows, or a Windows
# build run under Wine.
function Test-WindowsTarget { $IsWindows -or [bool](Get-TestConfig).Emulator }

# A path as the programs under test see it: under Wine, Linux paths are on drive Z:.
function ConvertTo-TargetPath([string]$Path) {
    if ((Get-TestConfig).Emulator) { 'Z:' + $Path.Replace('/', '\') } else { $Path }
}

function Set-Executable([string]$Path) {
    if (-not $IsWindows) {
        [IO.File]::SetUnixFileMode($Path, [IO.UnixFileMode]'UserRead, UserWrite, UserExecute, GroupRead, GroupExecute, OtherRead, OtherExecute')
    }
}

# Copies the stand-in program into $Dir under each name (on Windows with .exe).
function Install-Standin([string]$Dir, [string[]]$Name) {
    $config = Get-TestConfig
    New-Item -ItemType Directory -Force -Path $Dir | Out-Null
    foreach ($n in $Name) {
        $file = if ((Test-WindowsTarget) -and -not $n.EndsWith('.exe')) { "$n.exe" } else { $n }
        $target = Join-Path $Dir $file
        Copy-Item -LiteralPath $config.Standin -Destination $target -Force
        Set-Executable $target
    }
}

# The folder of stand-ins every build puts first on PATH: the NuGet client,
# PowerShell and IntuneWinAppUtil.exe.
function Get-StandinBin {
    $config = Get-TestConfig
    if (-not $config.Bin) {
        $config.Bin = Join-Path $config.Root 'bin'
        Install-Standin $config.Bin 'nuget', 'powershell', 'IntuneWinAppUtil.exe'
    }
    $config.Bin
}

# A YAML double-quoted scalar that reads back as exactly $Value: backslash,
# double quote and every character YAML takes as a line break or will not carry
# raw are escaped.
function ConvertTo-YamlString([string]$Value) {
    $sb = [Text.StringBuilder]::new('"')
    foreach ($rune in $Value.EnumerateRunes()) {
        $v = $rune.Value
        if ($v -eq 0x5C) { [void]$sb.Append('\\') }
        elseif ($v -eq 0x22) { [void]$sb.Append('\"') }
        elseif ($v -lt 0x20 -or ($v -ge 0x7F -and $v -le 0x9F) -or $v -eq 0x2028 -or $v -eq 0x2029 -or $v -eq 0xFEFF -or $v -eq 0xFFFE -or $v -eq 0xFFFF) {
            [void]$sb.AppendFormat('\u{0:X4}', $v)
        } else { [void]$sb.Append($rune.ToString()) }
    }
    [void]$sb.Append('"')
    $sb.ToString()
}

# build-info.yaml from an ordered table: product fields (Name, Version,
# Developer, Identifier, Description) under product, the rest at the top level.
function ConvertTo-BuildInfoYaml([System.Collections.IDictionary]$Info) {
    $productKeys = @{ Name = 'name'; Version = 'version'; Developer = 'developer'; Identifier = 'identifier'; Description = 'description' }
    $topKeys = @{ InstallLocation = 'install_location'; PostInstallAction = 'postinstall_action'; SigningCertificate = 'signing_certificate'; SigningThumbprint = 'signing_thumbprint'; SilentArgs = 'silent_args'; Installer = 'installer' }
    $lines = [Collections.Generic.List[string]]::new()
    $lines.Add('product:')
    foreach ($key in $Info.Keys) {
        if ($productKeys.ContainsKey($key)) { $lines.Add('  ' + $productKeys[$key] + ': ' + (ConvertTo-YamlString $Info[$key])) }
    }
    # Dependencies: id -> NuGet range, under product; Chocolatey: key -> value,
    # the chocolatey mapping.
    if ($Info.Contains('Dependencies')) {
        $lines.Add('  dependencies:')
        foreach ($id in $Info['Dependencies'].Keys) { $lines.Add('    ' + $id + ': ' + (ConvertTo-YamlString $Info['Dependencies'][$id])) }
    }
    foreach ($key in $Info.Keys) {
        if ($topKeys.ContainsKey($key)) { $lines.Add($topKeys[$key] + ': ' + (ConvertTo-YamlString $Info[$key])) }
        elseif ($key -eq 'Chocolatey') {
            $lines.Add('chocolatey:')
            foreach ($k in $Info[$key].Keys) { $lines.Add('  ' + $k + ': ' + (ConvertTo-YamlString $Info[$key][$k])) }
        }
        elseif (-not $productKeys.ContainsKey($key) -and $key -ne 'Dependencies') { throw "unknown build-info field $key" }
    }
    ($lines -join "`n") + "`n"
}

# The build description of the plain fixture, Tool 1.0 by Acme, with the fields of
# `Extra` added or put in place of the plain ones.
function New-BuildInfo([hashtable]$Extra = @{}) {
    $info = [ordered]@{ Name = 'Tool'; Version = '1.0'; Developer = 'Acme'; Identifier = 'Acme.Tool' }
    foreach ($k in $Extra.Keys) { $info[$k] = $Extra[$k] }
    $info
}

function Write-Bytes([string]$Path, $Content) {
    [void][IO.Directory]::CreateDirectory([IO.Path]::GetDirectoryName($Path))
    # Text is written as UTF-8; anything else is taken as bytes (Pester's test
    # data may hand a byte array over as an array of numbers).
    [byte[]]$bytes = if ($Content -is [string]) { $script:Utf8.GetBytes($Content) } else { $Content }
    if ($null -eq $bytes) { $bytes = [byte[]]@() }
    [IO.File]::WriteAllBytes($Path, $bytes)
}

# A project folder: build-info.yaml from $Info, and $Files (relative path with
# forward slashes -> text or bytes). Folders named in $Folders are created too.
# Paths go through .NET, not the cmdlets, so that every character of a name
# (backslashes and wildcards included) stays as written.
function New-Project {
    param(
        [Parameter(Mandatory)][string]$Path,
        [Parameter(Mandatory)][System.Collections.IDictionary]$Info,
        [System.Collections.IDictionary]$Files = @{},
        [string[]]$Folders = @('payload', 'scripts')
    )
    [void][IO.Directory]::CreateDirectory($Path)
    foreach ($f in $Folders) { [void][IO.Directory]::CreateDirectory([IO.Path]::Combine($Path, $f)) }
    Write-Bytes ([IO.Path]::Combine($Path, 'build-info.yaml')) (ConvertTo-BuildInfoYaml $Info)
    foreach ($rel in $Files.Keys) {
        $target = [IO.Path]::Combine([string[]](@($Path) + $rel.Split('/')))
        Write-Bytes $target $Files[$rel]
    }
    $Path
}

# Starts a program with exactly these arguments, both streams captured.
# $Environment: name -> value, or $null to remove the variable. Wait-Program
# collects the outcome.
function Start-Program {
    param(
        [Parameter(Mandatory)][string]$FilePath,
        [string[]]$ArgumentList = @(),
        [System.Collections.IDictionary]$Environment = @{},
        [string]$WorkingDirectory = (Get-Location).ProviderPath
    )
    $psi = [Diagnostics.ProcessStartInfo]::new($FilePath)
    foreach ($a in $ArgumentList) { $psi.ArgumentList.Add($a) }
    foreach ($name in $Environment.Keys) {
        if ($null -eq $Environment[$name]) { [void]$psi.Environment.Remove($name) }
        else { $psi.Environment[$name] = [string]$Environment[$name] }
    }
    $psi.WorkingDirectory = $WorkingDirectory
    $psi.UseShellExecute = $false
    $psi.RedirectStandardOutput = $true
    $psi.RedirectStandardError = $true
    $psi.RedirectStandardInput = $true
    $psi.StandardOutputEncoding = $script:Utf8
    $psi.StandardErrorEncoding = $script:Utf8
    $process = [Diagnostics.Process]::Start($psi)
    $process.StandardInput.Close()
    [pscustomobject]@{
        Process = $process; What = "$FilePath $($ArgumentList -join ' ')"
        Out = $process.StandardOutput.ReadToEndAsync(); Err = $process.StandardError.ReadToEndAsync()
    }
}

function Wait-Program($Started, [int]$TimeoutSeconds = 120) {
    if (-not $Started.Process.WaitForExit($TimeoutSeconds * 1000)) {
        $Started.Process.Kill($true)
        throw "$($Started.What) did not end within $TimeoutSeconds s"
    }
    $Started.Process.WaitForExit()
    [pscustomobject]@{ ExitCode = $Started.Process.ExitCode; Out = $Started.Out.Result; Err = $Started.Err.Result }
}

function Invoke-Program {
    param(
        [Parameter(Mandatory)][string]$FilePath,
        [string[]]$ArgumentList = @(),
        [System.Collections.IDictionary]$Environment = @{},
        [string]$WorkingDirectory = (Get-Location).ProviderPath,
        [int]$TimeoutSeconds = 120
    )
    Wait-Program (Start-Program -FilePath $FilePath -ArgumentList $ArgumentList -Environment $Environment -WorkingDirectory $WorkingDirectory) $TimeoutSeconds
}

# Runs a script as powershell.exe -File runs it, in a PowerShell session of its
# own (a fresh runspace of this process, which costs a fraction of a process):
# with the environment variables of $Environment set (name -> value, or $null
# to remove one) and the process's whole environment restored afterwards,
# $WorkingDirectory as its current folder, the files of $Prelude (stand-ins)
# dot-sourced first, and with $Drive a C: drive rooted there. The exit code is
# the script's exit N, else 1 when it failed, else 0. Out holds the lines it
# wrote to the console (output, host, warnings), Err those of its errors.
function Invoke-ScriptSession {
    param(
        [Parameter(Mandatory)][string]$Script,
        [System.Collections.IDictionary]$Environment = @{},
        [Parameter(Mandatory)][string]$WorkingDirectory,
        [string]$Drive,
        [string[]]$Prelude = @(),
        [int]$TimeoutSeconds = 120
    )
    $runner = {
        param($Script, $WorkingDirectory, $Drive, $Prelude)
        if ($Drive) { New-PSDrive -Name C -PSProvider FileSystem -Root $Drive -Scope Global | Out-Null }
        foreach ($file in $Prelude) { . $file }
        Set-Location -LiteralPath $WorkingDirectory
        $failed = $false
        try {
            & $Script *>&1
            if (-not $?) { $failed = $true }
        } catch {
            $failed = $true
            $_
        }
        $global:ScriptSessionExit = if ($null -ne $LASTEXITCODE) { $LASTEXITCODE } elseif ($failed) { 1 } else { 0 }
    }
    $saved = [Environment]::GetEnvironmentVariables()
    $session = [powershell]::Create([Management.Automation.RunspaceMode]::NewRunspace)
    try {
        foreach ($name in $Environment.Keys) { [Environment]::SetEnvironmentVariable($name, $Environment[$name]) }
        [void]$session.AddScript($runner.ToString(), $false).AddArgument($Script).AddArgument($WorkingDirectory).AddArgument($Drive).AddArgument($Prelude)
        $records = [Management.Automation.PSDataCollection[psobject]]::new()
        $async = $session.BeginInvoke([Management.Automation.PSDataCollection[psobject]]$null, $records)
        if (-not $async.AsyncWaitHandle.WaitOne($TimeoutSeconds * 1000)) {
            $session.Stop()
            throw "$Script did not end within $TimeoutSeconds s"
        }
        $session.EndInvoke($async) | Out-Null
        $out = [Collections.Generic.List[string]]::new()
        $err = [Collections.Generic.List[string]]::new()
        foreach ($r in $records) {
            if ($r -is [System.Management.Automation.ErrorRecord]) { $err.Add("$r") } else { $out.Add("$r") }
        }
        [pscustomobject]@{
            ExitCode = [int]$session.Runspace.SessionStateProxy.GetVariable('ScriptSessionExit')
            Out      = ($out | ForEach-Object { "$_`n" }) -join ''
            Err      = ($err | ForEach-Object { "$_`n" }) -join ''
        }
    } finally {
        $session.Runspace.Dispose()
        $session.Dispose()
        Restore-Environment $saved
    }
}

# What windows-standins.ps1 answers for $Path (a path of this machine's file
# system): $Kind 'acl' (owner and rules, in SDDL) or 'signature' (a status), in
# the facts file $File.
function Set-WindowsFact([string]$File, [string]$Kind, [string]$Path, [string]$Value) {
    $facts = if ([IO.File]::Exists($File)) { [IO.File]::ReadAllText($File) | ConvertFrom-Json -AsHashtable } else { @{ acl = @{}; signature = @{} } }
    $facts[$Kind][$Path] = $Value
    Write-Bytes $File ($facts | ConvertTo-Json -Depth 4)
}

function Get-WindowsFact([string]$File, [string]$Kind, [string]$Path) {
    ([IO.File]::ReadAllText($File) | ConvertFrom-Json -AsHashtable)[$Kind][$Path]
}

# The inverse of the quoting the stand-in log uses: backslash escapes for
# control characters, \xHH for single bytes, \uHHHH and \UHHHHHHHH.
function ConvertFrom-QuotedText([string]$Quoted) {
    if ($Quoted.Length -ge 2 -and $Quoted[0] -eq '"' -and $Quoted[-1] -eq '"') { $Quoted = $Quoted.Substring(1, $Quoted.Length - 2) }
    $bytes = [Collections.Generic.List[byte]]::new()
    $i = 0
    while ($i -lt $Quoted.Length) {
        $c = $Quoted[$i++]
        if ($c -ne '\' -or $i -ge $Quoted.Length) {
            if ([char]::IsHighSurrogate($c) -and $i -lt $Quoted.Length) { $s = [string]$c + $Quoted[$i++] } else { $s = [string]$c }
            $bytes.AddRange($script:Utf8.GetBytes($s)); continue
        }
        $e = $Quoted[$i++]
        switch -CaseSensitive ($e) {
            'a' { $bytes.Add(7) } 'b' { $bytes.Add(8) } 'f' { $bytes.Add(12) } 'n' { $bytes.Add(10) }
            'r' { $bytes.Add(13) } 't' { $bytes.Add(9) } 'v' { $bytes.Add(11) }
            'x' { $bytes.Add([Convert]::ToByte($Quoted.Substring($i, 2), 16)); $i += 2 }
            'u' { $bytes.AddRange($script:Utf8.GetBytes([char]::ConvertFromUtf32([Convert]::ToInt32($Quoted.Substring($i, 4), 16)))); $i += 4 }
            'U' { $bytes.AddRange($script:Utf8.GetBytes([char]::ConvertFromUtf32([Convert]::ToInt32($Quoted.Substring($i, 8), 16)))); $i += 8 }
            default { $bytes.AddRange($script:Utf8.GetBytes([string]$e)) }
        }
    }
    $script:Utf8.GetString($bytes.ToArray())
}

# The records the stand-ins appended to their log, oldest first.
function Read-StandinLog([string]$Path) {
    if (-not (Test-Path -LiteralPath $Path)) { return @() }
    $records = [Collections.Generic.List[object]]::new()
    $current = $null
    foreach ($line in $script:Utf8.GetString([IO.File]::ReadAllBytes($Path)).Split("`n")) {
        $colon = $line.IndexOf(': ')
        $key = if ($colon -lt 0) { $line } else { $line.Substring(0, $colon) }
        $value = if ($colon -lt 0) { '' } else { $line.Substring($colon + 2) }
        switch ($key) {
            'program' { $current = [pscustomobject]@{ Program = $value; Cwd = ''; StdinNull = $false; Path = ''; Args = [Collections.Generic.List[string]]::new() } }
            'cwd' { $current.Cwd = ConvertFrom-QuotedText $value }
            'stdin-null' { $current.StdinNull = $value -eq 'yes' }
            'path' { $current.Path = ConvertFrom-QuotedText $value }
            'arg' { $current.Args.Add((ConvertFrom-QuotedText $value)) }
            'end' { $records.Add($current); $current = $null }
        }
    }
    , $records.ToArray()
}

# Builds the project with the real veskalpkg. The stand-ins stand in for the
# NuGet client (or, with -RealNuGet, NuGet.exe 6.13.1 behind dev/nuget-shim.sh
# makes a real package), PowerShell and IntuneWinAppUtil.exe. Returns the run's
# exit code and output with the paths of what the build generated (each $null
# when the build did not generate it). Start-Build and Wait-Build let several
# builds run at once.
function Start-Build {
    param(
        [Parameter(Mandatory)][string]$Project,
        [switch]$IntuneWin,
        [switch]$IntuneWinBuiltin,
        [switch]$RealNuGet,
        [System.Collections.IDictionary]$Environment = @{},
        [string[]]$ExtraArguments = @()
    )
    $config = Get-TestConfig
    if ($RealNuGet -and $config.Emulator) { throw "-RealNuGet needs a native build" }
    $work = [IO.Path]::GetDirectoryName($Project)
    $log = [IO.Path]::Combine($work, 'standin.log')
    $bin = Get-StandinBin
    $vars = @{ STANDIN_LOG = $log; STANDIN_KEEP = [IO.Path]::Combine($work, 'keep'); NO_COLOR = $null }
    if ($RealNuGet) {
        if (-not $config.SourceDir) { throw 'VESKALPKG_SOURCE_DIR is not set' }
        $realBin = [IO.Path]::Combine($config.Root, 'real-nuget-bin')
        if (-not [IO.Directory]::Exists($realBin)) {
            [void][IO.Directory]::CreateDirectory($realBin)
            [void][IO.File]::CreateSymbolicLink([IO.Path]::Combine($realBin, 'nuget'), [IO.Path]::Combine($config.SourceDir, 'dev', 'nuget-shim.sh'))
        }
        $vars.PATH = $realBin + [IO.Path]::PathSeparator + $bin + [IO.Path]::PathSeparator + $env:PATH
    } else {
        $vars.PATH = $bin + [IO.Path]::PathSeparator + $env:PATH
    }
    foreach ($k in $Environment.Keys) { $vars[$k] = $Environment[$k] }
    $arguments = @()
    if ($IntuneWin) { $arguments += '-intunewin' }
    if ($IntuneWinBuiltin) { $arguments += '-intunewin-builtin' }
    $arguments += $ExtraArguments
    $arguments += ConvertTo-TargetPath $Project
    $program = $config.Binary
    if ($config.Emulator) {
        # Wine gives its programs a PATH of its own, with WINEPATH in front.
        $vars.WINEPATH = ConvertTo-TargetPath $bin
        foreach ($k in 'STANDIN_LOG', 'STANDIN_KEEP') { $vars[$k] = ConvertTo-TargetPath $vars[$k] }
        $arguments = @($config.Binary) + $arguments
        $program = $config.Emulator
    }
    [pscustomobject]@{
        Project = $Project; Work = $work; Log = $log
        Run     = Start-Program -FilePath $program -ArgumentList $arguments -Environment $vars -WorkingDirectory $work
    }
}

function Wait-Build($Started) {
    $run = Wait-Program $Started.Run
    $keep = [IO.Path]::Combine($Started.Work, 'keep')
    $records = Read-StandinLog $Started.Log
    $signing = @($records | Where-Object Program -EQ 'powershell')
    $existing = { param($p) if ([IO.File]::Exists($p)) { $p } else { $null } }
    [pscustomobject]@{
        ExitCode       = $run.ExitCode
        Out            = $run.Out
        Err            = $run.Err
        Project        = $Started.Project
        Keep           = $keep
        Log            = $records
        InstallHook    = & $existing ([IO.Path]::Combine($keep, 'tools', 'chocolateyInstall.ps1'))
        BeforeModify   = & $existing ([IO.Path]::Combine($keep, 'tools', 'chocolateyBeforeModify.ps1'))
        UninstallHook  = & $existing ([IO.Path]::Combine($keep, 'tools', 'chocolateyUninstall.ps1'))
        InstallPs1     = & $existing ([IO.Path]::Combine($keep, 'intunewin', 'Install.ps1'))
        UninstallPs1   = & $existing ([IO.Path]::Combine($keep, 'intunewin', 'Uninstall.ps1'))
        Detection      = @(Get-ChildItem -LiteralPath ([IO.Path]::Combine($Started.Project, 'build')) -Filter '*.detect.ps1' -File -Force -ErrorAction SilentlyContinue | ForEach-Object FullName) | Select-Object -First 1
        # The command that signs the project's scripts; a build with -IntuneWin
        # signs Install.ps1 with a second one.
        SigningCommand = if ($signing.Count -gt 0) { $signing[0].Args[-1] } else { $null }
        SigningCommands = @($signing | ForEach-Object { $_.Args[-1] })
    }
}

function Invoke-Build {
    param(
        [Parameter(Mandatory)][string]$Project,
        [switch]$IntuneWin,
        [switch]$IntuneWinBuiltin,
        [switch]$RealNuGet,
        [System.Collections.IDictionary]$Environment = @{},
        [string[]]$ExtraArguments = @()
    )
    Wait-Build (Start-Build @PSBoundParameters)
}

# The package the build's manifest describes, packed as NuGet packs it: every
# listed file under its target path (forward slashes, each name percent-encoded
# as NuGet writes entry names) and the manifest as <id>.nuspec, saved as
# <id>.<version>.nupkg in $Feed. The stand-in NuGet client keeps the manifest
# and tools, which the build removes; the payload is read from the project.
function New-PackageFromBuild($Build, [string]$Feed) {
    Add-Type -AssemblyName System.IO.Compression.FileSystem
    $manifest = Get-ChildItem -LiteralPath $Build.Keep -Filter *.nuspec -File | Select-Object -First 1
    if (-not $manifest) { throw "the build kept no manifest in $($Build.Keep)" }
    $xml = [xml][IO.File]::ReadAllText($manifest.FullName)
    $id = $xml.package.metadata.id
    $version = $xml.package.metadata.version
    [void][IO.Directory]::CreateDirectory($Feed)
    $nupkg = [IO.Path]::Combine($Feed, "$id.$version.nupkg")
    if ([IO.File]::Exists($nupkg)) { [IO.File]::Delete($nupkg) }
    $zip = [IO.Compression.ZipFile]::Open($nupkg, 'Create')
    try {
        foreach ($file in @($xml.package.files.file)) {
            $target = $file.target.Replace('\', '/')
            $from = if ($target.StartsWith('tools/')) { $Build.Keep } else { $Build.Project }
            $source = [IO.Path]::Combine([string[]](@($from) + $file.src.Replace('\', '/').Split('/')))
            $entry = ($target.Split('/') | ForEach-Object { [Uri]::EscapeDataString($_) }) -join '/'
            [void][IO.Compression.ZipFileExtensions]::CreateEntryFromFile($zip, $source, $entry)
        }
        [void][IO.Compression.ZipFileExtensions]::CreateEntryFromFile($zip, $manifest.FullName, "$id.nuspec")
    } finally {
        $zip.Dispose()
    }
    $nupkg
}

# The text of a script's bytes as each PowerShell edition reads the file:
# PowerShell 7 takes UTF-8 unless a byte-order mark says otherwise; Windows
# PowerShell 5.1 lets a byte-order mark decide and reads anything else in the
# machine's ANSI code page.
function Get-ScriptReadings([byte[]]$Bytes) {
    $bomEncoding = $null
    $skip = 0
    if ($Bytes.Length -ge 3 -and $Bytes[0] -eq 0xEF -and $Bytes[1] -eq 0xBB -and $Bytes[2] -eq 0xBF) { $bomEncoding = $script:Utf8; $skip = 3 }
    elseif ($Bytes.Length -ge 2 -and $Bytes[0] -eq 0xFF -and $Bytes[1] -eq 0xFE) { $bomEncoding = [Text.Encoding]::Unicode; $skip = 2 }
    elseif ($Bytes.Length -ge 2 -and $Bytes[0] -eq 0xFE -and $Bytes[1] -eq 0xFF) { $bomEncoding = [Text.Encoding]::BigEndianUnicode; $skip = 2 }
    $readings = [Collections.Generic.List[object]]::new()
    $pwsh7 = if ($bomEncoding) { $bomEncoding } else { $script:Utf8 }
    $readings.Add([pscustomobject]@{ Reading = 'PowerShell 7'; Text = $pwsh7.GetString($Bytes, $skip, $Bytes.Length - $skip) })
    foreach ($cp in $script:AnsiCodePages) {
        $encoding = if ($bomEncoding) { $bomEncoding } else { [Text.Encoding]::GetEncoding($cp) }
        $readings.Add([pscustomobject]@{ Reading = "Windows PowerShell 5.1, code page $cp"; Text = $encoding.GetString($Bytes, $skip, $Bytes.Length - $skip) })
    }
    $readings.ToArray()
}

function Get-ParsedScript([string]$Text) {
    $tokens = $null
    $errors = $null
    $ast = $script:Parser::ParseInput($Text, [ref]$tokens, [ref]$errors)
    [pscustomobject]@{ Ast = $ast; Tokens = $tokens; Errors = $errors }
}

# What a script does, as far as its text decides it: the kinds of its syntax
# nodes in order, the names of the commands it calls and of the variables it
# uses, and its comments counted. Two scripts that differ only in the text of
# their string constants and comments have the same shape. (In C#: the suites
# take the shape of some ten thousand parses.)
if (-not ('Veskalpkg.Tests.ScriptShape' -as [type])) {
    Add-Type -TypeDefinition @'
using System.Linq;
using System.Management.Automation.Language;
using System.Text;
namespace Veskalpkg.Tests {
    public static class ScriptShape {
        public static string Of(Ast ast, Token[] tokens) {
            var sb = new StringBuilder();
            foreach (var node in ast.FindAll(n => true, true)) {
                sb.Append(node.GetType().Name);
                if (node is CommandAst command) sb.Append(':').Append(command.GetCommandName());
                if (node is VariableExpressionAst variable) sb.Append(':').Append(variable.VariablePath.UserPath);
                sb.Append('\n');
            }
            sb.Append("comments:").Append(tokens.Count(t => t.Kind == TokenKind.Comment));
            return sb.ToString();
        }
    }
}
'@
}

function Get-ScriptShape($Parsed) {
    [Veskalpkg.Tests.ScriptShape]::Of($Parsed.Ast, $Parsed.Tokens)
}

# The comments of a parsed script, each as its whole text.
function Get-Comments($Parsed) {
    , [string[]]@(foreach ($t in $Parsed.Tokens) { if ($t.Kind -eq 'Comment') { $t.Text } })
}

# The string value assigned to $Name at the top level of a script, or $null.
function Get-AssignedString($Parsed, [string]$Name) {
    $assignment = $Parsed.Ast.FindAll({
            param($n) $n -is [System.Management.Automation.Language.AssignmentStatementAst] -and
            $n.Left -is [System.Management.Automation.Language.VariableExpressionAst] -and
            $n.Left.VariablePath.UserPath -eq $Name }, $true) | Select-Object -First 1
    if (-not $assignment) { return $null }
    $expr = $assignment.Right.Expression
    if ($expr -is [System.Management.Automation.Language.StringConstantExpressionAst]) { return $expr.Value }
    $null
}

Export-ModuleMember -Function * -Variable AnsiCodePages
