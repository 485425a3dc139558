# The hooks a build generates, run as Chocolatey runs them: the package built
# from the project is installed and upgraded by the stand-in choco
# (choco-standin.ps1), which unpacks it into its lib folder and runs each hook
# under the Chocolatey host (chocolatey-host.ps1) with recording stand-ins for
# Chocolatey's helpers and the shutdown command; windows-standins.ps1 answers
# what the hooks ask Windows about owners and access rules, from a facts file
# of each test's own.

BeforeAll {
    Import-Module (Join-Path $PSScriptRoot 'TestKit.psm1') -Force
    . (Join-Path $PSScriptRoot 'choco-standin.ps1')

    # Builds the project and puts its package into a feed folder of its own.
    # A copy-mode project is built for a Windows install location; with
    # -CopyTo, the hook copies to that folder of this machine instead.
    function New-Package([System.Collections.IDictionary]$Info, [System.Collections.IDictionary]$Files, [string]$Folder, [string]$CopyTo) {
        if (-not $Folder) { $Folder = New-TestFolder 'hook' }
        if ($CopyTo) { $Info.InstallLocation = 'C:\placeholder' }
        $project = New-Project -Path ([IO.Path]::Combine($Folder, 'proj-' + $Info.Version)) -Info $Info -Files $Files
        $build = Invoke-Build -Project $project
        $build.ExitCode | Should -Be 0 -Because $build.Err
        if ($CopyTo) {
            foreach ($name in 'chocolateyInstall.ps1', 'chocolateyUninstall.ps1') {
                $hook = [IO.Path]::Combine($build.Keep, 'tools', $name)
                $text = [IO.File]::ReadAllText($hook)
                $text.Contains("'C:\placeholder\'") | Should -BeTrue
                [IO.File]::WriteAllText($hook, $text.Replace("'C:\placeholder\'", "'" + $CopyTo.Replace("'", "''") + "'"))
            }
        }
        $feed = [IO.Path]::Combine($Folder, 'feed')
        $nupkg = New-PackageFromBuild $build $feed
        [pscustomobject]@{ Folder = $Folder; Feed = $feed; Nupkg = $nupkg; Project = $project }
    }

    # Runs choco with these arguments against the package's folder: Chocolatey's
    # own folder is a fresh one below it unless given. Returns choco's exit code,
    # output and the trace of everything the stand-ins saw.
    function Invoke-Choco($Package, [string[]]$Arguments, [hashtable]$Environment = @{}) {
        $trace = [IO.Path]::Combine($Package.Folder, 'trace.jsonl')
        if ([IO.File]::Exists($trace)) { [IO.File]::Delete($trace) }
        $saved = @{}
        $vars = @{
            VESKALPKG_TRACE = $trace; ChocolateyInstall = [IO.Path]::Combine($Package.Folder, 'chocolatey')
            ProgramData = [IO.Path]::Combine($Package.Folder, 'ProgramData'); VESKALPKG_WINDOWS_FACTS = Get-FactsFile $Package.Folder
        }
        foreach ($k in $Environment.Keys) { $vars[$k] = $Environment[$k] }
        foreach ($k in $vars.Keys) { $saved[$k] = [Environment]::GetEnvironmentVariable($k); [Environment]::SetEnvironmentVariable($k, $vars[$k]) }
        Push-Location -LiteralPath $Package.Folder
        try {
            $out = choco @Arguments 6>&1 2>&1 3>&1 | Out-String
            $code = $LASTEXITCODE
        } finally {
            Pop-Location
            foreach ($k in $saved.Keys) { [Environment]::SetEnvironmentVariable($k, $saved[$k]) }
        }
        $entries = if ([IO.File]::Exists($trace)) { @([IO.File]::ReadAllLines($trace) | ForEach-Object { $_ | ConvertFrom-Json }) } else { @() }
        [pscustomobject]@{
            ExitCode = $code; Out = $out; Trace = $entries
            Hooks = @($entries | Where-Object command -EQ 'hook-exit')
            Shims = @($entries | Where-Object command -EQ 'shim' | ForEach-Object file)
            Steps = @($entries | Where-Object { $_.command -like 'step *' } | ForEach-Object { $_.command.Substring(5) })
        }
    }

    function Install-Package($Package, [hashtable]$Environment = @{}, [string]$Verb = 'install', [string]$Version = '1.0') {
        Invoke-Choco $Package @($Verb, 'Acme.Tool', '--version', $Version, '--source', $Package.Feed, '-y') $Environment
    }

    # The facts of owners and access rules that windows-standins.ps1 reads for
    # the tests of $Folder, and a way to set and read one.
    function Get-FactsFile([string]$Folder) { [IO.Path]::Combine($Folder, 'windows-facts.json') }
    function Set-AclFact([string]$Folder, [string]$Path, [string]$Sddl) { Set-WindowsFact (Get-FactsFile $Folder) 'acl' $Path $Sddl }
    function Get-AclFact([string]$Folder, [string]$Path) { Get-WindowsFact (Get-FactsFile $Folder) 'acl' $Path }
    $script:user = 'S-1-5-21-1004336348-1177238915-682003330-1001'

    # A lifecycle script that records that it ran, then does $Then.
    function New-StepScript([string]$Name, [string]$Then = '') {
        "[IO.File]::AppendAllText(`$env:VESKALPKG_HOOK_TRACE, '{`"command`":`"step $Name`"}' + [char]10)`n$Then"
    }

    # Every file and folder below $Root as "relative path" or "relative path: SHA-256".
    function Get-TreeListing([string]$Root) {
        $rootFull = [IO.Path]::GetFullPath($Root).TrimEnd([IO.Path]::DirectorySeparatorChar)
        @(Get-ChildItem -LiteralPath $rootFull -Recurse -Force | ForEach-Object {
                $relative = $_.FullName.Substring($rootFull.Length + 1)
                if ($_.PSIsContainer) { "$relative/" } else { "${relative}: $((Get-FileHash -LiteralPath $_.FullName -Algorithm SHA256).Hash)" }
            } | Sort-Object -CaseSensitive)
    }
}

