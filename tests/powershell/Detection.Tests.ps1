# The detection script a build with -IntuneWin writes beside the .intunewin, run
# as Intune's custom detection rule runs it: a PowerShell session of its own,
# its output and exit code judged (detected: exit 0 and a line on standard
# output). It reads
# Chocolatey's record of the package in the folder the ChocolateyInstall
# variable names, else C:\ProgramData\chocolatey, once it has judged that folder
# through windows-standins.ps1.

BeforeAll {
    Import-Module (Join-Path $PSScriptRoot 'TestKit.psm1') -Force

    $folder = New-TestFolder 'detect'
    $project = New-Project -Path ([IO.Path]::Combine($folder, 'proj')) -Info (New-BuildInfo @{ Version = '1.2' }) -Files @{ 'payload/setup.exe' = 'MZ' }
    $build = Invoke-Build -Project $project -IntuneWin
    $build.ExitCode | Should -Be 0 -Because $build.Err
    $script:detect = $build.Detection
    # And one for a pre-release, whose labels decide among pre-releases.
    $prerelease = New-Project -Path ([IO.Path]::Combine($folder, 'pre')) -Info (New-BuildInfo @{ Version = '2.0-beta.2' }) -Files @{ 'payload/setup.exe' = 'MZ' }
    $build = Invoke-Build -Project $prerelease -IntuneWin
    $build.ExitCode | Should -Be 0 -Because $build.Err
    $script:detectPrerelease = $build.Detection
    $script:standins = Join-Path $PSScriptRoot 'windows-standins.ps1'
    # Chocolatey's folder as only administrators may write it.
    $script:trusted = 'O:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)'

    # Runs the script on a machine whose Chocolatey holds the manifest $Manifest
    # (text) in lib\$Package\$Package.nuspec, or no record when $null. Chocolatey's
    # folder has the owner and rules $Sddl; with -Linked it is a link to the
    # folder that holds the record.
    function Invoke-Detection($Manifest, [switch]$DefaultFolder, [string]$Package = 'Acme.Tool', [string]$Sddl = $script:trusted, [switch]$Linked,
        [string]$Script = $script:detect) {
        $machine = New-TestFolder 'machine'
        $choco = if ($DefaultFolder) { [IO.Path]::Combine($machine, 'C', 'ProgramData', 'chocolatey') } else { [IO.Path]::Combine($machine, 'choco') }
        $holder = if ($Linked) { [IO.Path]::Combine($machine, 'elsewhere') } else { $choco }
        [void][IO.Directory]::CreateDirectory($holder)
        if ($Linked) { [void][IO.Directory]::CreateSymbolicLink($choco, $holder) }
        if ($null -ne $Manifest) { Write-Bytes ([IO.Path]::Combine($holder, 'lib', $Package, "$Package.nuspec")) $Manifest }
        $facts = [IO.Path]::Combine($machine, 'windows-facts.json')
        Set-WindowsFact $facts 'acl' $holder $Sddl
        $vars = @{ ChocolateyInstall = $(if ($DefaultFolder) { $null } else { $choco }); VESKALPKG_WINDOWS_FACTS = $facts }
        # The default folder is on drive C:, which a drive of its own stands in for.
        $drive = if ($DefaultFolder) { [IO.Path]::Combine($machine, 'C') } else { $null }
        Invoke-ScriptSession -Script $Script -Environment $vars -WorkingDirectory $machine -Drive $drive -Prelude $script:standins
    }

    function New-Manifest([string]$Version, [string]$Id = 'Acme.Tool') {
        "<?xml version=`"1.0`" encoding=`"utf-8`"?>`n<package xmlns=`"http://schemas.microsoft.com/packaging/2015/06/nuspec.xsd`"><metadata><id>$Id</id><version>$Version</version></metadata></package>"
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
        @{ What = 'a version of fewer parts, older, is installed'; Version = '1' }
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

    # The order Chocolatey upgrades by: numbers, a release after its
    # pre-releases, labels part by part (numeric before other parts, numbers by
    # value, text without regard to case, a shorter label first).
    It '<Outcome> 2.0.0-beta.2 when <Installed> is installed' -ForEach @(
        @{ Installed = '2.0.0-beta.2'; Outcome = 'detects' }
        @{ Installed = '2.0.0-BETA.2'; Outcome = 'detects' }
        @{ Installed = '2.0-beta.2'; Outcome = 'detects' }
        @{ Installed = '2.0.0-beta.10'; Outcome = 'detects' }
        @{ Installed = '2.0.0-beta.2.1'; Outcome = 'detects' }
        @{ Installed = '2.0.0-beta.x'; Outcome = 'detects' }
        @{ Installed = '2.0.0-beta.2+build.7'; Outcome = 'detects' }
        @{ Installed = '2.0.0-rc.1'; Outcome = 'detects' }
        @{ Installed = '2.0.0'; Outcome = 'detects' }
        @{ Installed = '2.0.1-alpha'; Outcome = 'detects' }
        @{ Installed = '2.0.0-beta.1'; Outcome = 'does not detect' }
        @{ Installed = '2.0.0-beta.02'; Outcome = 'detects' }
        @{ Installed = '2.0.0-beta'; Outcome = 'does not detect' }
        @{ Installed = '2.0.0-alpha.9'; Outcome = 'does not detect' }
        @{ Installed = '2.0.0-Alpha'; Outcome = 'does not detect' }
        @{ Installed = '1.9.9'; Outcome = 'does not detect' }
    ) {
        $run = Invoke-Detection (New-Manifest $Installed) -Script $script:detectPrerelease
        $run.ExitCode | Should -Be 0
        $run.Err | Should -BeNullOrEmpty
        if ($Outcome -eq 'detects') { $run.Out.Trim() | Should -BeExactly "Acme.Tool $Installed is installed" } else { $run.Out | Should -BeNullOrEmpty }
    }

    # Windows keeps ChocolateyInstall per scope: the machine's, which only
    # administrators set, and each account's own, which that account's processes
    # see in place of the machine's. .NET on Linux knows the process scope only,
    # so a stand-in of the scopes (a type answering GetEnvironmentVariable from
    # VESKALPKG_SCOPE_<scope>_<name>) takes [Environment]'s place in a copy of
    # the script. Chocolatey's installer sets the machine's variable
    # (POWERSHELL.md, "Who can write where").
    It 'reads Chocolatey''s folder from the machine''s variable, never the account''s own' {
        if (-not ('ScopedEnvironment' -as [type])) {
            Add-Type -TypeDefinition @'
public static class ScopedEnvironment {
    public static string GetEnvironmentVariable(string name, string target) {
        if (target == "Process") return System.Environment.GetEnvironmentVariable(name);
        return System.Environment.GetEnvironmentVariable("VESKALPKG_SCOPE_" + target + "_" + name);
    }
}
'@
        }
        $text = [IO.File]::ReadAllText($script:detect)
        $call = '[Environment]::GetEnvironmentVariable('
        $text.Contains($call) | Should -BeTrue
        $scoped = Join-Path (New-TestFolder 'scoped') 'detect.ps1'
        [IO.File]::WriteAllText($scoped, $text.Replace($call, '[ScopedEnvironment]::GetEnvironmentVariable('))

        $machine = New-TestFolder 'machine'
        $admins = [IO.Path]::Combine($machine, 'choco')
        $own = [IO.Path]::Combine($machine, 'own')
        Write-Bytes ([IO.Path]::Combine($admins, 'lib', 'Acme.Tool', 'Acme.Tool.nuspec')) (New-Manifest '1.2')
        [void][IO.Directory]::CreateDirectory([IO.Path]::Combine($own, 'lib'))
        $facts = [IO.Path]::Combine($machine, 'windows-facts.json')
        Set-WindowsFact $facts 'acl' $admins $script:trusted
        Set-WindowsFact $facts 'acl' $own $script:trusted
        $vars = @{
            VESKALPKG_SCOPE_Machine_ChocolateyInstall = $admins; VESKALPKG_SCOPE_User_ChocolateyInstall = $own
            ChocolateyInstall = $own; VESKALPKG_WINDOWS_FACTS = $facts
        }
        $run = Invoke-ScriptSession -Script $scoped -Environment $vars -WorkingDirectory $machine -Prelude $script:standins
        $run.ExitCode | Should -Be 0
        $run.Out.Trim() | Should -BeExactly 'Acme.Tool 1.2 is installed'
    }

    # Chocolatey compares ids whole, ignoring letter case.
    It '<Outcome> for a record of <Package>' -ForEach @(
        @{ Package = 'Acme.Tool'; Outcome = 'detects the package' }
        @{ Package = 'acme.tool'; Outcome = 'detects the package' }
        @{ Package = 'acmextool'; Outcome = 'detects nothing' }
    ) {
        $run = Invoke-Detection (New-Manifest '1.2' $Package) -Package $Package
        $run.ExitCode | Should -Be 0
        $run.Err | Should -BeNullOrEmpty
        if ($Outcome -eq 'detects the package') { $run.Out.Trim() | Should -BeExactly 'Acme.Tool 1.2 is installed' } else { $run.Out | Should -BeNullOrEmpty }
    }

    # Anyone who can write Chocolatey's folder can record any version in it.
    It 'detects nothing when Chocolatey''s folder <What>' -ForEach @(
        @{ What = 'belongs to a user'; Sddl = 'O:S-1-5-21-1004336348-1177238915-682003330-1001D:(A;OICI;FA;;;S-1-5-21-1004336348-1177238915-682003330-1001)'; Linked = $false }
        @{ What = 'lets users create files in it'; Sddl = 'O:SYD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;CI;0x116;;;BU)'; Linked = $false }
        @{ What = 'lets users change what it holds'; Sddl = 'O:BAD:(A;OICI;FA;;;SY)(A;OICIIO;0x1301bf;;;AU)'; Linked = $false }
        @{ What = 'is a link'; Sddl = 'O:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)'; Linked = $true }
    ) {
        $run = Invoke-Detection (New-Manifest '999.0') -Sddl $Sddl -Linked:$Linked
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
