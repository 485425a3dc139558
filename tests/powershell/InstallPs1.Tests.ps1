# Install.ps1 and Uninstall.ps1 run as Intune runs them: in a scratch folder beside a real package
# made by our build with NuGet.exe 6.13.1, with a C: drive of its own, a
# stand-in for the powershell.exe that runs Chocolatey's bootstrap, and the
# stand-in choco of choco-standin.ps1, which installs the package and runs its
# hooks as Chocolatey does.

BeforeAll {
    Import-Module (Join-Path $PSScriptRoot 'TestKit.psm1') -Force
    $script:runner = Join-Path $PSScriptRoot 'run-script.ps1'
    $script:chocoExe = 'ProgramData/chocolatey/bin/choco.exe'

    # A real package and its Install.ps1, as the build staged them for wrapping.
    function New-RealPackage([string]$Name, [hashtable]$Extra = @{}) {
        $folder = New-TestFolder 'package'
        $info = New-BuildInfo (@{ Name = $Name; Version = '1.2.3' } + $Extra)
        $project = New-Project -Path ([IO.Path]::Combine($folder, 'proj')) -Info $info -Files @{ 'payload/setup.exe' = 'MZ' }
        $build = Invoke-Build -Project $project -IntuneWin -RealNuGet
        $build.ExitCode | Should -Be 0 -Because $build.Err
        $build.InstallPs1 | Should -Not -BeNullOrEmpty
        [pscustomobject]@{ Staged = [IO.Path]::GetDirectoryName($build.InstallPs1); PkgFile = "$Name-1.2.3.nupkg" }
    }

    # A machine Install.ps1 runs on: a C: drive, Chocolatey's folder on it when
    # -ChocolateyPresent, and the package staged for wrapping, which Intune
    # unpacks into a fresh content folder for every run.
    function New-Machine($Package, [switch]$ChocolateyPresent, [scriptblock]$Prepare) {
        $scratch = New-TestFolder 'intune'
        $drive = [IO.Path]::Combine($scratch, 'C')
        [void][IO.Directory]::CreateDirectory($drive)
        if ($ChocolateyPresent) { Write-Bytes ([IO.Path]::Combine($drive, $script:chocoExe)) '' }
        $bin = [IO.Path]::Combine($scratch, 'bin')
        Install-Standin $bin 'powershell.exe'
        $temp = [IO.Path]::Combine($scratch, 'temp')
        [void][IO.Directory]::CreateDirectory($temp)
        [pscustomobject]@{ Scratch = $scratch; Package = $Package; Prepare = $Prepare; Drive = $drive; Bin = $bin; Temp = $temp; Runs = 0 }
    }

    # Runs Install.ps1 (or Uninstall.ps1) from a fresh content folder of the machine.
    function Invoke-InstallPs1($Machine, [hashtable]$Environment = @{}, [string]$Script = 'Install.ps1') {
        $config = Get-TestConfig
        $Machine.Runs++
        $content = [IO.Path]::Combine($Machine.Scratch, "content-$($Machine.Runs)")
        Copy-Item -LiteralPath $Machine.Package.Staged -Destination $content -Recurse
        if ($Machine.Prepare) { & $Machine.Prepare $content }
        $log = [IO.Path]::Combine($Machine.Scratch, "standin-$($Machine.Runs).log")
        $trace = [IO.Path]::Combine($Machine.Scratch, "trace-$($Machine.Runs).jsonl")
        $result = [IO.Path]::Combine($Machine.Scratch, "exit-code-$($Machine.Runs)")
        $path = $Machine.Bin + [IO.Path]::PathSeparator + $env:PATH
        $vars = @{ PATH = $path; TEMP = $Machine.Temp; STANDIN_LOG = $log; VESKALPKG_TRACE = $trace; ChocolateyInstall = $null }
        foreach ($k in $Environment.Keys) { $vars[$k] = $Environment[$k] -replace '<drive>', $Machine.Drive }
        $run = Invoke-Program -FilePath $config.Pwsh -Environment $vars -WorkingDirectory $content -ArgumentList @(
            '-NoLogo', '-NoProfile', '-NonInteractive', '-File', $script:runner,
            '-Script', ([IO.Path]::Combine($content, $Script)), '-Result', $result, '-FakeSystemDrive', $Machine.Drive)
        if (-not [IO.File]::Exists($result)) { throw "Install.ps1 did not finish: $($run.Err)" }
        $records = Read-StandinLog $log
        $entries = if ([IO.File]::Exists($trace)) { @([IO.File]::ReadAllLines($trace) | ForEach-Object { $_ | ConvertFrom-Json }) } else { @() }
        [pscustomobject]@{
            ExitCode = [int][IO.File]::ReadAllText($result); Out = $run.Out; Err = $run.Err; Content = $content; Temp = $Machine.Temp
            Path = $path; Choco = @($entries | Where-Object command -EQ 'choco'); Trace = $entries
            Hooks = @($entries | Where-Object command -EQ 'hook-exit' | ForEach-Object { "$($_.hook) $($_.version) $($_.code)" })
            Bootstrap = @($records | Where-Object Program -EQ 'powershell')
        }
    }

    $script:package = New-RealPackage 'Tool'
    $script:list = @('list', '--local-only', '--limit-output', '--exact', 'Acme.Tool')
    $script:options = @('--version', '1.2.3', '--source', '.', '-y', '--allowdowngrade', '--debug')
}