Describe 'Installer mode' {
    It 'hands the <Installer> to the install helper with its type, quiet switches and restart codes' -ForEach @(
        @{ Installer = 'payload/sub/Setup.exe'; FileType = 'exe'; SilentArgs = '/S' }
        @{ Installer = 'payload/sub/Setup.MSI'; FileType = 'msi'; SilentArgs = '/qn /norestart' }
    ) {
        $package = New-Package (New-BuildInfo) @{ $Installer = 'installer'; 'payload/readme.txt' = 'not an installer' }
        $run = Install-Package $package
        $run.ExitCode | Should -Be 0 -Because $run.Out
        $calls = @($run.Trace | Where-Object command -EQ 'Install-ChocolateyPackage')
        $calls.Count | Should -Be 1
        $calls[0].packageName | Should -BeExactly 'Acme.Tool'
        $calls[0].fileType | Should -BeExactly $FileType
        $calls[0].silentArgs | Should -BeExactly $SilentArgs
        $lib = [IO.Path]::Combine($package.Folder, 'chocolatey', 'lib', 'Acme.Tool')
        $calls[0].file | Should -BeExactly ([IO.Path]::GetFullPath([IO.Path]::Combine([string[]](@($lib) + $Installer.Split('/')))))
        $calls[0].fileExists | Should -BeTrue
        $calls[0].useOriginalLocation | Should -BeTrue
        $calls[0].validExitCodes | Should -Be @(0, 3010, 1641)
    }

    It 'passes the silent arguments of the project instead' {
        $package = New-Package (New-BuildInfo @{ SilentArgs = "/VERYSILENT /DIR='C:\Program Files\x'" }) @{ 'payload/setup.exe' = 'MZ' }
        $run = Install-Package $package
        $run.ExitCode | Should -Be 0 -Because $run.Out
        @($run.Trace | Where-Object command -EQ 'Install-ChocolateyPackage')[0].silentArgs | Should -BeExactly "/VERYSILENT /DIR='C:\Program Files\x'"
    }

    # "Installed, restart needed" must not cut the install short: the
    # post-install scripts and the action still run, and choco reports the code.
    It 'runs the post-install scripts and the action after an <Installer> that exits <Code>' -ForEach @(
        @{ Installer = 'setup.exe'; Code = 3010 }
        @{ Installer = 'setup.exe'; Code = 1641 }
        @{ Installer = 'setup.msi'; Code = 3010 }
    ) {
        $files = @{ "payload/$Installer" = 'MZ'; 'scripts/postinstall.ps1' = (New-StepScript 'post') }
        $package = New-Package (New-BuildInfo @{ PostInstallAction = 'logout' }) $files
        $run = Install-Package $package -Environment @{ VESKALPKG_INSTALLER_EXIT = "$Code" }
        $run.ExitCode | Should -Be $Code -Because $run.Out
        $run.Steps | Should -Be @('post')
        @($run.Trace | Where-Object command -EQ 'shutdown').Count | Should -Be 1
    }

    It 'fails with the installer''s code and runs nothing after it when the installer fails' {
        $files = @{ 'payload/setup.exe' = 'MZ'; 'scripts/postinstall.ps1' = (New-StepScript 'post') }
        $package = New-Package (New-BuildInfo @{ PostInstallAction = 'logout' }) $files
        $run = Install-Package $package -Environment @{ VESKALPKG_INSTALLER_EXIT = '1603' }
        $run.ExitCode | Should -Be 1603
        $run.Out | Should -Match "Exit code was '1603'"
        $run.Steps | Should -BeNullOrEmpty
        @($run.Trace | Where-Object command -EQ 'shutdown').Count | Should -Be 0
    }

    It 'leaves no program of the payload on PATH' {
        $package = New-Package (New-BuildInfo @{ Installer = 'setup.exe' }) @{ 'payload/setup.exe' = 'MZ'; 'payload/tools/helper.EXE' = 'MZ'; 'payload/bin/run.exe' = 'MZ' }
        $run = Install-Package $package
        $run.ExitCode | Should -Be 0 -Because $run.Out
        $run.Shims | Should -BeNullOrEmpty
    }
}

