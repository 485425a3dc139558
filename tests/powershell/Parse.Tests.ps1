# Every script a build generates, in every mode, parses without a single error
# as PowerShell 7 reads the file and as Windows PowerShell 5.1 reads it in each
# ANSI code page we test; the signing command parses as the one -Command text it is.

BeforeDiscovery {
    Import-Module (Join-Path $PSScriptRoot 'TestKit.psm1') -Force
    $bom = [byte[]](0xEF, 0xBB, 0xBF)
    $utf8 = [Text.UTF8Encoding]::new($false)
    $withBom = { param($text) [byte[]]($bom + $utf8.GetBytes($text)) }
    $lifecycle = @{
        'scripts/preinstall-a.ps1'   = "Write-Host 'pre a'`n"
        'scripts/PreInstall-B.ps1'   = & $withBom "Write-Host 'pre b, saved with a byte-order mark'`r`n"
        'scripts/preinstall-c.ps1'   = "Write-Host 'pre c, no final line feed'"
        'scripts/postinstall-a.ps1'  = & $withBom "Write-Host 'post a, saved with a byte-order mark'`n"
        'scripts/postinstall-b.ps1'  = "Write-Host 'post b, no final line feed'"
        'scripts/postinstall-ł.ps1'  = "Write-Host 'post, non-ASCII name: łódź'`n"
    }
    $script:cases = @(
        @{ Name = 'installer mode with an .exe'; Info = New-BuildInfo @{ PostInstallAction = 'none' }; Files = @{ 'payload/setup.exe' = 'MZ' } + $lifecycle }
        @{ Name = 'installer mode with an .msi, log-off'; Info = New-BuildInfo @{ PostInstallAction = 'logout' }; Files = @{ 'payload/sub/setup.msi' = 'msi' } }
        @{ Name = 'copy mode, restart'; Info = New-BuildInfo @{ InstallLocation = 'C:\Program Files\Acme Tool'; PostInstallAction = 'restart' }; Files = @{ 'payload/app.txt' = 'x'; 'payload/sub/b.txt' = 'y' } + $lifecycle }
        @{ Name = 'copy mode, non-ASCII location'; Info = New-BuildInfo @{ InstallLocation = 'D:\Łódź\ł ń т\Приложение'; PostInstallAction = 'Restart' }; Files = @{ 'payload/app.txt' = 'x' } }
        @{ Name = 'copy mode, quotes in the location'; Info = New-BuildInfo @{ InstallLocation = "D:\O'Neil\`u{2018}a`u{2019} `u{201A}b`u{201B}"; PostInstallAction = 'none' }; Files = @{ 'payload/app.txt' = 'x' } }
        @{ Name = 'script-only'; Info = New-BuildInfo @{ PostInstallAction = 'restart' }; Files = $lifecycle }
        @{ Name = 'script-only, no lifecycle scripts, a log-off'; Info = New-BuildInfo @{ PostInstallAction = 'logout' }; Files = @{} }
        @{ Name = 'signing by subject'; Info = New-BuildInfo @{ SigningCertificate = "CN=Acme O'Neil Ltd" }; Files = @{ 'payload/setup.exe' = 'MZ'; 'payload/tools/Helper.PS1' = "Write-Host 'x'" } + $lifecycle }
        @{ Name = 'signing by thumbprint'; Info = New-BuildInfo @{ SigningThumbprint = '0123456789ABCDEF0123456789ABCDEF01234567'; SigningCertificate = 'CN=ignored' }; Files = @{ 'payload/a b.ps1' = "Write-Host 'x'"; 'payload/setup.msi' = 'msi' } + $lifecycle }
        @{ Name = 'Install.ps1'; Info = New-BuildInfo @{}; Files = @{ 'payload/setup.exe' = 'MZ' }; IntuneWin = $true }
        @{ Name = 'Install.ps1, non-ASCII package name'; Info = New-BuildInfo @{ Name = 'Łódź Tool ń т' }; Files = @{ 'payload/setup.exe' = 'MZ' }; IntuneWin = $true }
        @{ Name = 'Install.ps1, quotes and dollars in the package name'; Info = New-BuildInfo @{ Name = "A`$b ``c `"d`u{201C}`u{201D}`u{201E} e'f" }; Files = @{ 'payload/setup.exe' = 'MZ' }; IntuneWin = $true }
        @{ Name = 'copy mode wrapped for Intune, dots, dashes and underscores in the id'; Info = New-BuildInfo @{ Identifier = 'Acme_9.O-Neil.Tool'; InstallLocation = 'C:\Apps\Tool' }; Files = @{ 'payload/app.txt' = 'x' }; IntuneWin = $true }
        @{ Name = 'signed with CRLF line ends, Install.ps1 and its signing command included'; Info = New-BuildInfo @{ SigningCertificate = 'CN=Acme'; InstallLocation = 'D:\Łódź'; PostInstallAction = 'logout'; SilentArgs = "/DIR='x'" }; Files = @{ 'payload/setup.exe' = 'MZ' } + $lifecycle; IntuneWin = $true }
    )
}

BeforeAll {
    Import-Module (Join-Path $PSScriptRoot 'TestKit.psm1') -Force
    $script:scriptsParsed = 0
    $script:readingsParsed = 0
}

AfterAll {
    Write-Host "parsed $script:scriptsParsed generated scripts in $script:readingsParsed readings, with no error"
}

Describe 'Generated scripts parse' {
    It '<Name>' -ForEach $cases {
        $folder = New-TestFolder 'parse'
        $project = New-Project -Path (Join-Path $folder 'proj') -Info $Info -Files $Files
        $build = Invoke-Build -Project $project -IntuneWin:([bool]$(if ($_.ContainsKey('IntuneWin')) { $IntuneWin }))
        $build.ExitCode | Should -Be 0 -Because $build.Err

        $texts = [Collections.Generic.List[object]]::new()
        foreach ($file in @($build.InstallHook, $build.BeforeModify, $build.UninstallHook, $build.InstallPs1, $build.UninstallPs1, $build.Detection)) {
            if (-not $file) { continue }
            foreach ($reading in Get-ScriptReadings ([IO.File]::ReadAllBytes($file))) {
                $texts.Add([pscustomobject]@{ What = "$(Split-Path -Leaf $file), $($reading.Reading)"; Text = $reading.Text })
            }
            $script:scriptsParsed++
        }
        foreach ($command in $build.SigningCommands) {
            # The command travels as one argument: no file, no encoding to guess.
            $texts.Add([pscustomobject]@{ What = 'signing command'; Text = $command })
            $script:scriptsParsed++
        }
        $build.InstallHook | Should -Not -BeNullOrEmpty
        if ($_.ContainsKey('IntuneWin')) {
            $build.InstallPs1 | Should -Not -BeNullOrEmpty
            $build.UninstallPs1 | Should -Not -BeNullOrEmpty
            $build.Detection | Should -Not -BeNullOrEmpty
        }
        if ($Info.Contains('InstallLocation')) { $build.UninstallHook | Should -Not -BeNullOrEmpty }
        if ($Info.Contains('SigningCertificate') -or $Info.Contains('SigningThumbprint')) { $build.SigningCommand | Should -Not -BeNullOrEmpty }

        foreach ($t in $texts) {
            $parsed = Get-ParsedScript $t.Text
            $messages = @($parsed.Errors | ForEach-Object { "line $($_.Extent.StartLineNumber): $($_.Message)" })
            $messages | Should -BeNullOrEmpty -Because $t.What
            $script:readingsParsed++
        }
    }
}
