# Install.ps1 and Uninstall.ps1 run as Intune runs them: in a scratch folder
# beside a real package made by our build with NuGet.exe 6.13.1, each run in a
# PowerShell session of its own with a C: drive of its own, a stand-in for the
# powershell.exe that runs Chocolatey's bootstrap, the stand-in choco of
# choco-standin.ps1, which installs the package and runs its hooks as
# Chocolatey does, and windows-standins.ps1 for what Windows tells of owners,
# access rules and signatures.

BeforeAll {
    Import-Module (Join-Path $PSScriptRoot 'TestKit.psm1') -Force
    $script:standins = @((Join-Path $PSScriptRoot 'choco-standin.ps1'), (Join-Path $PSScriptRoot 'windows-standins.ps1'))
    $script:chocoExe = 'ProgramData/chocolatey/bin/choco.exe'

    # A real package and its Install.ps1, as the build staged them for wrapping.
    function New-RealPackage([string]$Name, [hashtable]$Extra = @{}) {
        $folder = New-TestFolder 'package'
        $fields = @{ Name = $Name; Version = '1.2.3' }
        foreach ($k in $Extra.Keys) { $fields[$k] = $Extra[$k] }
        $info = New-BuildInfo $fields
        $version = $info.Version
        $project = New-Project -Path ([IO.Path]::Combine($folder, 'proj')) -Info $info -Files @{ 'payload/setup.exe' = 'MZ' }
        $build = Invoke-Build -Project $project -IntuneWin -RealNuGet
        $build.ExitCode | Should -Be 0 -Because $build.Err
        $build.InstallPs1 | Should -Not -BeNullOrEmpty
        [pscustomobject]@{ Staged = [IO.Path]::GetDirectoryName($build.InstallPs1); PkgFile = "$Name-$version.nupkg"; Detection = $build.Detection }
    }

    # Owners and rules of folders, in SDDL: as only administrators may write
    # them, as a local user has what they made, and as SYSTEM owns them with
    # users allowed to create files.
    $script:adminOnly = 'O:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)'
    $script:user = 'S-1-5-21-1004336348-1177238915-682003330-1001'
    $script:userOwned = "O:$($script:user)D:(A;OICI;FA;;;$($script:user))"
    $script:usersCreate = 'O:SYD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;CI;0x116;;;BU)'

    # A machine Install.ps1 runs on: a C: drive; Chocolatey's folder on it when
    # -ChocolateyPresent, with the owner and rules $Chocolatey and choco.exe
    # with the signature $Signature; the management extension's logs folder,
    # which only administrators may write, unless -NoLogs; and the package
    # staged for wrapping, which Intune unpacks into a fresh content folder for
    # every run. What Windows knows of owners, rules and signatures is kept in
    # the facts file that windows-standins.ps1 reads.
    function New-Machine($Package, [switch]$ChocolateyPresent, [scriptblock]$Prepare, [string]$Chocolatey = $script:adminOnly,
        [string]$Signature = 'Valid', [switch]$NoLogs) {
        $scratch = New-TestFolder 'intune'
        $drive = [IO.Path]::Combine($scratch, 'C')
        [void][IO.Directory]::CreateDirectory($drive)
        $bin = [IO.Path]::Combine($scratch, 'bin')
        Install-Standin $bin 'powershell.exe'
        $temp = [IO.Path]::Combine($scratch, 'temp')
        [void][IO.Directory]::CreateDirectory($temp)
        $machine = [pscustomobject]@{
            Scratch = $scratch; Package = $Package; Prepare = $Prepare; Drive = $drive; Bin = $bin; Temp = $temp; Runs = 0
            Facts = [IO.Path]::Combine($scratch, 'windows-facts.json'); Content = $null
            ChocoFolder = [IO.Path]::Combine($drive, 'ProgramData', 'chocolatey')
            Logs = [IO.Path]::Combine($drive, 'ProgramData', 'Microsoft', 'IntuneManagementExtension', 'Logs')
        }
        if ($ChocolateyPresent) { Add-Chocolatey $machine $machine.ChocoFolder $Chocolatey $Signature }
        if (-not $NoLogs) {
            [void][IO.Directory]::CreateDirectory($machine.Logs)
            Set-MachineFact $machine 'acl' $machine.Logs $script:adminOnly
        }
        $machine
    }

    function Set-MachineFact($Machine, [string]$Kind, [string]$Path, [string]$Value) { Set-WindowsFact $Machine.Facts $Kind $Path $Value }

    # Chocolatey's client in $Folder, the folder with the owner and rules $Sddl
    # and choco.exe with the signature $Signature.
    function Add-Chocolatey($Machine, [string]$Folder, [string]$Sddl = $script:adminOnly, [string]$Signature = 'Valid') {
        $exe = [IO.Path]::Combine($Folder, 'bin', 'choco.exe')
        Write-Bytes $exe ''
        Set-MachineFact $Machine 'acl' $Folder $Sddl
        Set-MachineFact $Machine 'signature' $exe $Signature
    }

    # Chocolatey's record of an installed package, lib\<id>\<id>.nuspec.
    function Add-InstalledRecord($Machine, [string]$Id, [string]$Version = '1.0.0', [string]$Folder = $Machine.ChocoFolder) {
        Write-Bytes ([IO.Path]::Combine($Folder, 'lib', $Id, "$Id.nuspec")) "<package><metadata><id>$Id</id><version>$Version</version></metadata></package>"
    }

    # Runs Install.ps1 (or Uninstall.ps1) from a fresh content folder of the
    # machine, or with -SameFolder from the one of the run before.
    function Invoke-InstallPs1($Machine, [hashtable]$Environment = @{}, [string]$Script = 'Install.ps1', [switch]$SameFolder) {
        $Machine.Runs++
        if (-not $SameFolder) {
            $Machine.Content = [IO.Path]::Combine($Machine.Scratch, "content-$($Machine.Runs)")
            Copy-Item -LiteralPath $Machine.Package.Staged -Destination $Machine.Content -Recurse
            if ($Machine.Prepare) { & $Machine.Prepare $Machine.Content }
        }
        $content = $Machine.Content
        $log = [IO.Path]::Combine($Machine.Scratch, "standin-$($Machine.Runs).log")
        $trace = [IO.Path]::Combine($Machine.Scratch, "trace-$($Machine.Runs).jsonl")
        $path = $Machine.Bin + [IO.Path]::PathSeparator + $env:PATH
        $vars = @{
            PATH = $path; TEMP = $Machine.Temp; STANDIN_LOG = $log; VESKALPKG_TRACE = $trace; ChocolateyInstall = $null
            ProgramData = 'C:\ProgramData'; VESKALPKG_WINDOWS_FACTS = $Machine.Facts
        }
        foreach ($k in $Environment.Keys) { $vars[$k] = $Environment[$k] -replace '<drive>', $Machine.Drive }
        $run = Invoke-ScriptSession -Script ([IO.Path]::Combine($content, $Script)) -Environment $vars -WorkingDirectory $content -Drive $Machine.Drive -Prelude $script:standins
        $records = Read-StandinLog $log
        $entries = if ([IO.File]::Exists($trace)) { @([IO.File]::ReadAllLines($trace) | ForEach-Object { $_ | ConvertFrom-Json }) } else { @() }
        [pscustomobject]@{
            ExitCode = $run.ExitCode; Out = $run.Out; Err = $run.Err; Content = $content; Temp = $Machine.Temp
            Path = $path; Choco = @($entries | Where-Object command -EQ 'choco'); Trace = $entries
            Hooks = @($entries | Where-Object command -EQ 'hook-exit' | ForEach-Object { "$($_.hook) $($_.version) $($_.code)" })
            Bootstrap = @($records | Where-Object Program -EQ 'powershell')
            Files = @(Get-ChildItem -LiteralPath $content -Force | ForEach-Object Name | Sort-Object -CaseSensitive)
        }
    }

    # Intune's detection rule on the machine: the build's detection script, run
    # in a session of its own against the machine's Chocolatey.
    function Test-Detected($Machine, $Package) {
        $vars = @{ ChocolateyInstall = $null; VESKALPKG_WINDOWS_FACTS = $Machine.Facts }
        $run = Invoke-ScriptSession -Script $Package.Detection -Environment $vars -WorkingDirectory $Machine.Scratch -Drive $Machine.Drive -Prelude @($script:standins[1])
        $run.ExitCode | Should -Be 0
        $run.Err | Should -BeNullOrEmpty
        -not [string]::IsNullOrWhiteSpace($run.Out)
    }

    $script:package = New-RealPackage 'Tool'
    $script:staged = @(Get-ChildItem -LiteralPath $package.Staged -Force | ForEach-Object Name | Sort-Object -CaseSensitive)
    $script:options = @('--version', '1.2.3', '--source', '.', '-y', '--allowdowngrade', '--debug')
    # Chocolatey's own folder, as the scripts name it.
    $script:chocoFolder = 'C:\ProgramData\chocolatey'
}