Describe 'Copy mode' {
    It 'copies the payload byte for byte to an install location with spaces, a quote and non-ASCII letters, and nothing else' {
        $folder = New-TestFolder 'copy'
        $location = [IO.Path]::Combine($folder, "Program Files", "O'Neil łódź т", 'App')
        $binary = [byte[]](0..255)
        $files = [ordered]@{
            'payload/top.txt'                 = "top`n"
            'payload/a b/c d.txt'             = 'spaces'
            'payload/[x]/y].txt'              = 'brackets'
            'payload/back`tick.txt'           = 'backtick'
            "payload/O'Neil.txt"              = 'quote'
            'payload/łódź/тест.bin'           = $binary
            'payload/1/2/3/4/deep.txt'        = 'deep'
            'payload/x'                       = 'a one-letter name'
            'payload/.hidden'                 = 'a dot-file, hidden on Linux'
            'payload/bin/tool.exe'            = 'MZ'
        }
        $package = New-Package (New-BuildInfo) $files -Folder $folder -CopyTo $location
        $run = Install-Package $package
        $run.ExitCode | Should -Be 0 -Because $run.Out
        $lib = [IO.Path]::Combine($folder, 'chocolatey', 'lib', 'Acme.Tool')
        Get-TreeListing $location | Should -Be (Get-TreeListing ([IO.Path]::Combine($package.Project, 'payload')))
        # The copy holds no .ignore marks; the package folder does, beside each program.
        [IO.File]::Exists([IO.Path]::Combine($lib, 'payload', 'bin', 'tool.exe.ignore')) | Should -BeTrue
        @(Get-ChildItem -LiteralPath ([IO.Path]::Combine($folder, 'Program Files')) -Recurse -Force -File).Count | Should -Be $files.Count
        # The record names each folder the install made and each file it copied,
        # with its size and SHA-256, in a folder only administrators may write.
        $payload = [IO.Path]::Combine($package.Project, 'payload')
        $made = @($location, [IO.Path]::GetDirectoryName($location), [IO.Path]::Combine($folder, 'Program Files')) | ForEach-Object { "folder`t$_" }
        $copied = Get-ChildItem -LiteralPath $payload -Recurse -Force | ForEach-Object {
            $dest = $location + $_.FullName.Substring($payload.Length)
            if ($_.PSIsContainer) { "folder`t$dest" } else { "file`t$($_.Length)`t$((Get-FileHash -LiteralPath $_.FullName -Algorithm SHA256).Hash)`t$dest" }
        }
        $records = [IO.Path]::Combine($folder, 'ProgramData', 'veskalpkg')
        $record = [IO.Path]::Combine($records, 'Acme.Tool.files')
        @([IO.File]::ReadAllLines($record) | Sort-Object -CaseSensitive) | Should -Be @(@($made) + @($copied) | Sort-Object -CaseSensitive)
        Get-AclFact $folder $records | Should -BeExactly 'O:S-1-5-32-544D:P(A;OICI;0x1f01ff;;;S-1-5-18)(A;OICI;0x1f01ff;;;S-1-5-32-544)(A;OICI;0x1200a9;;;S-1-5-32-545)'
        Get-AclFact $folder $record | Should -Match '^O:S-1-5-32-544D:'
    }

    # Whoever can write the record chooses what the uninstall, run as SYSTEM,
    # removes: a record the install cannot trust stops it before it copies.
    It 'refuses the record <What>, naming it, and copies nothing' -ForEach @(
        @{ What = 'folder a user made'; Planted = 'folder'; Sddl = 'O:S-1-5-21-1004336348-1177238915-682003330-1001D:(A;OICI;FA;;;S-1-5-21-1004336348-1177238915-682003330-1001)'; Problem = 'its owner is S-1-5-21-1004336348-1177238915-682003330-1001' }
        @{ What = 'folder that lets users create files in it'; Planted = 'folder'; Sddl = 'O:SYD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;CI;0x116;;;BU)'; Problem = 'S-1-5-32-545 may write to it' }
        @{ What = 'folder that is a link'; Planted = 'link'; Sddl = 'O:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)'; Problem = 'it is a link' }
        @{ What = 'a user slipped into the folder'; Planted = 'record'; Sddl = 'O:S-1-5-21-1004336348-1177238915-682003330-1001D:(A;;FA;;;S-1-5-21-1004336348-1177238915-682003330-1001)'; Problem = 'its owner is S-1-5-21-1004336348-1177238915-682003330-1001' }
        @{ What = 'that is a link'; Planted = 'record link'; Sddl = 'O:BAD:(A;;FA;;;SY)(A;;FA;;;BA)'; Problem = 'it is a link' }
    ) {
        $folder = New-TestFolder 'planted'
        $location = [IO.Path]::Combine($folder, 'App')
        $records = [IO.Path]::Combine($folder, 'ProgramData', 'veskalpkg')
        $record = [IO.Path]::Combine($records, 'Acme.Tool.files')
        # Where the planted record's lines are: through the link of the folder or
        # the record itself, or in place.
        $holder = if ($Planted -like '*link') { [IO.Path]::Combine($folder, 'elsewhere') } else { $records }
        $victim = [IO.Path]::Combine($folder, 'precious.txt')
        Write-Bytes $victim 'precious'
        $line = "file`t8`t$((Get-FileHash -LiteralPath $victim -Algorithm SHA256).Hash)`t$victim"
        Write-Bytes ([IO.Path]::Combine($holder, 'Acme.Tool.files')) $line
        [void][IO.Directory]::CreateDirectory($(if ($Planted -eq 'link') { [IO.Path]::GetDirectoryName($records) } else { $records }))
        switch ($Planted) {
            'link' { [void][IO.Directory]::CreateSymbolicLink($records, $holder) }
            'record link' { [void][IO.File]::CreateSymbolicLink($record, [IO.Path]::Combine($holder, 'Acme.Tool.files')) }
        }
        if ($Planted -like 'record*') {
            Set-AclFact $folder $records 'O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)'
            Set-AclFact $folder $record $Sddl
        } else {
            Set-AclFact $folder $holder $Sddl
        }
        $named = if ($Planted -like 'record*') { "install record $record" } else { "folder of install records $records" }
        $package = New-Package (New-BuildInfo) @{ 'payload/a.txt' = 'a' } -Folder $folder -CopyTo $location
        $run = Install-Package $package
        $run.ExitCode | Should -Be -1 -Because $run.Out
        $run.Out | Should -Match ([regex]::Escape("The $named cannot be trusted: $Problem. Only SYSTEM and Administrators may own it and write to it."))
        [IO.Directory]::Exists($location) | Should -BeFalse
        [IO.File]::ReadAllText([IO.Path]::Combine($holder, 'Acme.Tool.files')) | Should -BeExactly $line
        [IO.File]::ReadAllText($victim) | Should -BeExactly 'precious'
    }

    # A link in the install location leads anywhere: nothing is written through one.
    It 'stops at <What> and writes nothing through it' -ForEach @(
        @{ What = 'a folder of the payload that stands there as a link'; Link = 'sub'; Target = 'folder' }
        @{ What = 'a file of the payload that stands there as a link'; Link = 'a.txt'; Target = 'file' }
        @{ What = 'an install location that is a link'; Link = ''; Target = 'folder' }
    ) {
        $folder = New-TestFolder 'links'
        $location = [IO.Path]::Combine($folder, 'App')
        $outside = [IO.Path]::Combine($folder, 'outside')
        [void][IO.Directory]::CreateDirectory($location)
        $at = if ($Link) { [IO.Path]::Combine($location, $Link) } else { $location }
        if ($Target -eq 'folder') {
            [void][IO.Directory]::CreateDirectory($outside)
            if (-not $Link) { [IO.Directory]::Delete($location) }
            [void][IO.Directory]::CreateSymbolicLink($at, $outside)
        } else {
            Write-Bytes $outside 'precious'
            [void][IO.File]::CreateSymbolicLink($at, $outside)
        }
        $package = New-Package (New-BuildInfo) @{ 'payload/a.txt' = 'a'; 'payload/sub/b.txt' = 'b' } -Folder $folder -CopyTo $location
        $run = Install-Package $package
        $run.ExitCode | Should -Be -1 -Because $run.Out
        $run.Out | Should -Match ([regex]::Escape("$at is a link: the install writes nothing through it."))
        if ($Target -eq 'folder') { @(Get-ChildItem -LiteralPath $outside -Force).Count | Should -Be 0 } else { [IO.File]::ReadAllText($outside) | Should -BeExactly 'precious' }
    }

    It 'leaves no program of the payload on PATH' {
        $folder = New-TestFolder 'copy'
        $package = New-Package (New-BuildInfo) @{ 'payload/bin/tool.exe' = 'MZ'; 'payload/readme.txt' = 'x' } -Folder $folder -CopyTo ([IO.Path]::Combine($folder, 'App'))
        $run = Install-Package $package
        $run.ExitCode | Should -Be 0 -Because $run.Out
        $run.Shims | Should -BeNullOrEmpty
    }
}

