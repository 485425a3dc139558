# Install.ps1 run as Intune runs it: in a scratch folder beside a real package
# made by our build with Debian's NuGet client, with stand-ins for choco and
# for the powershell.exe that runs Chocolatey's bootstrap, and a C: drive of
# its own.

BeforeAll {
    Import-Module (Join-Path $PSScriptRoot 'TestKit.psm1') -Force
    $script:runner = Join-Path $PSScriptRoot 'run-script.ps1'
    $script:chocoExe = 'ProgramData/chocolatey/bin/choco.exe'

    # A real package and its Install.ps1, as the build staged them for wrapping.
    function New-RealPackage([string]$Name) {
        $folder = New-TestFolder 'package'
        $info = New-BuildInfo @{ Name = $Name; Version = '1.2.3' }
        $project = New-Project -Path ([IO.Path]::Combine($folder, 'proj')) -Info $info -Files @{ 'payload/app.txt' = 'x' }
        $build = Invoke-Build -Project $project -IntuneWin -RealNuGet
        $build.ExitCode | Should -Be 0 -Because $build.Err
        $build.InstallPs1 | Should -Not -BeNullOrEmpty
        [pscustomobject]@{ Staged = [IO.Path]::GetDirectoryName($build.InstallPs1); PkgFile = "$Name-1.2.3.nupkg" }
    }

    # Runs Install.ps1 from a copy of the staged folder. -ChocolateyPresent puts
    # choco.exe on the fake system drive first.
    function Invoke-InstallPs1($Package, [switch]$ChocolateyPresent, [hashtable]$Environment = @{}, [scriptblock]$Prepare) {
        $config = Get-TestConfig
        $scratch = New-TestFolder 'intune'
        $content = [IO.Path]::Combine($scratch, 'content')
        Copy-Item -LiteralPath $Package.Staged -Destination $content -Recurse
        if ($Prepare) { & $Prepare $content }
        $drive = [IO.Path]::Combine($scratch, 'C')
        [void][IO.Directory]::CreateDirectory($drive)
        if ($ChocolateyPresent) { Write-Bytes ([IO.Path]::Combine($drive, $script:chocoExe)) '' }
        $bin = [IO.Path]::Combine($scratch, 'bin')
        Install-Standin $bin 'choco', 'powershell.exe'
        $temp = [IO.Path]::Combine($scratch, 'temp')
        [void][IO.Directory]::CreateDirectory($temp)
        $log = [IO.Path]::Combine($scratch, 'standin.log')
        $result = [IO.Path]::Combine($scratch, 'exit-code')
        $path = $bin + [IO.Path]::PathSeparator + $env:PATH
        $vars = @{ PATH = $path; TEMP = $temp; STANDIN_LOG = $log }
        foreach ($k in $Environment.Keys) { $vars[$k] = $Environment[$k] -replace '<drive>', $drive }
        $run = Invoke-Program -FilePath $config.Pwsh -Environment $vars -WorkingDirectory $content -ArgumentList @(
            '-NoLogo', '-NoProfile', '-NonInteractive', '-File', $script:runner,
            '-Script', ([IO.Path]::Combine($content, 'Install.ps1')), '-Result', $result, '-FakeSystemDrive', $drive)
        if (-not [IO.File]::Exists($result)) { throw "Install.ps1 did not finish: $($run.Err)" }
        $records = Read-StandinLog $log
        [pscustomobject]@{
            ExitCode = [int][IO.File]::ReadAllText($result); Out = $run.Out; Err = $run.Err; Content = $content; Temp = $temp
            Path = $path; Choco = @($records | Where-Object Program -EQ 'choco'); Bootstrap = @($records | Where-Object Program -EQ 'powershell')
        }
    }

    $script:package = New-RealPackage 'Tool'
    $script:list = @('list', '--local-only', '--limit-output', '--exact', 'Acme.Tool')
    $script:options = @('--version', '1.2.3', '--source', '.', '-y', '--force', '--allowdowngrade', '--debug')
}