Describe 'Install.ps1' {
    It 'installs the package when Chocolatey is present and the package is not' {
        $machine = New-Machine $package -ChocolateyPresent
        $run = Invoke-InstallPs1 $machine
        $run.ExitCode | Should -Be 0 -Because "$($run.Out)$($run.Err)"
        $run.Bootstrap.Count | Should -Be 0  # nothing downloaded
        $run.Choco.Count | Should -Be 2
        $run.Choco[0].args | Should -Be $list
        $run.Choco[1].args | Should -Be (@('install', 'Acme.Tool') + $options)
        $run.Choco[1].cwd | Should -Be $run.Content
        $run.Hooks | Should -Be @('chocolateyInstall.ps1 1.2.3 0')
        # Chocolatey finds the package in the folder by its own name.
        [IO.File]::Exists([IO.Path]::Combine($run.Content, 'Acme.Tool.1.2.3.nupkg')) | Should -BeTrue
        [IO.File]::Exists([IO.Path]::Combine($run.Content, 'Tool-1.2.3.nupkg')) | Should -BeFalse
        # The manifest is read from the package: nothing is unpacked.
        @(Get-ChildItem -LiteralPath $run.Temp -Force).Count | Should -Be 0
        $run.Out | Should -Match 'Chocolatey install/upgrade of Acme.Tool successful\.'
    }

    It 'upgrades the package when Chocolatey lists an older version as installed' {
        $machine = New-Machine $package -ChocolateyPresent
        Write-Bytes ([IO.Path]::Combine($machine.Drive, 'ProgramData/chocolatey/lib/Acme.Tool/Acme.Tool.nuspec')) `
            '<package><metadata><id>Acme.Tool</id><version>1.0.0</version></metadata></package>'
        $run = Invoke-InstallPs1 $machine
        $run.ExitCode | Should -Be 0 -Because "$($run.Out)$($run.Err)"
        $run.Choco[1].args | Should -Be (@('upgrade', 'Acme.Tool') + $options)
        $run.Hooks | Should -Be @('chocolateyInstall.ps1 1.2.3 0')
    }

    It "finds Chocolatey through the machine's ChocolateyInstall variable" {
        $machine = New-Machine $package
        Write-Bytes ([IO.Path]::Combine($machine.Scratch, 'Choco', 'bin', 'choco.exe')) ''
        $folder = [IO.Path]::Combine($machine.Scratch, 'Choco')
        $run = Invoke-InstallPs1 $machine -Environment @{ ChocolateyInstall = $folder }
        $run.ExitCode | Should -Be 0 -Because "$($run.Out)$($run.Err)"
        $run.Bootstrap.Count | Should -Be 0
        $run.Out | Should -Match ([regex]::Escape("Chocolatey found at $folder\bin\choco.exe"))
        $run.Choco[1].path.Split([IO.Path]::PathSeparator)[0] | Should -BeExactly ([IO.Path]::Combine($folder, 'bin'))
        [IO.File]::Exists([IO.Path]::Combine($folder, 'lib', 'Acme.Tool', 'Acme.Tool.nuspec')) | Should -BeTrue
    }

    It "bootstraps Chocolatey when it is absent, then runs choco with Chocolatey's bin folder first on PATH" {
        $machine = New-Machine $package
        $run = Invoke-InstallPs1 $machine -Environment @{ STANDIN_CREATE_POWERSHELL = "<drive>/$chocoExe" }
        $run.ExitCode | Should -Be 0 -Because "$($run.Out)$($run.Err)"
        $run.Bootstrap.Count | Should -Be 1
        $run.Bootstrap[0].Args[0..3] | Should -Be @('-NoProfile', '-ExecutionPolicy', 'Bypass', '-Command')
        $bootstrap = Get-ParsedScript $run.Bootstrap[0].Args[4]
        $bootstrap.Errors | Should -BeNullOrEmpty
        $commands = @($bootstrap.Ast.FindAll({ param($n) $n -is [System.Management.Automation.Language.CommandAst] }, $true) | ForEach-Object { $_.GetCommandName() })
        $commands | Should -Contain 'Get-AuthenticodeSignature'
        $run.Bootstrap[0].Args[4] | Should -Match "DownloadFile\('https://"
        $run.Out | Should -Match 'Chocolatey installed successfully\.'
        $run.Choco.Count | Should -Be 2
        # The bin folder comes first. PowerShell puts its own folder first on PATH
        # when it starts; what follows must be the PATH Intune gave the script.
        $first = 'C:\ProgramData\chocolatey\bin' + [IO.Path]::PathSeparator
        $run.Choco[1].path.Substring(0, $first.Length).Replace('/', '\') | Should -BeExactly $first
        $run.Choco[1].path | Should -BeLikeExactly ('*' + [IO.Path]::PathSeparator + $run.Path)
        $run.Choco[1].args | Should -Be (@('install', 'Acme.Tool') + $options)
    }

    It 'fails with its message when the bootstrap does not install Chocolatey' {
        $run = Invoke-InstallPs1 (New-Machine $package)
        $run.ExitCode | Should -Be 1
        $run.Err | Should -Match 'Failed to install Chocolatey\.'
        $run.Choco.Count | Should -Be 0
    }

    It "ends with Chocolatey's exit code when the install fails" {
        $run = Invoke-InstallPs1 (New-Machine $package -ChocolateyPresent) -Environment @{ VESKALPKG_INSTALLER_EXIT = '1603' }
        $run.ExitCode | Should -Be 1603
        $run.Err | Should -Match 'Chocolatey failed with exit code 1603'
    }

    # Intune restarts the machine after 1641 and asks the user after 3010, then
    # runs the install command again unless the app is detected: the retry must
    # find the package installed and leave it alone.
    It 'reports <Code> as installed with a restart pending, and a retry changes nothing' -ForEach @(
        @{ Code = 1641; Extra = @{ PostInstallAction = 'restart' }; Environment = @{} }
        @{ Code = 3010; Extra = @{}; Environment = @{ VESKALPKG_INSTALLER_EXIT = '3010' } }
    ) {
        $machine = New-Machine (New-RealPackage 'Tool' $Extra) -ChocolateyPresent
        $run = Invoke-InstallPs1 $machine -Environment $Environment
        $run.ExitCode | Should -Be $Code -Because "$($run.Out)$($run.Err)"
        $run.Out | Should -Match "Chocolatey install/upgrade of Acme.Tool successful; a restart is pending \(exit code $Code\)\."
        $run.Err | Should -BeNullOrEmpty
        $run.Hooks | Should -Be @("chocolateyInstall.ps1 1.2.3 $Code")

        $retry = Invoke-InstallPs1 $machine -Environment $Environment
        $retry.ExitCode | Should -Be 0 -Because "$($retry.Out)$($retry.Err)"
        $retry.Choco[1].args | Should -Be (@('upgrade', 'Acme.Tool') + $options)
        $retry.Hooks | Should -BeNullOrEmpty
    }

    It 'fails when the package holds no manifest' {
        $machine = New-Machine $package -ChocolateyPresent -Prepare {
            param($content)
            $pkg = [IO.Path]::Combine($content, 'Tool-1.2.3.nupkg')
            [IO.File]::Delete($pkg)
            Add-Type -AssemblyName System.IO.Compression
            $zip = [IO.Compression.ZipFile]::Open($pkg, 'Create')
            foreach ($name in 'tools/readme.txt', 'payload/Other.nuspec') {
                $writer = [IO.StreamWriter]::new($zip.CreateEntry($name).Open()); $writer.Write('<package/>'); $writer.Dispose()
            }
            $zip.Dispose()
        }
        $run = Invoke-InstallPs1 $machine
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
        $run = Invoke-InstallPs1 (New-Machine $named -ChocolateyPresent)
        $run.ExitCode | Should -Be 0 -Because "$($run.Out)$($run.Err)"
        $run.Out | Should -Match ([regex]::Escape("Renaming .\$Name-1.2.3.nupkg to Acme.Tool.1.2.3.nupkg"))
        $run.Choco[1].args | Should -Be (@('install', 'Acme.Tool') + $options)
    }
}

Describe 'Uninstall.ps1' {
    It 'has Chocolatey uninstall the installed package' {
        $machine = New-Machine $package -ChocolateyPresent
        (Invoke-InstallPs1 $machine).ExitCode | Should -Be 0
        $run = Invoke-InstallPs1 $machine -Script 'Uninstall.ps1'
        $run.ExitCode | Should -Be 0 -Because "$($run.Out)$($run.Err)"
        $run.Choco.Count | Should -Be 2
        $run.Choco[0].args | Should -Be $list
        $run.Choco[1].args | Should -Be @('uninstall', 'Acme.Tool', '-y')
        $run.Out | Should -Match 'Chocolatey uninstall of Acme.Tool successful\.'
        [IO.Directory]::Exists([IO.Path]::Combine($machine.Drive, 'ProgramData', 'chocolatey', 'lib', 'Acme.Tool')) | Should -BeFalse
    }

    It 'succeeds without uninstalling when <What>' -ForEach @(
        @{ What = 'the package is not installed'; Present = $true; ChocoCalls = 1 }
        @{ What = 'Chocolatey is not installed'; Present = $false; ChocoCalls = 0 }
    ) {
        $machine = New-Machine $package -ChocolateyPresent:$Present
        $run = Invoke-InstallPs1 $machine -Script 'Uninstall.ps1'
        $run.ExitCode | Should -Be 0 -Because "$($run.Out)$($run.Err)"
        $run.Choco.Count | Should -Be $ChocoCalls
        $run.Bootstrap.Count | Should -Be 0  # nothing is installed to remove something
        $run.Out | Should -Match 'nothing to uninstall'
    }
}