Describe 'The post-install action' {
    It 'reports the script-only package and then <Does> for <Action>' -ForEach @(
        @{ Action = 'none'; Does = 'nothing'; Shutdown = $null; Code = 0 }
        @{ Action = 'logout'; Does = 'logs off'; Shutdown = '/l'; Code = 0 }
        @{ Action = 'RESTART'; Does = 'asks for a restart through the exit code'; Shutdown = $null; Code = 1641 }
    ) {
        $files = @{ 'scripts/postinstall-1.ps1' = (New-StepScript 'one'); 'scripts/postinstall-2.ps1' = (New-StepScript 'two') }
        $package = New-Package (New-BuildInfo @{ PostInstallAction = $Action }) $files
        $run = Install-Package $package
        $run.ExitCode | Should -Be $Code -Because $run.Out
        $run.Out | Should -Match 'No payload files found – script-only package\.'
        # Chocolatey never restarts the machine: the action comes after every
        # script, and a restart is the caller's, through the exit code.
        $hookEvents = @($run.Trace | Where-Object { $_.command -like 'step *' -or $_.command -eq 'shutdown' } | ForEach-Object command)
        if ($Shutdown) {
            $hookEvents | Should -Be @('step one', 'step two', 'shutdown')
            @($run.Trace | Where-Object command -EQ 'shutdown')[0].args -join ' ' | Should -BeExactly $Shutdown
        } else {
            $hookEvents | Should -Be @('step one', 'step two')
        }
    }
}