Describe 'Install.ps1' {
    It 'installs the package when Chocolatey is present and the package is not, and leaves the content folder as it was' {
        $machine = New-Machine $package -ChocolateyPresent
        $run = Invoke-InstallPs1 $machine
        $run.ExitCode | Should -Be 0 -Because "$($run.Out)$($run.Err)"
        $run.Bootstrap.Count | Should -Be 0  # nothing downloaded
        # What is installed is read from Chocolatey's folder: no choco list.
        $run.Choco.Count | Should -Be 1
        $run.Choco[0].args | Should -Be (@('install', 'Acme.Tool') + $options)
        $run.Choco[0].cwd | Should -Be $run.Content
        $run.Hooks | Should -Be @('chocolateyInstall.ps1 1.2.3 0')
        # Chocolatey found the package under its own name, a copy removed since.
        $run.Out | Should -Match ([regex]::Escape('Copying .\Tool-1.2.3.nupkg to Acme.Tool.1.2.3.nupkg'))
        $run.Files | Should -Be $staged
        # The manifest is read from the package: nothing is unpacked.
        @(Get-ChildItem -LiteralPath $run.Temp -Force).Count | Should -Be 0
        $run.Out | Should -Match 'Chocolatey install/upgrade of Acme.Tool successful\.'
    }

    It 'upgrades the package when Chocolatey records an older version as installed' {
        $machine = New-Machine $package -ChocolateyPresent
        Add-InstalledRecord $machine 'Acme.Tool'
        $run = Invoke-InstallPs1 $machine
        $run.ExitCode | Should -Be 0 -Because "$($run.Out)$($run.Err)"
        $run.Choco.Count | Should -Be 1
        $run.Choco[0].args | Should -Be (@('upgrade', 'Acme.Tool') + $options)
        $run.Hooks | Should -Be @('chocolateyInstall.ps1 1.2.3 0')
    }

    It "finds Chocolatey through the machine's ChocolateyInstall variable" {
        $machine = New-Machine $package
        $folder = [IO.Path]::Combine($machine.Scratch, 'Choco')
        Add-Chocolatey $machine $folder
        $run = Invoke-InstallPs1 $machine -Environment @{ ChocolateyInstall = $folder }
        $run.ExitCode | Should -Be 0 -Because "$($run.Out)$($run.Err)"
        $run.Bootstrap.Count | Should -Be 0
        $run.Out | Should -Match ([regex]::Escape("Chocolatey found at $folder\bin\choco.exe"))
        $run.Choco[0].path.Split([IO.Path]::PathSeparator)[0] | Should -BeExactly ([IO.Path]::Combine($folder, 'bin'))
        [IO.File]::Exists([IO.Path]::Combine($folder, 'lib', 'Acme.Tool', 'Acme.Tool.nuspec')) | Should -BeTrue
    }

    It "bootstraps Chocolatey into a folder it made for administrators only, then runs choco with Chocolatey's bin folder first on PATH" {
        $machine = New-Machine $package
        $exe = [IO.Path]::Combine($machine.ChocoFolder, 'bin', 'choco.exe')
        Set-MachineFact $machine 'signature' $exe 'Valid'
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
        # No one else could make the folder while the installer was fetched.
        Get-WindowsFact $machine.Facts 'acl' $machine.ChocoFolder |
            Should -BeExactly 'O:S-1-5-32-544D:P(A;OICI;0x1f01ff;;;S-1-5-18)(A;OICI;0x1f01ff;;;S-1-5-32-544)(A;OICI;0x1200a9;;;S-1-5-32-545)'
        $run.Choco.Count | Should -Be 1
        # The bin folder comes first. PowerShell puts its own folder first on PATH
        # when it starts; what follows must be the PATH Intune gave the script.
        $first = 'C:\ProgramData\chocolatey\bin' + [IO.Path]::PathSeparator
        $run.Choco[0].path.Substring(0, $first.Length).Replace('/', '\') | Should -BeExactly $first
        $run.Choco[0].path | Should -BeLikeExactly ('*' + [IO.Path]::PathSeparator + $run.Path)
        $run.Choco[0].args | Should -Be (@('install', 'Acme.Tool') + $options)
    }

    # Organisations block the community site: the build's install_script, a
    # share's file here, is fetched in its place, and still run only when its
    # signature is valid.
    It "bootstraps Chocolatey by the organisation's installer script when the build names one" {
        $tool = New-RealPackage 'Tool' @{ Chocolatey = [ordered]@{ install_script = '\\fs01\deploy$\install.ps1' } }
        $machine = New-Machine $tool
        Set-MachineFact $machine 'signature' ([IO.Path]::Combine($machine.ChocoFolder, 'bin', 'choco.exe')) 'Valid'
        $run = Invoke-InstallPs1 $machine -Environment @{ STANDIN_CREATE_POWERSHELL = "<drive>/$chocoExe" }
        $run.ExitCode | Should -Be 0 -Because "$($run.Out)$($run.Err)"
        $run.Bootstrap.Count | Should -Be 1
        $text = $run.Bootstrap[0].Args[4]
        $bootstrap = Get-ParsedScript $text
        $bootstrap.Errors | Should -BeNullOrEmpty
        $commands = @($bootstrap.Ast.FindAll({ param($n) $n -is [System.Management.Automation.Language.CommandAst] }, $true))
        $copy = @($commands | Where-Object { $_.GetCommandName() -eq 'Copy-Item' })
        $copy.Count | Should -Be 1
        $copy[0].CommandElements[2].Value | Should -BeExactly '\\fs01\deploy$\install.ps1'
        $names = @($commands | ForEach-Object { $_.GetCommandName() })
        $names.IndexOf('Get-AuthenticodeSignature') | Should -BeLessThan $names.IndexOf('Remove-Item')
        $text | Should -Not -Match 'community\.chocolatey\.org|DownloadFile'
        $run.Out | Should -Match 'Chocolatey installed successfully\.'
        $run.Choco[0].args | Should -Be (@('install', 'Acme.Tool') + $options)
    }

    # A package that needs another of the organisation's packages: the
    # dependency comes from the repository the build names, which choco is
    # given after the package's own folder.
    It 'installs a dependency from the internal source the build names' {
        $runtime = New-RealPackage 'Runtime' @{ Identifier = 'Acme.Runtime'; Version = '1.4.0' }
        $feed = New-TestFolder 'feed'
        Copy-Item -LiteralPath ([IO.Path]::Combine($runtime.Staged, $runtime.PkgFile)) -Destination ([IO.Path]::Combine($feed, 'Acme.Runtime.1.4.0.nupkg'))
        $tool = New-RealPackage 'Tool' @{ Dependencies = [ordered]@{ 'Acme.Runtime' = '1.2' }; Chocolatey = [ordered]@{ source = '\\fs01\choco' } }
        $machine = New-Machine $tool -ChocolateyPresent
        $feeds = @{ '\\fs01\choco' = $feed } | ConvertTo-Json -Compress
        $run = Invoke-InstallPs1 $machine -Environment @{ VESKALPKG_CHOCO_FEEDS = $feeds }
        $run.ExitCode | Should -Be 0 -Because "$($run.Out)$($run.Err)"
        $run.Choco.Count | Should -Be 1
        $run.Choco[0].args | Should -Be @('install', 'Acme.Tool', '--version', '1.2.3', '--source', '.;\\fs01\choco', '-y', '--allowdowngrade', '--debug')
        $run.Hooks | Should -Be @('chocolateyInstall.ps1 1.4.0 0', 'chocolateyInstall.ps1 1.2.3 0')
        foreach ($id in 'Acme.Runtime', 'Acme.Tool') {
            [IO.File]::Exists([IO.Path]::Combine($machine.ChocoFolder, 'lib', $id, "$id.nuspec")) | Should -BeTrue -Because "$id is installed"
        }
        $run.Files | Should -Be $staged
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
        $run.Err | Should -Match 'Chocolatey failed with exit code 1603: the code of the package or of its installer'
    }

    # Intune knows only its own table: 0 success, 3010 and 1641 restarts, 1618
    # retry. A pending restart that stopped Chocolatey asks for a retry.
    It "gives Chocolatey's exit code <Code> to Intune as <Expected>" -ForEach @(
        @{ Code = 0; Expected = 0; Message = 'Chocolatey install/upgrade of Acme.Tool successful\.' }
        @{ Code = 350; Expected = 1618; Message = 'Chocolatey found a restart pending and did nothing \(exit code 350\): reported as 1618' }
        @{ Code = 1604; Expected = 1618; Message = "Chocolatey's install/upgrade of Acme.Tool was suspended by a pending restart and is incomplete \(exit code 1604\): reported as 1618" }
        @{ Code = 1618; Expected = 1618; Message = 'Chocolatey could not install/upgrade Acme.Tool: another installation is in progress \(exit code 1618\)' }
        @{ Code = 1641; Expected = 1641; Message = 'Chocolatey install/upgrade of Acme.Tool successful; a restart is pending \(exit code 1641\)\.' }
        @{ Code = 3010; Expected = 3010; Message = 'Chocolatey install/upgrade of Acme.Tool successful; a restart is pending \(exit code 3010\)\.' }
        @{ Code = -1; Expected = -1; Message = 'Chocolatey failed with exit code -1: its own code for a failure' }
    ) {
        $run = Invoke-InstallPs1 (New-Machine $package -ChocolateyPresent) -Environment @{ VESKALPKG_CHOCO_EXIT = "$Code" }
        $run.ExitCode | Should -Be $Expected -Because "$($run.Out)$($run.Err)"
        "$($run.Out)$($run.Err)" | Should -Match $Message
        $run.Choco.Count | Should -Be 1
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
        $retry.Choco[0].args | Should -Be (@('upgrade', 'Acme.Tool') + $options)
        $retry.Hooks | Should -BeNullOrEmpty
    }

    # A test ring gets the pre-release, then everyone the release: choco is told
    # it may take a pre-release only for the first, and Intune's detection rule
    # agrees with what is installed at each step.
    It 'installs a pre-release, upgrades it to its release and detects each step' {
        $beta = New-RealPackage 'Tool' @{ Version = '2.0.0-beta.1' }
        $release = New-RealPackage 'Tool' @{ Version = '2.0.0' }
        $machine = New-Machine $beta -ChocolateyPresent
        $run = Invoke-InstallPs1 $machine
        $run.ExitCode | Should -Be 0 -Because "$($run.Out)$($run.Err)"
        $run.Choco[0].args | Should -Be @('install', 'Acme.Tool', '--version', '2.0.0-beta.1', '--source', '.', '--prerelease', '-y', '--allowdowngrade', '--debug')
        $run.Hooks | Should -Be @('chocolateyInstall.ps1 2.0.0-beta.1 0')
        Test-Detected $machine $beta | Should -BeTrue
        Test-Detected $machine $release | Should -BeFalse -Because 'a pre-release comes before its release'

        $machine.Package = $release
        $run = Invoke-InstallPs1 $machine
        $run.ExitCode | Should -Be 0 -Because "$($run.Out)$($run.Err)"
        $run.Choco[0].args | Should -Be @('upgrade', 'Acme.Tool', '--version', '2.0.0', '--source', '.', '-y', '--allowdowngrade', '--debug')
        $run.Hooks | Should -Be @('chocolateyInstall.ps1 2.0.0 0')
        Test-Detected $machine $release | Should -BeTrue
        Test-Detected $machine $beta | Should -BeTrue -Because 'the release is newer than its pre-release'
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
        $run.Out | Should -Match ([regex]::Escape("Copying .\$Name-1.2.3.nupkg to Acme.Tool.1.2.3.nupkg"))
        $run.Choco[0].args | Should -Be (@('install', 'Acme.Tool') + $options)
        $run.Files | Should -Contain $named.PkgFile
    }
}

Describe 'Install.ps1 and Uninstall.ps1' {
    # Both read what is installed where the detection script reads it, and
    # compare ids as Chocolatey does: whole, ignoring letter case.
    It 'find the package installed <When>' -ForEach @(
        @{ When = 'when Chocolatey records the same id'; Record = 'Acme.Tool'; Installed = $true }
        @{ When = 'when Chocolatey records the id in other letter case'; Record = 'acme.tool'; Installed = $true }
        @{ When = 'not when Chocolatey records the look-alike acmextool'; Record = 'acmextool'; Installed = $false }
        @{ When = 'not when Chocolatey records nothing'; Record = $null; Installed = $false }
    ) {
        $machine = New-Machine $package -ChocolateyPresent
        if ($Record) { Add-InstalledRecord $machine $Record }
        $quick = @{ VESKALPKG_CHOCO_EXIT = '0' }
        $install = Invoke-InstallPs1 $machine -Environment $quick
        $install.ExitCode | Should -Be 0 -Because "$($install.Out)$($install.Err)"
        $install.Choco.Count | Should -Be 1
        $install.Choco[0].args[0] | Should -Be $(if ($Installed) { 'upgrade' } else { 'install' })
        $uninstall = Invoke-InstallPs1 $machine -Environment $quick -Script 'Uninstall.ps1' -SameFolder
        $uninstall.ExitCode | Should -Be 0 -Because "$($uninstall.Out)$($uninstall.Err)"
        if ($Installed) {
            $uninstall.Choco.Count | Should -Be 1
            $uninstall.Choco[0].args | Should -Be @('uninstall', 'Acme.Tool', '-y')
        } else {
            $uninstall.Choco.Count | Should -Be 0
            $uninstall.Out | Should -Match 'Package Acme.Tool is not installed: nothing to uninstall\.'
        }
    }

    # Intune runs the install command again after a restart or a failure, and
    # the uninstall command in the folder it unpacked once.
    It 'run again in the same content folder, and log each run where Intune collects logs' {
        $machine = New-Machine $package -ChocolateyPresent
        $first = Invoke-InstallPs1 $machine
        $first.ExitCode | Should -Be 0 -Because "$($first.Out)$($first.Err)"
        $second = Invoke-InstallPs1 $machine -SameFolder
        $second.ExitCode | Should -Be 0 -Because "$($second.Out)$($second.Err)"
        $second.Choco[0].args | Should -Be (@('upgrade', 'Acme.Tool') + $options)
        $second.Files | Should -Be $staged
        $uninstall = Invoke-InstallPs1 $machine -Script 'Uninstall.ps1' -SameFolder
        $uninstall.ExitCode | Should -Be 0 -Because "$($uninstall.Out)$($uninstall.Err)"
        $uninstall.Choco[0].args | Should -Be @('uninstall', 'Acme.Tool', '-y')
        $uninstall.Files | Should -Be $staged

        # One header line per run: the time, the script, the package and its version.
        $header = { param($Script) '^---- \d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d\d:\d\d ' + $Script + ', Acme\.Tool 1\.2\.3 ----$' }
        $install = @([IO.File]::ReadAllText([IO.Path]::Combine($machine.Logs, 'veskalpkg-Acme.Tool-install.log')) -split "`r`n")
        @($install | Where-Object { $_ -match (& $header 'Install\.ps1') }).Count | Should -Be 2
        $install[0] | Should -Match (& $header 'Install\.ps1')
        # What the script did, from its first line on, and what choco printed.
        $install[1] | Should -BeExactly 'Extracting nuspec from .\Tool-1.2.3.nupkg to get Package ID and Version'
        $install | Should -Contain 'Chocolatey install/upgrade of Acme.Tool successful.'
        $install | Should -Contain 'Acme.Tool v1.2.3 is already installed.'
        $install[-1] | Should -BeExactly ''
        $removal = @([IO.File]::ReadAllText([IO.Path]::Combine($machine.Logs, 'veskalpkg-Acme.Tool-uninstall.log')) -split "`r`n")
        @($removal | Where-Object { $_ -match (& $header 'Uninstall\.ps1') }).Count | Should -Be 1
        $removal | Should -Contain 'Chocolatey uninstall of Acme.Tool successful.'
    }

    # Who can write the logs folder could have put a link at the log's name.
    It 'succeed without a log when <What>' -ForEach @(
        @{ What = 'the logs folder is missing'; Logs = 'missing' }
        @{ What = 'the logs folder belongs to a user'; Logs = 'user' }
        @{ What = 'a folder stands at the log''s name'; Logs = 'folder' }
        @{ What = 'the log is a link'; Logs = 'link' }
    ) {
        $machine = New-Machine $package -ChocolateyPresent -NoLogs:($Logs -eq 'missing')
        $log = [IO.Path]::Combine($machine.Logs, 'veskalpkg-Acme.Tool-install.log')
        $target = [IO.Path]::Combine($machine.Scratch, 'precious.txt')
        Write-Bytes $target 'precious'
        switch ($Logs) {
            'user' { Set-MachineFact $machine 'acl' $machine.Logs $userOwned }
            'folder' { [void][IO.Directory]::CreateDirectory($log) }
            'link' { [void][IO.File]::CreateSymbolicLink($log, $target) }
        }
        $run = Invoke-InstallPs1 $machine
        $run.ExitCode | Should -Be 0 -Because "$($run.Out)$($run.Err)"
        $run.Out | Should -Match 'This run is not logged: '
        [IO.File]::ReadAllText($target) | Should -BeExactly 'precious'
        if ($Logs -eq 'user') { [IO.File]::Exists($log) | Should -BeFalse }
    }

    # Whoever can write Chocolatey's folder chooses what choco runs as SYSTEM.
    It 'refuse a Chocolatey folder that <What>, naming it, and install nothing into it' -ForEach @(
        @{ What = 'a user made, without choco.exe'; Sddl = $userOwned; Exe = $false; Linked = $false }
        @{ What = 'lets users create files in it'; Sddl = $usersCreate; Exe = $true; Linked = $false }
        @{ What = 'is a link'; Sddl = $adminOnly; Exe = $true; Linked = $true }
    ) {
        $machine = New-Machine $package
        $holder = if ($Linked) { [IO.Path]::Combine($machine.Scratch, 'elsewhere') } else { $machine.ChocoFolder }
        if ($Exe) { Add-Chocolatey $machine $holder $Sddl } else { [void][IO.Directory]::CreateDirectory($holder); Set-MachineFact $machine 'acl' $holder $Sddl }
        Add-InstalledRecord $machine 'Acme.Tool' '1.0.0' $holder
        if ($Linked) {
            [void][IO.Directory]::CreateDirectory([IO.Path]::GetDirectoryName($machine.ChocoFolder))
            [void][IO.Directory]::CreateSymbolicLink($machine.ChocoFolder, $holder)
        }
        foreach ($script in 'Install.ps1', 'Uninstall.ps1') {
            $run = Invoke-InstallPs1 $machine -Script $script -Environment @{ STANDIN_CREATE_POWERSHELL = "<drive>/$chocoExe" }
            $run.ExitCode | Should -Be 1 -Because "$script $($run.Out)$($run.Err)"
            $run.Err | Should -Match ([regex]::Escape("Chocolatey's folder $chocoFolder cannot be trusted: "))
            $run.Choco.Count | Should -Be 0
            $run.Bootstrap.Count | Should -Be 0
        }
        [IO.File]::Exists([IO.Path]::Combine($holder, 'bin', 'choco.exe')) | Should -Be $Exe
    }

    It 'refuse a choco.exe whose signature is <Status>, naming it' -ForEach @(
        @{ Status = 'NotSigned' }
        @{ Status = 'HashMismatch' }
    ) {
        $machine = New-Machine $package -ChocolateyPresent -Signature $Status
        Add-InstalledRecord $machine 'Acme.Tool'
        foreach ($script in 'Install.ps1', 'Uninstall.ps1') {
            $run = Invoke-InstallPs1 $machine -Script $script
            $run.ExitCode | Should -Be 1 -Because "$script $($run.Out)$($run.Err)"
            $run.Err | Should -Match ([regex]::Escape("$chocoFolder\bin\choco.exe has no valid Authenticode signature ($Status): it is not run."))
            $run.Choco.Count | Should -Be 0
        }
    }
}

Describe 'Uninstall.ps1' {
    It 'has Chocolatey uninstall the installed package' {
        $machine = New-Machine $package -ChocolateyPresent
        (Invoke-InstallPs1 $machine).ExitCode | Should -Be 0
        $run = Invoke-InstallPs1 $machine -Script 'Uninstall.ps1'
        $run.ExitCode | Should -Be 0 -Because "$($run.Out)$($run.Err)"
        $run.Choco.Count | Should -Be 1
        $run.Choco[0].args | Should -Be @('uninstall', 'Acme.Tool', '-y')
        $run.Out | Should -Match 'Chocolatey uninstall of Acme.Tool successful\.'
        [IO.Directory]::Exists([IO.Path]::Combine($machine.Drive, 'ProgramData', 'chocolatey', 'lib', 'Acme.Tool')) | Should -BeFalse
    }

    It 'succeeds without uninstalling when <What>' -ForEach @(
        @{ What = 'the package is not installed'; Present = $true }
        @{ What = 'Chocolatey is not installed'; Present = $false }
    ) {
        $machine = New-Machine $package -ChocolateyPresent:$Present
        $run = Invoke-InstallPs1 $machine -Script 'Uninstall.ps1'
        $run.ExitCode | Should -Be 0 -Because "$($run.Out)$($run.Err)"
        $run.Choco.Count | Should -Be 0
        $run.Bootstrap.Count | Should -Be 0  # nothing is installed to remove something
        $run.Out | Should -Match 'nothing to uninstall'
    }
}
