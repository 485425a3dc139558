# The signing command, run as the packager passes it to PowerShell (one
# -Command argument), with the certificate store and Set-AuthenticodeSignature
# replaced by recording stand-ins.

BeforeAll {
    Import-Module (Join-Path $PSScriptRoot 'TestKit.psm1') -Force
    $script:standins = Join-Path $PSScriptRoot 'signing-standins.ps1'
    $script:store = 'CN=Other|AAAA1111;CN=Acme Code Signing|0123ABCD;CN=Acme Code Signing|FFFF9999'

    # Builds a project that signs, with script names that wildcards and quotes
    # would trip over, and puts tools back (the build removes it) so that the
    # command finds every file it lists. The name with a double quote lies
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
        Copy-Item -LiteralPath ([IO.Path]::Combine($build.Keep, 'tools')) -Destination ([IO.Path]::Combine($project, 'tools')) -Recurse
        $build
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

    # Every .ps1 file of the project, found independently of the packager.
    function Get-ProjectScripts([string]$Project) {
        @(Get-ChildItem -LiteralPath $Project -Recurse -File -Force | Where-Object { $_.Name.ToLowerInvariant().EndsWith('.ps1') } |
                ForEach-Object FullName | Sort-Object -CaseSensitive)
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
        $expected.Count | Should -Be 10
        @($run.Signed | ForEach-Object path | Sort-Object -CaseSensitive) | Should -Be $expected
        $thumbprint = if ($Signing.ContainsKey('SigningThumbprint')) { 'FFFF9999' } else { '0123ABCD' }
        @($run.Signed | Where-Object { $_.thumbprint -ne $thumbprint -or $_.hash -ne 'SHA256' -or $_.timestamp -notmatch '^http://' }) | Should -BeNullOrEmpty
    }

    It 'fails with its message when no certificate has the <What>' -ForEach @(
        @{ What = 'subject'; Signing = @{ SigningCertificate = 'CN=Nobody' }; Message = 'Signing cert not found by subject' }
        @{ What = 'thumbprint'; Signing = @{ SigningThumbprint = 'ABCDEF00' }; Message = 'Signing cert not found by thumbprint' }
    ) {
        $run = Invoke-SigningCommand (New-SignedBuild $Signing)
        $run.ExitCode | Should -Be 1
        $run.Err | Should -Match $Message
        $run.Signed.Count | Should -Be 0
    }

    It 'fails, naming each file, when a file could not be signed' {
        $build = New-SignedBuild @{ SigningCertificate = 'CN=Acme Code Signing' }
        $run = Invoke-SigningCommand $build -Environment @{ VESKALPKG_SIGN_FAIL = '*b.ps1' }
        $run.ExitCode | Should -Be 1
        $run.Err | Should -Match ([regex]::Escape([IO.Path]::Combine($build.Project, 'payload', 'a b.ps1')))
        $run.Err | Should -Not -Match ([regex]::Escape([IO.Path]::Combine($build.Project, 'payload', 'sub', 'Deep.PS1')))
        $run.Signed.Count | Should -Be 10  # the others are still signed
    }
}