Describe 'Lifecycle scripts' {
    It 'runs each <Kind> script once, in name order, as it was saved' -ForEach @(
        @{ Kind = 'post-install'; Prefix = 'postinstall'; Upgrade = $false }
        @{ Kind = 'pre-install'; Prefix = 'preinstall'; Upgrade = $true }
    ) {
        $bom = [byte[]](0xEF, 0xBB, 0xBF)
        $utf8 = [Text.UTF8Encoding]::new($false)
        $files = @{
            "scripts/$Prefix-1.ps1" = (New-StepScript 'one') + "`n"
            "scripts/$Prefix-2.ps1" = [byte[]]($bom + $utf8.GetBytes((New-StepScript 'two, after a byte-order mark') + "`r`n"))
            "scripts/$Prefix-3.ps1" = (New-StepScript 'three, no final line feed')
            "scripts/$Prefix-4.ps1" = [byte[]]($bom + $utf8.GetBytes((New-StepScript 'four, łódź after a byte-order mark')))
            "scripts/$Prefix-5.ps1" = "using namespace System.Text`n[CmdletBinding()]`nparam([string]`$Greeting = 'five')`n" +
                "[IO.File]::AppendAllText(`$env:VESKALPKG_HOOK_TRACE, '{`"command`":`"step ' + `$Greeting + ', with a param block`"}' + [char]10)`nexit 0`n"
            "scripts/$Prefix-6.ps1" = (New-StepScript 'six, after an exit 0')
        }
        $package = New-Package (New-BuildInfo) $files
        $run = Install-Package $package
        if ($Upgrade) {
            # Pre-install scripts run before an upgrade, from the installed version.
            $run.Steps | Should -BeNullOrEmpty
            # (A package must hold something to do: a post-install script that does nothing.)
            $v2 = New-Package (New-BuildInfo @{ Version = '2.0' }) @{ 'scripts/postinstall.ps1' = '# nothing to do' } -Folder $package.Folder
            $run = Install-Package $v2 -Verb upgrade -Version '2.0'
        }
        $run.ExitCode | Should -Be 0 -Because $run.Out
        $run.Steps | Should -Be @('one', 'two, after a byte-order mark', 'three, no final line feed', 'four, łódź after a byte-order mark', 'five, with a param block', 'six, after an exit 0')
    }

    # A program's exit code is $LASTEXITCODE, not the script's: only "exit N"
    # ends a script with N.
    It 'lets the install succeed when a post-install script runs a program that exits 3 and then ends normally' {
        $files = @{
            'scripts/postinstall-1.ps1' = "& sh -c 'exit 3'`n" + (New-StepScript 'one, after a program that exited 3')
            'scripts/postinstall-2.ps1' = (New-StepScript 'two')
        }
        $run = Install-Package (New-Package (New-BuildInfo) $files)
        $run.ExitCode | Should -Be 0 -Because $run.Out
        $run.Steps | Should -Be @('one, after a program that exited 3', 'two')
    }

    It 'stops the install, naming the post-install script, when it <Fails>' -ForEach @(
        @{ Fails = 'ends with exit 3'; Body = 'exit 3'; Message = 'Post-install script postinstall-2.ps1 exited with 3' }
        @{ Fails = 'throws'; Body = 'throw "no disk"'; Message = 'Post-install script postinstall-2.ps1 failed: no disk' }
        @{ Fails = 'writes an error'; Body = 'Write-Error "no network"'; Message = 'Post-install script postinstall-2.ps1 failed: no network' }
        @{ Fails = 'does not parse'; Body = 'if ('; Message = 'Post-install script postinstall-2.ps1 failed: ' }
    ) {
        $files = @{
            'scripts/postinstall-1.ps1' = (New-StepScript 'one')
            'scripts/postinstall-2.ps1' = (New-StepScript 'two') + "`n$Body`n"
            'scripts/postinstall-3.ps1' = (New-StepScript 'three')
        }
        $package = New-Package (New-BuildInfo @{ PostInstallAction = 'logout' }) $files
        $run = Install-Package $package
        $run.ExitCode | Should -Be -1 -Because $run.Out  # a hook that threw before any code was set
        $run.Out | Should -Match ([regex]::Escape($Message))
        @($run.Steps | Where-Object { $_ -ne 'two' }) | Should -Be @('one')
        @($run.Trace | Where-Object command -EQ 'shutdown').Count | Should -Be 0
    }
}

