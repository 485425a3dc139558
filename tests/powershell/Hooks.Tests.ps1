# The install and before-modify hooks a build generates, run as Chocolatey runs
# them: from the package's tools folder, with the payload beside it, and
# Chocolatey's helpers and the shutdown command replaced by recording stand-ins.

BeforeAll {
    Import-Module (Join-Path $PSScriptRoot 'TestKit.psm1') -Force
    $script:chocolateyHost = Join-Path $PSScriptRoot 'chocolatey-host.ps1'

    # Builds the project and lays the package out as Chocolatey unpacks it:
    # lib/<id>/tools with the hooks and lib/<id>/payload with the payload.
    function New-Package([System.Collections.IDictionary]$Info, [System.Collections.IDictionary]$Files) {
        $folder = New-TestFolder 'hook'
        $project = New-Project -Path ([IO.Path]::Combine($folder, 'proj')) -Info $Info -Files $Files
        $build = Invoke-Build -Project $project
        $build.ExitCode | Should -Be 0 -Because $build.Err
        $package = [IO.Path]::Combine($folder, 'lib', 'acme.tool')
        Copy-Item -LiteralPath ([IO.Path]::Combine($build.Keep, 'tools')) -Destination ([IO.Path]::Combine($package, 'tools')) -Recurse
        Copy-Item -LiteralPath ([IO.Path]::Combine($project, 'payload')) -Destination ([IO.Path]::Combine($package, 'payload')) -Recurse
        [pscustomobject]@{ Folder = $folder; Package = $package; Project = $project }
    }

    # Runs one hook of the package under the Chocolatey host; returns its exit
    # code, output and the stand-ins' trace.
    function Invoke-Hook($Package, [string]$Hook = 'chocolateyInstall.ps1', [hashtable]$Environment = @{}) {
        $config = Get-TestConfig
        $trace = [IO.Path]::Combine($Package.Folder, "trace-$Hook.jsonl")
        $vars = @{ VESKALPKG_TRACE = $trace }
        foreach ($k in $Environment.Keys) { $vars[$k] = $Environment[$k] }
        $hookPath = [IO.Path]::Combine($Package.Package, 'tools', $Hook)
        $run = Invoke-Program -FilePath $config.Pwsh -ArgumentList @('-NoLogo', '-NoProfile', '-NonInteractive', '-File', $script:chocolateyHost, $hookPath) `
            -Environment $vars -WorkingDirectory $Package.Folder
        $entries = if ([IO.File]::Exists($trace)) { @([IO.File]::ReadAllLines($trace) | ForEach-Object { $_ | ConvertFrom-Json }) } else { @() }
        $exit = @($entries | Where-Object command -EQ 'exit')
        if ($exit.Count -ne 1) { throw "the Chocolatey host did not finish: $($run.Err)" }
        [pscustomobject]@{ ExitCode = $exit[0].code; Out = $run.Out; Err = $run.Err; Trace = @($entries | Where-Object command -NE 'exit') }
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
    It 'hands the <Installer> to the install helper with its type and quiet switches' -ForEach @(
        @{ Installer = 'payload/sub/Setup.exe'; FileType = 'exe'; SilentArgs = '/S'; ValidExitCodes = @(0) }
        @{ Installer = 'payload/sub/Setup.MSI'; FileType = 'msi'; SilentArgs = '/qn /norestart'; ValidExitCodes = @(0, 3010, 1641) }
    ) {
        $package = New-Package (New-BuildInfo) @{ $Installer = 'installer'; 'payload/readme.txt' = 'not an installer' }
        $run = Invoke-Hook $package
        $run.ExitCode | Should -Be 0 -Because "$($run.Out)$($run.Err)"
        $calls = @($run.Trace | Where-Object command -EQ 'Install-ChocolateyPackage')
        $calls.Count | Should -Be 1
        $calls[0].packageName | Should -BeExactly 'acme.tool'
        $calls[0].fileType | Should -BeExactly $FileType
        $calls[0].silentArgs | Should -BeExactly $SilentArgs
        $calls[0].file | Should -BeExactly ([IO.Path]::GetFullPath([IO.Path]::Combine([string[]](@($package.Package) + $Installer.Split('/')))))
        $calls[0].fileExists | Should -BeTrue
        $calls[0].useOriginalLocation | Should -BeTrue
        $calls[0].validExitCodes | Should -Be $ValidExitCodes
    }

    It 'succeeds when an .msi asks for a restart (<Code>)' -ForEach @(@{ Code = 3010 }, @{ Code = 1641 }) {
        $package = New-Package (New-BuildInfo) @{ 'payload/setup.msi' = 'msi' }
        $run = Invoke-Hook $package -Environment @{ VESKALPKG_INSTALLER_EXIT = "$Code" }
        $run.Err | Should -BeNullOrEmpty
        $run.ExitCode | Should -Be $Code  # Chocolatey's own code for "installed, restart needed"
    }

    It 'fails when the installer fails' {
        $package = New-Package (New-BuildInfo) @{ 'payload/setup.exe' = 'MZ' }
        $run = Invoke-Hook $package -Environment @{ VESKALPKG_INSTALLER_EXIT = '1603' }
        $run.ExitCode | Should -Be 1603
        $run.Err | Should -Match "Exit code was '1603'"
    }

    It 'fails with its message when the payload holds no installer' {
        $package = New-Package (New-BuildInfo) @{ 'payload/readme.txt' = 'no installer here' }
        $run = Invoke-Hook $package
        $run.ExitCode | Should -Be 1
        $run.Err | Should -Match 'No installer found in '
        @($run.Trace | Where-Object command -EQ 'Install-ChocolateyPackage').Count | Should -Be 0
    }
}

Describe 'Copy mode' {
    It 'copies the payload byte for byte to an install location with spaces, a quote and non-ASCII letters, and nothing else' {
        $folder = New-TestFolder 'dest'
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
        }
        $package = New-Package (New-BuildInfo @{ InstallLocation = $location }) $files
        [void][IO.Directory]::CreateDirectory([IO.Path]::Combine($package.Package, 'payload', 'empty folder'))
        $run = Invoke-Hook $package
        $run.ExitCode | Should -Be 0 -Because "$($run.Out)$($run.Err)"
        Get-TreeListing $location | Should -Be (Get-TreeListing ([IO.Path]::Combine($package.Package, 'payload')))
        # Nothing beside the install location either.
        @(Get-ChildItem -LiteralPath $folder -Recurse -Force -File).Count | Should -Be $files.Count
    }
}

Describe 'Script-only mode and the post-install action' {
    It 'reports the script-only package and calls shutdown for <Action>' -ForEach @(
        @{ Action = 'none'; Shutdown = $null }
        @{ Action = 'logout'; Shutdown = '/l' }
        @{ Action = 'RESTART'; Shutdown = '/r /t 0' }
    ) {
        $package = New-Package (New-BuildInfo @{ PostInstallAction = $Action }) @{}
        $run = Invoke-Hook $package
        $run.ExitCode | Should -Be 0 -Because $run.Err
        $run.Out | Should -Match 'No payload files found – script-only package\.'
        $calls = @($run.Trace | Where-Object command -EQ 'shutdown')
        if ($Shutdown) {
            $calls.Count | Should -Be 1
            $calls[0].args -join ' ' | Should -BeExactly $Shutdown
        } else {
            $calls.Count | Should -Be 0
        }
    }
}

Describe 'Lifecycle scripts' {
    It 'runs each <Kind> script once, in name order, with and without a byte-order mark or a final line feed' -ForEach @(
        @{ Kind = 'post-install'; Prefix = 'postinstall'; Hook = 'chocolateyInstall.ps1' }
        @{ Kind = 'pre-install'; Prefix = 'preinstall'; Hook = 'chocolateyBeforeModify.ps1' }
    ) {
        $bom = [byte[]](0xEF, 0xBB, 0xBF)
        $utf8 = [Text.UTF8Encoding]::new($false)
        $step = { param($name) "[IO.File]::AppendAllText(`$env:VESKALPKG_TRACE, '{`"command`":`"$name`"}' + [char]10)" }
        $files = @{
            "scripts/$Prefix-1.ps1"  = (& $step 'one') + "`n"
            "scripts/$Prefix-2.ps1"  = [byte[]]($bom + $utf8.GetBytes((& $step 'two, after a byte-order mark') + "`r`n"))
            "scripts/$Prefix-3.ps1"  = (& $step 'three, no final line feed')
            "scripts/$Prefix-4.ps1"  = [byte[]]($bom + $utf8.GetBytes((& $step 'four, łódź after a byte-order mark')))
        }
        $package = New-Package (New-BuildInfo) $files
        $run = Invoke-Hook $package -Hook $Hook
        $run.ExitCode | Should -Be 0 -Because "$($run.Out)$($run.Err)"
        @($run.Trace | ForEach-Object command) | Should -Be @('one', 'two, after a byte-order mark', 'three, no final line feed', 'four, łódź after a byte-order mark')
    }
}
