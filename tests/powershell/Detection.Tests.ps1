# The detection script a build with -IntuneWin writes beside the .intunewin, run
# as Intune's custom detection rule runs it: a fresh PowerShell, its output and
# exit code judged (detected: exit 0 and a line on standard output). It reads
# Chocolatey's record of the package in the folder the ChocolateyInstall
# variable names, else C:\ProgramData\chocolatey.

BeforeAll {
    Import-Module (Join-Path $PSScriptRoot 'TestKit.psm1') -Force

    $folder = New-TestFolder 'detect'
    $project = New-Project -Path ([IO.Path]::Combine($folder, 'proj')) -Info (New-BuildInfo @{ Version = '1.2' }) -Files @{ 'payload/setup.exe' = 'MZ' }
    $build = Invoke-Build -Project $project -IntuneWin
    $build.ExitCode | Should -Be 0 -Because $build.Err
    $script:detect = $build.Detection

    # Runs the script on a machine whose Chocolatey holds Acme.Tool's manifest
    # $Manifest (text), or no record of it when $null.
    function Invoke-Detection($Manifest, [switch]$DefaultFolder) {
        $config = Get-TestConfig
        $machine = New-TestFolder 'machine'
        $choco = if ($DefaultFolder) { [IO.Path]::Combine($machine, 'C', 'ProgramData', 'chocolatey') } else { [IO.Path]::Combine($machine, 'choco') }
        if ($null -ne $Manifest) { Write-Bytes ([IO.Path]::Combine($choco, 'lib', 'Acme.Tool', 'Acme.Tool.nuspec')) $Manifest }
        $vars = @{ ChocolateyInstall = $(if ($DefaultFolder) { $null } else { $choco }) }
        $arguments = if ($DefaultFolder) {
            # The default folder is on drive C:, which a drive of its own stands in for.
            $text = "New-PSDrive -Name C -PSProvider FileSystem -Root '$([IO.Path]::Combine($machine, 'C').Replace("'", "''"))' | Out-Null; & '$($script:detect.Replace("'", "''"))'; exit `$LASTEXITCODE"
            @('-NoLogo', '-NoProfile', '-NonInteractive', '-Command', $text)
        } else {
            @('-NoLogo', '-NoProfile', '-NonInteractive', '-File', $script:detect)
        }
        Invoke-Program -FilePath $config.Pwsh -ArgumentList $arguments -Environment $vars -WorkingDirectory $machine
    }

    function New-Manifest([string]$Version) {
        "<?xml version=`"1.0`" encoding=`"utf-8`"?>`n<package xmlns=`"http://schemas.microsoft.com/packaging/2015/06/nuspec.xsd`"><metadata><id>Acme.Tool</id><version>$Version</version></metadata></package>"
    }
}

Describe 'The detection script' {
    It 'detects the package installed at <Installed>' -ForEach @(
        @{ Installed = '1.2' }
        @{ Installed = '1.2.0' }
        @{ Installed = '1.2.0.0' }
        @{ Installed = '01.2' }
        @{ Installed = '1.10' }
        @{ Installed = '2.0.0' }
        @{ Installed = '1.3.0-beta' }
    ) {
        $run = Invoke-Detection (New-Manifest $Installed)
        $run.ExitCode | Should -Be 0
        $run.Out.Trim() | Should -BeExactly "Acme.Tool $Installed is installed"
        $run.Err | Should -BeNullOrEmpty
    }

    It 'detects nothing when <What>' -ForEach @(
        @{ What = 'an older version is installed'; Version = '1.1.9' }
        @{ What = 'a pre-release of this version is installed'; Version = '1.2.0-rc1' }
        @{ What = 'the version is no number'; Version = 'latest' }
        @{ What = 'the package is not installed'; Raw = $null }
        @{ What = 'the record is damaged'; Raw = '<package><metadata><id>Acme.Tool</id><version>1.2' }
        @{ What = 'the record has no version'; Raw = '<package><metadata><id>Acme.Tool</id></metadata></package>' }
        @{ What = 'the record is empty'; Raw = '' }
    ) {
        $manifest = if ($_.ContainsKey('Version')) { New-Manifest $Version } else { $Raw }
        $run = Invoke-Detection $manifest
        $run.ExitCode | Should -Be 0
        $run.Out | Should -BeNullOrEmpty
        $run.Err | Should -BeNullOrEmpty
    }

    It "looks in Chocolatey's default folder when the variable is not set" {
        $run = Invoke-Detection (New-Manifest '1.2.0') -DefaultFolder
        $run.ExitCode | Should -Be 0
        $run.Out.Trim() | Should -BeExactly 'Acme.Tool 1.2.0 is installed'
        (Invoke-Detection $null -DefaultFolder).Out | Should -BeNullOrEmpty
    }
}