Describe 'Upgrades' {
    It 'runs the installed version''s before-modify hook, then the new install hook, and a failing pre-install script only warns' {
        $v1Files = @{
            'payload/setup.exe'          = 'MZ'
            'scripts/preinstall-1.ps1'   = (New-StepScript 'v1 pre one') + "`nthrow 'stop the service first'"
            'scripts/preinstall-2.ps1'   = (New-StepScript 'v1 pre two') + "`nexit 5"
            'scripts/preinstall-3.ps1'   = (New-StepScript 'v1 pre three') + "`n[int]::Parse('x')"
            'scripts/postinstall.ps1'    = (New-StepScript 'v1 post')
        }
        $v1 = New-Package (New-BuildInfo) $v1Files
        $first = Install-Package $v1
        $first.ExitCode | Should -Be 0 -Because $first.Out
        # No before-modify hook on a first install.
        @($first.Hooks | ForEach-Object { "$($_.hook) $($_.version)" }) | Should -Be @('chocolateyInstall.ps1 1.0.0')
        $first.Steps | Should -Be @('v1 post')

        $v2Files = @{ 'payload/setup.exe' = 'MZ'; 'scripts/preinstall-1.ps1' = (New-StepScript 'v2 pre'); 'scripts/postinstall.ps1' = (New-StepScript 'v2 post') }
        $v2 = New-Package (New-BuildInfo @{ Version = '2.0' }) $v2Files -Folder $v1.Folder
        $upgrade = Install-Package $v2 -Verb upgrade -Version '2.0'
        # A finished upgrade is reported as one: Intune must not retry it.
        $upgrade.ExitCode | Should -Be 0 -Because $upgrade.Out
        @($upgrade.Hooks | ForEach-Object { "$($_.hook) $($_.version) $($_.code)" }) | Should -Be @('chocolateyBeforeModify.ps1 1.0.0 0', 'chocolateyInstall.ps1 2.0.0 0')
        $upgrade.Steps | Should -Be @('v1 pre one', 'v1 pre two', 'v1 pre three', 'v2 post')
        $upgrade.Out | Should -Match 'Pre-install script preinstall-1\.ps1 failed: stop the service first'
        $upgrade.Out | Should -Match 'Pre-install script preinstall-2\.ps1 exited with 5'
        $upgrade.Out | Should -Match 'Pre-install script preinstall-3\.ps1 failed: '
    }
}

