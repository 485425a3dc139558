# The signing command, run as the packager passes it to PowerShell (one
# -Command argument), with the certificate store and Set-AuthenticodeSignature
# replaced by recording stand-ins.

BeforeAll {
    Import-Module (Join-Path $PSScriptRoot 'TestKit.psm1') -Force
    $script:standins = Join-Path $PSScriptRoot 'signing-standins.ps1'
    # A store as a renewal leaves it: before the certificate to use (the newest
    # valid code-signing certificate with its key, 0123ABCD) stand its expired
    # twin, one without its key, one not fit for code signing and one not valid
    # yet; an older valid twin follows.
    $script:store = @(
        'CN=Other|AAAA1111'
        'CN=Acme Code Signing|OLD00001|2019-01-01|2022-01-01'
        'CN=Acme Code Signing|NOKEY001|2025-06-01|2099-01-01|codesign'
        'CN=Acme Code Signing|NOTCS001|2025-06-01|2099-01-01|key'
        'CN=Acme Code Signing|FUTURE01|2098-01-01|2099-01-01'
        'CN=Acme Code Signing|0123ABCD|2024-01-01|2099-01-01'
        'CN=Acme Code Signing|FFFF9999|2023-01-01|2099-01-01'
    ) -join ';'

    # Builds a project that signs, with script names that wildcards and quotes
    # would trip over, and puts the hooks back (the build removes tools) so that
    # the command finds every file it lists. The name with a double quote lies
    # outside payload, whose names must be ones Windows can hold; the command
    # signs the scripts of the whole project.
    function New-SignedBuild([hashtable]$Signing) {
        $folder = New-TestFolder 'sign'
        $info = New-BuildInfo $Signing
        $files = @{
            'payload/setup.exe' = 'MZ'; 'payload/[x].ps1' = '1'; 'payload/a b.ps1' = '2'; "payload/O'Neil.ps1" = '3'
            'extra/q"uote.ps1' = '4'; 'payload/sub/Deep.PS1' = '5'; 'payload/ł ń т.ps1' = '6'; 'payload/not-a-script.txt' = '7'
            'scripts/postinstall.ps1' = "Write-Host 'post'"; 'scripts/preinstall.ps1' = "Write-Host 'pre'"
        }
        $project = New-Project -Path ([IO.Path]::Combine($folder, 'proj')) -Info $info -Files $files
        [void][IO.Directory]::CreateDirectory([IO.Path]::Combine($project, 'payload', 'dir.ps1'))
        $build = Invoke-Build -Project $project
        $build.ExitCode | Should -Be 0 -Because $build.Err
        $build.SigningCommand | Should -Not -BeNullOrEmpty
        Restore-Hooks $build
        $build
    }

    function Restore-Hooks($Build) {
        $tools = [IO.Path]::Combine($Build.Project, 'tools')
        [void][IO.Directory]::CreateDirectory($tools)
        foreach ($hook in 'chocolateyInstall.ps1', 'chocolateyBeforeModify.ps1') {
            $kept = [IO.Path]::Combine($Build.Keep, 'tools', $hook)
            if ([IO.File]::Exists($kept)) { Copy-Item -LiteralPath $kept -Destination $tools }
        }
    }

    function Invoke-SigningCommand($Build, [hashtable]$Environment = @{}) {
        $config = Get-TestConfig
        $trace = [IO.Path]::Combine([IO.Path]::GetDirectoryName($Build.Project), 'sign-trace.jsonl')
        if ([IO.File]::Exists($trace)) { [IO.File]::Delete($trace) }
        $vars = @{ VESKALPKG_CERTS = $script:store; VESKALPKG_SIGN_TRACE = $trace }
        foreach ($k in $Environment.Keys) { $vars[$k] = $Environment[$k] }
        $text = ". '$($script:standins.Replace("'", "''"))'`n" + $Build.SigningCommand
        $run = Invoke-Program -FilePath $config.Pwsh -ArgumentList @('-NoLogo', '-NoProfile', '-NonInteractive', '-Command', $text) `
            -Environment $vars -WorkingDirectory ([IO.Path]::GetDirectoryName($Build.Project))
        $signed = if ([IO.File]::Exists($trace)) { @([IO.File]::ReadAllLines($trace) | ForEach-Object { $_ | ConvertFrom-Json }) } else { @() }
        [pscustomobject]@{ ExitCode = $run.ExitCode; Out = $run.Out; Err = $run.Err; Signed = $signed }
    }

    # Every .ps1 file the package holds or runs (the payload's, the lifecycle
    # scripts and the hooks), found independently of the packager: a script
    # elsewhere in the project is not packed, so not signed.
    function Get-ProjectScripts([string]$Project) {
        @(foreach ($folder in 'payload', 'scripts', 'tools') {
                Get-ChildItem -LiteralPath ([IO.Path]::Combine($Project, $folder)) -Recurse -File -Force -ErrorAction SilentlyContinue |
                    Where-Object { $_.Name.ToLowerInvariant().EndsWith('.ps1') }
            }) | ForEach-Object FullName | Sort-Object -CaseSensitive
    }
}