Describe 'Install.ps1' {
    It 'installs the package when Chocolatey is present and the package is not' {
        $run = Invoke-InstallPs1 $package -ChocolateyPresent
        $run.ExitCode | Should -Be 0 -Because $run.Err
        $run.Bootstrap.Count | Should -Be 0  # nothing downloaded
        $run.Choco.Count | Should -Be 2
        $run.Choco[0].Args | Should -Be $list
        $run.Choco[1].Args | Should -Be (@('install', 'Acme.Tool') + $options)
        $run.Choco[1].Cwd | Should -Be $run.Content
        # Chocolatey finds the package in the folder by its own name.
        [IO.File]::Exists([IO.Path]::Combine($run.Content, 'Acme.Tool.1.2.3.nupkg')) | Should -BeTrue
        [IO.File]::Exists([IO.Path]::Combine($run.Content, 'Tool-1.2.3.nupkg')) | Should -BeFalse
        @(Get-ChildItem -LiteralPath $run.Temp -Force).Count | Should -Be 0  # the extraction folder is gone
        $run.Out | Should -Match 'Chocolatey install/upgrade of Acme.Tool successful\.'
    }

    It 'upgrades the package when Chocolatey lists it as installed' {
        $run = Invoke-InstallPs1 $package -ChocolateyPresent -Environment @{ STANDIN_CHOCO_LIST = 'acme.tool|1.0.0' }
        $run.ExitCode | Should -Be 0 -Because $run.Err
        $run.Choco[1].Args | Should -Be (@('upgrade', 'Acme.Tool') + $options)
    }

    It "bootstraps Chocolatey when it is absent, then runs choco with Chocolatey's bin folder first on PATH" {
        $run = Invoke-InstallPs1 $package -Environment @{ STANDIN_CREATE_POWERSHELL = "<drive>/$chocoExe" }
        $run.ExitCode | Should -Be 0 -Because $run.Err
        $run.Bootstrap.Count | Should -Be 1
        $run.Bootstrap[0].Args[0..3] | Should -Be @('-NoProfile', '-ExecutionPolicy', 'Bypass', '-Command')
        $bootstrap = Get-ParsedScript $run.Bootstrap[0].Args[4]
        $bootstrap.Errors | Should -BeNullOrEmpty
        $commands = @($bootstrap.Ast.FindAll({ param($n) $n -is [System.Management.Automation.Language.CommandAst] }, $true) | ForEach-Object { $_.GetCommandName() })
        $commands | Should -Contain 'Get-AuthenticodeSignature'
        $run.Bootstrap[0].Args[4] | Should -Match "DownloadFile\('https://"
        $run.Out | Should -Match 'Chocolatey installed successfully\.'
        $run.Choco.Count | Should -Be 2
        $binFolder = Split-Path -Parent 'C:\ProgramData\chocolatey\bin\choco.exe'
        # PowerShell puts its own folder first on PATH when it starts; what
        # follows must be the PATH Intune gave the script.
        $run.Choco[1].Path | Should -BeLikeExactly ($binFolder + [IO.Path]::PathSeparator + '*' + $run.Path)
        $run.Choco[1].Args | Should -Be (@('install', 'Acme.Tool') + $options)
    }

    It 'fails with its message when the bootstrap does not install Chocolatey' {
        $run = Invoke-InstallPs1 $package
        $run.ExitCode | Should -Be 1
        $run.Err | Should -Match 'Failed to install Chocolatey\.'
        $run.Choco.Count | Should -Be 0
    }

    It "ends with Chocolatey's exit code when choco fails" {
        $run = Invoke-InstallPs1 $package -ChocolateyPresent -Environment @{ STANDIN_EXIT_CHOCO_INSTALL = '1603' }
        # A POSIX exit status keeps the low byte of the stand-in's 1603.
        $code = if ($IsWindows) { 1603 } else { 1603 % 256 }
        $run.ExitCode | Should -Be $code
        $run.Err | Should -Match "Chocolatey failed with exit code $code"
    }

    It 'fails when the package holds no manifest' {
        $run = Invoke-InstallPs1 $package -ChocolateyPresent -Prepare {
            param($content)
            $pkg = [IO.Path]::Combine($content, 'Tool-1.2.3.nupkg')
            [IO.File]::Delete($pkg)
            Add-Type -AssemblyName System.IO.Compression
            $zip = [IO.Compression.ZipFile]::Open($pkg, 'Create')
            $entry = $zip.CreateEntry('tools/readme.txt')
            $writer = [IO.StreamWriter]::new($entry.Open()); $writer.Write('no manifest'); $writer.Dispose()
            $zip.Dispose()
        }
        $run.ExitCode | Should -Be 1
        $run.Err | Should -Match 'No \.nuspec found inside'
        $run.Choco.Count | Should -Be 0
    }

    It 'installs a package whose file name holds <What>' -ForEach @(
        @{ What = 'a dollar sign, a backtick and a double quote'; Name = 'T$x `y "z' }
        @{ What = 'non-ASCII letters'; Name = 'Łódź ń т' }
    ) {
        $named = New-RealPackage $Name
        [IO.File]::Exists([IO.Path]::Combine($named.Staged, $named.PkgFile)) | Should -BeTrue
        $run = Invoke-InstallPs1 $named -ChocolateyPresent
        $run.ExitCode | Should -Be 0 -Because $run.Err
        $run.Out | Should -Match ([regex]::Escape("Renaming .\$Name-1.2.3.nupkg to Acme.Tool.1.2.3.nupkg"))
        $run.Choco[1].Args | Should -Be (@('install', 'Acme.Tool') + $options)
    }
}