Describe 'Uninstall' {
    # What Chocolatey's uninstall of a copy-mode package leaves in the install
    # location: what was there before, and what a user added since.
    It 'removes what the installs copied and the folders they created, and nothing else' {
        $folder = New-TestFolder 'uninstall'
        $parent = [IO.Path]::Combine($folder, 'Program Files')
        $location = [IO.Path]::Combine($parent, 'Acme', 'Tool')
        # Before: the parent folder exists with a file of its own, and so does one
        # folder the payload also has, with a user's file in it.
        Write-Bytes ([IO.Path]::Combine($parent, 'other.txt')) 'not ours'
        Write-Bytes ([IO.Path]::Combine($location, 'config', 'user.ini')) 'the user''s'
        $before = Get-TreeListing $parent

        $v1 = @{ 'payload/app.exe' = 'MZ1'; 'payload/old-only.txt' = 'gone in 2.0'; 'payload/config/app.ini' = 'x'; 'payload/lib/a/b.dll' = 'dll' }
        $package = New-Package (New-BuildInfo) $v1 -Folder $folder -CopyTo $location
        (Install-Package $package).ExitCode | Should -Be 0
        $v2 = @{ 'payload/app.exe' = 'MZ2'; 'payload/config/app.ini' = 'y'; 'payload/new/c.txt' = 'new' }
        $upgraded = New-Package (New-BuildInfo @{ Version = '2.0' }) $v2 -Folder $folder -CopyTo $location
        (Install-Package $upgraded -Verb upgrade -Version '2.0').ExitCode | Should -Be 0
        [IO.File]::Exists([IO.Path]::Combine($location, 'new', 'c.txt')) | Should -BeTrue
        # A file the user added in a folder the install created stays, with it.
        Write-Bytes ([IO.Path]::Combine($location, 'lib', 'mine.txt')) 'added later'

        $run = Invoke-Choco $upgraded @('uninstall', 'Acme.Tool', '-y')
        $run.ExitCode | Should -Be 0 -Because $run.Out
        @($run.Hooks | ForEach-Object { "$($_.hook) $($_.version)" }) | Should -Be @('chocolateyUninstall.ps1 2.0.0')
        $mine = (Get-FileHash -LiteralPath ([IO.Path]::Combine($location, 'lib', 'mine.txt'))).Hash
        $expected = @($before + 'Acme/Tool/lib/' + "Acme/Tool/lib/mine.txt: $mine" | Sort-Object -CaseSensitive)
        Get-TreeListing $parent | Should -Be $expected
        # Nothing of the record is left behind either.
        [IO.Directory]::Exists([IO.Path]::Combine($folder, 'ProgramData', 'veskalpkg')) | Should -BeFalse
        [IO.Directory]::Exists([IO.Path]::Combine($folder, 'chocolatey', 'lib', 'Acme.Tool')) | Should -BeFalse
    }

    It 'leaves the install location as it was before when nothing was added' {
        $folder = New-TestFolder 'uninstall'
        $location = [IO.Path]::Combine($folder, 'Apps', 'Tool')
        $package = New-Package (New-BuildInfo) @{ 'payload/a.txt' = 'a'; 'payload/sub/b.txt' = 'b' } -Folder $folder -CopyTo $location
        (Install-Package $package).ExitCode | Should -Be 0
        (Invoke-Choco $package @('uninstall', 'Acme.Tool', '-y')).ExitCode | Should -Be 0
        [IO.Directory]::Exists([IO.Path]::Combine($folder, 'Apps')) | Should -BeFalse
    }

    # The record holds what was copied; by the time of the uninstall another
    # package or a user may have put something else in its place.
    It 'keeps what is no longer what the install copied, what lies outside the install location or through a link, and what its record does not describe, with a warning each' {
        $folder = New-TestFolder 'uninstall'
        $location = [IO.Path]::Combine($folder, 'App')
        $files = [ordered]@{ 'payload/replaced.txt' = 'ours'; 'payload/sub/b.txt' = 'b'; 'payload/linked.txt' = 'c'; 'payload/kept-as-is.txt' = 'd'; 'payload/older.txt' = 'e' }
        $package = New-Package (New-BuildInfo) $files -Folder $folder -CopyTo $location
        (Install-Package $package).ExitCode | Should -Be 0
        $at = { param($name) [IO.Path]::Combine($location, $name) }
        $elsewhere = [IO.Path]::Combine($folder, 'elsewhere')
        # Another package's file in place of ours.
        Write-Bytes (& $at 'replaced.txt') 'theirs'
        # A folder turned into a link to one holding a file of the same bytes.
        [IO.Directory]::Delete((& $at 'sub'), $true)
        Write-Bytes ([IO.Path]::Combine($elsewhere, 'sub', 'b.txt')) 'b'
        [void][IO.Directory]::CreateSymbolicLink((& $at 'sub'), [IO.Path]::Combine($elsewhere, 'sub'))
        # A file turned into a link to one of the same bytes.
        Write-Bytes ([IO.Path]::Combine($elsewhere, 'c.txt')) 'c'
        [IO.File]::Delete((& $at 'linked.txt'))
        [void][IO.File]::CreateSymbolicLink((& $at 'linked.txt'), [IO.Path]::Combine($elsewhere, 'c.txt'))
        # A record line for a file outside the install location, of its size and digest.
        $outside = [IO.Path]::Combine($elsewhere, 'outside.txt')
        Write-Bytes $outside 'outside'
        $record = [IO.Path]::Combine($folder, 'ProgramData', 'veskalpkg', 'Acme.Tool.files')
        [IO.File]::AppendAllText($record, "file`t7`t$((Get-FileHash -LiteralPath $outside -Algorithm SHA256).Hash)`t$outside`n")
        # A line as records had it before they held sizes and digests.
        $older = & $at 'older.txt'
        [IO.File]::WriteAllLines($record, [string[]]@([IO.File]::ReadAllLines($record) | ForEach-Object { if ($_.EndsWith("`t$older")) { "file`t$older" } else { $_ } }))
        $before = Get-TreeListing $elsewhere

        $run = Invoke-Choco $package @('uninstall', 'Acme.Tool', '-y')
        $run.ExitCode | Should -Be 0 -Because $run.Out
        $run.Out | Should -Match ([regex]::Escape("$(& $at 'replaced.txt') is kept: it is no longer the file this package installed."))
        $run.Out | Should -Match ([regex]::Escape("$(& $at 'sub/b.txt') is kept: $(& $at 'sub') is a link."))
        $run.Out | Should -Match ([regex]::Escape("$(& $at 'linked.txt') is kept: $(& $at 'linked.txt') is a link."))
        $run.Out | Should -Match ([regex]::Escape("$outside is kept: it lies outside the install location $location."))
        $run.Out | Should -Match ([regex]::Escape("$older is kept: its record holds no size and SHA-256 of it."))
        [IO.File]::ReadAllText($older) | Should -BeExactly 'e'
        Get-TreeListing $elsewhere | Should -Be $before
        [IO.File]::ReadAllText((& $at 'replaced.txt')) | Should -BeExactly 'theirs'
        [IO.File]::Exists((& $at 'kept-as-is.txt')) | Should -BeFalse
        [IO.File]::Exists($record) | Should -BeFalse
    }

    It 'removes nothing when the folder of records has come to let users write' {
        $folder = New-TestFolder 'uninstall'
        $location = [IO.Path]::Combine($folder, 'App')
        $package = New-Package (New-BuildInfo) @{ 'payload/a.txt' = 'a' } -Folder $folder -CopyTo $location
        (Install-Package $package).ExitCode | Should -Be 0
        $records = [IO.Path]::Combine($folder, 'ProgramData', 'veskalpkg')
        Set-AclFact $folder $records 'O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;AU)'
        $run = Invoke-Choco $package @('uninstall', 'Acme.Tool', '-y')
        $run.ExitCode | Should -Not -Be 0
        $run.Out | Should -Match ([regex]::Escape("The folder of install records $records cannot be trusted: S-1-5-11 may write to it."))
        [IO.File]::Exists([IO.Path]::Combine($location, 'a.txt')) | Should -BeTrue
    }

    It 'leaves an installer-mode package to Chocolatey''s own uninstall' {
        $package = New-Package (New-BuildInfo) @{ 'payload/setup.exe' = 'MZ' }
        (Install-Package $package).ExitCode | Should -Be 0
        $run = Invoke-Choco $package @('uninstall', 'Acme.Tool', '-y')
        $run.ExitCode | Should -Be 0 -Because $run.Out
        $run.Hooks | Should -BeNullOrEmpty
        @($run.Trace | Where-Object command -EQ 'auto-uninstall').Count | Should -Be 1
    }
}