Describe 'The signing command' {
    It 'signs every script of the project with the certificate found by <What>' -ForEach @(
        @{ What = 'subject, in any letter case'; Signing = @{ SigningCertificate = 'cn=ACME code SIGNING' } }
        @{ What = 'thumbprint'; Signing = @{ SigningThumbprint = 'FFFF9999'; SigningCertificate = 'CN=Other' } }
    ) {
        $build = New-SignedBuild $Signing
        $run = Invoke-SigningCommand $build
        $run.ExitCode | Should -Be 0 -Because $run.Err
        $run.Err | Should -BeNullOrEmpty
        $expected = Get-ProjectScripts $build.Project
        $expected.Count | Should -Be 9
        @($run.Signed | ForEach-Object path | Sort-Object -CaseSensitive) | Should -Be $expected
        # By subject, the newest valid twin; by thumbprint, that certificate.
        $thumbprint = if ($Signing.ContainsKey('SigningThumbprint')) { 'FFFF9999' } else { '0123ABCD' }
        @($run.Signed | Where-Object { $_.thumbprint -ne $thumbprint -or $_.hash -ne 'SHA256' -or $_.timestamp -notmatch '^http://' }) | Should -BeNullOrEmpty
    }

    It 'fails with its message when no certificate fit to sign has the <What>' -ForEach @(
        @{ What = 'subject'; Signing = @{ SigningCertificate = 'CN=Nobody' }; Message = 'Signing cert not found by subject' }
        @{ What = 'thumbprint'; Signing = @{ SigningThumbprint = 'ABCDEF00' }; Message = 'Signing cert not found by thumbprint' }
        @{ What = 'thumbprint of an expired certificate'; Signing = @{ SigningThumbprint = 'OLD00001' }; Message = 'Signing cert not found by thumbprint' }
        @{ What = 'thumbprint of a certificate without its key'; Signing = @{ SigningThumbprint = 'NOKEY001' }; Message = 'Signing cert not found by thumbprint' }
        @{ What = 'subject of a certificate not valid yet'; Signing = @{ SigningCertificate = 'CN=Later' }; Message = 'Signing cert not found by subject'; Store = 'CN=Later|LATER001|2098-01-01|2099-01-01' }
    ) {
        $environment = if ($_.ContainsKey('Store')) { @{ VESKALPKG_CERTS = $Store } } else { @{} }
        $run = Invoke-SigningCommand (New-SignedBuild $Signing) -Environment $environment
        $run.ExitCode | Should -Be 1
        $run.Err | Should -Match $Message
        $run.Signed.Count | Should -Be 0
    }

    # A certificate file (the run's signing fixture, made with openssl) is
    # loaded with the password PowerShell reads from the environment it
    # inherits: the command, a command-line argument, never holds it.
    It 'loads a certificate file with the password from the environment, and fails with its message on a wrong one' {
        $fixture = $env:VESKALPKG_SIGNING_FIXTURE
        $pfx = [IO.Path]::Combine($fixture, 'signer.pfx')
        $password = [IO.File]::ReadAllText([IO.Path]::Combine($fixture, 'password'))
        $folder = New-TestFolder 'pfx'
        $files = @{ 'payload/setup.exe' = 'MZ'; 'payload/a.ps1' = "Write-Host 'a'"; 'scripts/postinstall.ps1' = "Write-Host 'post'" }
        $project = New-Project -Path ([IO.Path]::Combine($folder, 'proj')) -Info (New-BuildInfo @{ SigningCertificate = 'CN=Ignored' }) -Files $files
        $build = Invoke-Build -Project $project -ExtraArguments @('-certificate-file', $pfx) -Environment @{ VESKALPKG_CERTIFICATE_PASSWORD = $password }
        $build.ExitCode | Should -Be 0 -Because $build.Err
        $build.SigningCommand.Contains($password) | Should -BeFalse
        $build.Err.Contains($password) | Should -BeFalse
        Restore-Hooks $build
        $run = Invoke-SigningCommand $build -Environment @{ VESKALPKG_CERTIFICATE_PASSWORD = $password }
        $run.ExitCode | Should -Be 0 -Because $run.Err
        $thumbprint = [Security.Cryptography.X509Certificates.X509Certificate2]::new($pfx, $password).Thumbprint
        $run.Signed.Count | Should -Be 3  # payload/a.ps1, the post-install script and the install hook
        @($run.Signed | Where-Object { $_.thumbprint -ne $thumbprint }) | Should -BeNullOrEmpty
        $wrong = Invoke-SigningCommand $build -Environment @{ VESKALPKG_CERTIFICATE_PASSWORD = 'not the password' }
        $wrong.ExitCode | Should -Be 1
        $wrong.Err | Should -Match 'Signing cert could not be loaded from its file'
        $wrong.Signed.Count | Should -Be 0
    }

    # Windows PowerShell 5.1 can hide a failed time stamp: the signature comes
    # back Valid, only without a time-stamp certificate, and dies with the
    # certificate.
    It 'fails, naming each file, when a signature has no time stamp' {
        $build = New-SignedBuild @{ SigningCertificate = 'CN=Acme Code Signing' }
        $run = Invoke-SigningCommand $build -Environment @{ VESKALPKG_SIGN_NO_TIMESTAMP = 'Deep.PS1' }
        $run.ExitCode | Should -Be 1
        $run.Err | Should -Match ([regex]::Escape("Failed to sign $([IO.Path]::Combine($build.Project, 'payload', 'sub', 'Deep.PS1')): the signature has no time stamp"))
        $run.Err | Should -Not -Match 'a b\.ps1'
    }

    It 'fails, naming each file, when a file could not be signed' {
        $build = New-SignedBuild @{ SigningCertificate = 'CN=Acme Code Signing' }
        $run = Invoke-SigningCommand $build -Environment @{ VESKALPKG_SIGN_FAIL = '*b.ps1' }
        $run.ExitCode | Should -Be 1
        $run.Err | Should -Match ([regex]::Escape([IO.Path]::Combine($build.Project, 'payload', 'a b.ps1')))
        $run.Err | Should -Not -Match ([regex]::Escape([IO.Path]::Combine($build.Project, 'payload', 'sub', 'Deep.PS1')))
        $run.Signed.Count | Should -Be 9  # the others are still signed
    }

    # Windows PowerShell 5.1 digests a script with CRLF line ends: every script
    # the build writes and signs has them, Install.ps1 included, which is signed
    # before the wrap so that it runs where only signed scripts may.
    It 'signs the scripts of the .intunewin and the detection script too, and every script it writes ends its lines with CRLF' {
        $folder = New-TestFolder 'crlf'
        $files = @{ 'payload/setup.exe' = 'MZ'; 'scripts/preinstall.ps1' = "Write-Host 'pre'`r`n"; 'scripts/postinstall.ps1' = "Write-Host 'post'`n" }
        $project = New-Project -Path ([IO.Path]::Combine($folder, 'proj')) -Info (New-BuildInfo @{ SigningCertificate = 'CN=Acme Code Signing'; InstallLocation = 'D:\Łódź' }) -Files $files
        $build = Invoke-Build -Project $project -IntuneWin
        $build.ExitCode | Should -Be 0 -Because $build.Err
        foreach ($script in $build.InstallHook, $build.BeforeModify, $build.InstallPs1) {
            $text = [IO.File]::ReadAllText($script)
            $text | Should -Not -Match '(?<!\r)\n' -Because "$script is signed"
            $text | Should -Match '\r\n'
        }
        # The user's script with bare line feeds is written with CRLF before it
        # is signed, and named; the one that has them already is left alone.
        $post = [IO.Path]::Combine($project, 'scripts', 'postinstall.ps1')
        $build.Err | Should -Match ([regex]::Escape("Writing $post with CRLF line ends"))
        $build.Err | Should -Not -Match 'Writing \S*preinstall\.ps1'
        [IO.File]::ReadAllText($post) | Should -Not -Match '(?<!\r)\n'
        # Then the scripts of the .intunewin, and the detection script beside it.
        $signings = @($build.Log | Where-Object Program -EQ 'powershell')
        $signings.Count | Should -Be 3
        $signed = foreach ($signing in $signings[1..2]) {
            $parsed = Get-ParsedScript $signing.Args[-1]
            $here = $parsed.Ast.FindAll({ param($n) $n -is [System.Management.Automation.Language.StringConstantExpressionAst] -and $n.StringConstantType -eq 'SingleQuotedHereString' }, $true) | Select-Object -First 1
            , @($here.Value.Trim().Split("`n") | ForEach-Object { Split-Path -Leaf $_ })
        }
        $signed[0] | Should -Be @('Install.ps1', 'Uninstall.ps1')
        $signed[1] | Should -Be @('Tool-1.0.0.detect.ps1')
        [IO.File]::ReadAllText($build.Detection) | Should -Not -Match '(?<!\r)\n'
        [IO.File]::ReadAllText($build.UninstallPs1) | Should -Not -Match '(?<!\r)\n'
    }
}
