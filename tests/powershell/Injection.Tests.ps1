# Hostile values in every build-description field and every file name that
# reaches a generated script. For each value, in every reading of the file (as
# PowerShell 7 and as Windows PowerShell 5.1 in each ANSI code page), the
# script has the same syntax tree as for a plain value and the value arrives
# unchanged where the script uses it; or the build refuses the value.

BeforeDiscovery {
    # Every quote character PowerShell knows, the other characters that are code
    # to it, here-string terminators at a line start, line breaks, and letters
    # whose UTF-8 bytes include 0x82, 0x84 or 0x91-0x94 (quotes in code pages
    # 1250-1252).
    $script:hostile = @(
        "'", "`u{2018}", "`u{2019}", "`u{201A}", "`u{201B}", '"', "`u{201C}", "`u{201D}", "`u{201E}",
        '`', '``', '$', '$(Start-Process calc)', '${env:PATH}', '@(1)', "';Start-Process calc;'", "`";Start-Process calc;`"",
        "`u{2019};Start-Process calc;`u{2018}", "`u{201D};Start-Process calc;`u{201C}", '; Start-Process calc', '| Start-Process calc',
        '& calc', '# comment', '<# block', 'x #> y', '<# #>', "'@", '"@', "`u{2019}@", "`u{201D}@",
        "x`n'@`nStart-Process calc`n#", "x`n`"@`nStart-Process calc`n#", "x`r`n'@`r`nStart-Process calc", "x`r'@`rStart-Process calc",
        "line1`nline2", "a`u{2028}b`u{0085}c", "tab`there", 'łódź', 'ńń', 'тест', "ł'ń`"т", "т';Start-Process calc;'", "ń`";Start-Process calc;`"",
        "O'Neil", 'a]b[c*?', '%PATH% !x!', '\\server\share', 'C:\', ' lead and trail ', '-', '.', '..', '😀 中文'
    )
}

BeforeAll {
    Import-Module (Join-Path $PSScriptRoot 'TestKit.psm1') -Force
    $script:casesChecked = 0
    $script:valuesChecked = 0
    $script:randomCount = if ($env:VESKALPKG_INJECTION_RANDOM) { [int]$env:VESKALPKG_INJECTION_RANDOM } else { 400 }
    $script:plain = @{
        Name = 'Tool'; Developer = 'Acme'; Description = 'plain'; InstallLocation = 'C:\Apps\Tool'
        SigningCertificate = 'CN=Acme'; SigningThumbprint = '0123456789ABCDEF'
        PostName = '-plain'; PreName = '-plain'; PayloadScript = 'setup'; ProjectName = 'proj'; Identifier = 'Acme.Tool'
        Source = 'choco'; InstallScript = 'install'
    }
    # The organisation's places: the hostile part is a share's folder, or the
    # name of the installer script in one.
    function Get-Places([hashtable]$Values) {
        $source = '\\fs01\' + $Values.Source
        if ($source.Length -gt 2) { $source = $source.TrimEnd('\') }
        @{ Source = $source; InstallScript = '\\fs01\deploy\' + $Values.InstallScript + '.ps1' }
    }

    function New-Values([hashtable]$Changes, [string]$SignBy) {
        $v = $script:plain.Clone()
        foreach ($k in $Changes.Keys) { $v[$k] = $Changes[$k] }
        $v.SignBy = $SignBy
        $v
    }

    # One build with every field from $Values: copy mode (a payload file and an
    # install location), a pre- and a post-install script, a payload script for
    # the signing command, signing by subject or thumbprint, and -intunewin.
    function Invoke-ValuesBuild([hashtable]$Values) { Wait-Build (Start-ValuesBuild $Values) }

    function Start-ValuesBuild([hashtable]$Values) {
        $folder = New-TestFolder 'inject'
        $info = [ordered]@{
            Name = $Values.Name; Version = '1.0'; Developer = $Values.Developer; Identifier = $Values.Identifier
            # An install location must be absolute: the hostile part follows a drive.
            Description = $Values.Description; InstallLocation = 'C:\' + $Values.InstallLocation
        }
        $places = Get-Places $Values
        $info.Chocolatey = [ordered]@{ source = $places.Source; install_script = $places.InstallScript }
        if ($Values.SignBy -eq 'thumbprint') { $info.SigningThumbprint = $Values.SigningThumbprint } else { $info.SigningCertificate = $Values.SigningCertificate }
        $files = @{
            'payload/app.txt' = 'x'
            "payload/$($Values.PayloadScript).ps1" = "Write-Host 'payload'`n"
            "scripts/postinstall$($Values.PostName).ps1" = "Write-Host 'post'`n"
            "scripts/preinstall$($Values.PreName).ps1" = "Write-Host 'pre'`n"
        }
        $project = New-Project -Path ([IO.Path]::Combine($folder, $Values.ProjectName)) -Info $info -Files $files
        Start-Build -Project $project -IntuneWin
    }

    function Get-Normalized([string]$Location) {
        $n = $Location.Replace('/', '\')
        if (-not $n.EndsWith('\')) { $n += '\' }
        $n
    }

    # Each generated script of a build with its readings.
    function Get-BuildScripts($Build) {
        $scripts = @{}
        foreach ($kind in 'InstallHook', 'BeforeModify', 'UninstallHook', 'InstallPs1', 'UninstallPs1', 'Detection') {
            $file = $Build.$kind
            if ($file) { $scripts[$kind] = @(Get-ScriptReadings ([IO.File]::ReadAllBytes($file))) }
        }
        if ($Build.SigningCommand) { $scripts['SigningCommand'] = @([pscustomobject]@{ Reading = 'the -Command argument'; Text = $Build.SigningCommand }) }
        $scripts
    }

    # The values of the arguments that follow $Option in each call of $Command.
    function Get-OptionValues($Parsed, [string]$Command, [string]$Option) {
        foreach ($call in $Parsed.Ast.FindAll({ param($n) $n -is [System.Management.Automation.Language.CommandAst] }, $true)) {
            if ($call.GetCommandName() -ne $Command) { continue }
            $elements = $call.CommandElements
            for ($i = 1; $i -lt $elements.Count - 1; $i++) {
                if ("$($elements[$i])" -ceq $Option) { $elements[$i + 1].SafeGetValue() }
            }
        }
    }

    # The text Install.ps1 gives powershell.exe to bootstrap Chocolatey, parsed:
    # the string pieces of the $bootstrap assignment, joined.
    function Get-BootstrapScript($Parsed) {
        $assignment = $Parsed.Ast.FindAll({ param($n) $n -is [System.Management.Automation.Language.AssignmentStatementAst] -and "$($n.Left)" -eq '$bootstrap' }, $true) | Select-Object -First 1
        if (-not $assignment) { return }
        $pieces = $assignment.Right.FindAll({ param($n) $n -is [System.Management.Automation.Language.StringConstantExpressionAst] }, $true) | ForEach-Object Value
        Get-ParsedScript ($pieces -join '')
    }

    function Get-SubjectValue($Parsed) {
        $eq = $Parsed.Ast.FindAll({ param($n) $n -is [System.Management.Automation.Language.BinaryExpressionAst] -and $n.Operator -eq 'Ieq' }, $true) | Select-Object -First 1
        if ($eq -and $eq.Right -is [System.Management.Automation.Language.StringConstantExpressionAst]) { $eq.Right.Value }
    }

    function Get-SignedPaths($Parsed) {
        $here = $Parsed.Ast.FindAll({ param($n) $n -is [System.Management.Automation.Language.StringConstantExpressionAst] -and $n.StringConstantType -eq 'SingleQuotedHereString' }, $true) | Select-Object -First 1
        if ($here) { , @($here.Value.Trim().Split("`n")) }
    }

    # What must arrive where, for each script kind.
    function Get-Expectations([hashtable]$Values, [string]$Project) {
        $paths = @(
            "$Project/payload/$($Values.PayloadScript).ps1", "$Project/scripts/postinstall$($Values.PostName).ps1",
            "$Project/scripts/preinstall$($Values.PreName).ps1", "$Project/tools/chocolateyBeforeModify.ps1", "$Project/tools/chocolateyInstall.ps1",
            "$Project/tools/chocolateyUninstall.ps1")
        $places = Get-Places $Values
        @{
            InstallHook    = @{ Location = Get-Normalized ('C:\' + $Values.InstallLocation); Comment = "# Post-install script: postinstall$($Values.PostName).ps1" }
            UninstallHook  = @{ Location = Get-Normalized ('C:\' + $Values.InstallLocation) }
            BeforeModify   = @{ Comment = "# Pre-install script: preinstall$($Values.PreName).ps1" }
            InstallPs1     = @{ PkgFile = ".\$($Values.Name)-1.0.0.nupkg"; Source = '.;' + $places.Source; Installer = $places.InstallScript }
            UninstallPs1   = @{ PkgFile = ".\$($Values.Name)-1.0.0.nupkg" }
            Detection      = @{ Id = $Values.Identifier }
            SigningCommand = @{ Subject = $(if ($Values.SignBy -eq 'subject') { $Values.SigningCertificate }); Thumbprint = $(if ($Values.SignBy -eq 'thumbprint') { $Values.SigningThumbprint }); Paths = $paths }
        }
    }

    # What is wrong with the build of a case: a value that is $Refused must end
    # the build with 1 before the script $Kind (what Get-BuildScripts calls it,
    # named $Name here) is written; any other value must arrive unchanged.
    function Test-RefusedOrSound($Case, $Build, [bool]$Refused, [string]$Kind = 'InstallPs1', [string]$Name = 'Install.ps1') {
        $value = $Case.Value
        if ($Refused) {
            if ($Build.ExitCode -ne 1) { "[$value]: not refused (exit $($Build.ExitCode))" }
            elseif ($Build.$Kind) { "[$value]: refused only after $Name was written" }
            return
        }
        if ($Build.ExitCode -ne 0) { "[$value]: the build failed: $($Build.Err)"; return }
        Test-BuildScripts $Build $Case.Values | ForEach-Object { "[$value]: $_" }
    }

    # Builds every case (an object with Values), four at a time since each build
    # mostly waits for its child programs, and collects what $Check says of each
    # finished build. Stops early once twenty failures are in.
    function Invoke-Cases([object[]]$Cases, [scriptblock]$Check) {
        $failures = [Collections.Generic.List[string]]::new()
        for ($at = 0; $at -lt $Cases.Count -and $failures.Count -lt 20; $at += 4) {
            $batch = @($Cases[$at..([Math]::Min($at + 4, $Cases.Count) - 1)])
            $started = foreach ($case in $batch) { Start-ValuesBuild $case.Values }
            for ($i = 0; $i -lt $batch.Count; $i++) {
                $build = Wait-Build $started[$i]
                $script:casesChecked++
                foreach ($f in @(& $Check $batch[$i] $build)) { $failures.Add($f) }
            }
        }
        , $failures.ToArray()
    }

    # The shape of each script kind for plain values, signed either way.
    $script:referenceShapes = @{}
    foreach ($signBy in 'subject', 'thumbprint') {
        $build = Invoke-ValuesBuild (New-Values @{} $signBy)
        if ($build.ExitCode -ne 0) { throw "the plain build failed: $($build.Err)" }
        $shapes = @{}
        $scripts = Get-BuildScripts $build
        foreach ($kind in $scripts.Keys) { $shapes[$kind] = Get-ScriptShape (Get-ParsedScript $scripts[$kind][0].Text) }
        $script:referenceShapes[$signBy] = $shapes
    }

    # What was judged sound already: a script kind, how it is signed, what must
    # arrive in it and its text, digested. Most values change one script of a
    # build and leave the others as they were in earlier builds.
    $script:soundTexts = [Collections.Generic.HashSet[string]]::new([StringComparer]::Ordinal)
    function Get-JudgementKey([string]$Kind, [string]$SignBy, $Expectation, [string]$Text) {
        $key = $Kind, $SignBy, ($Expectation | ConvertTo-Json -Compress -Depth 3), $Text -join "`0"
        [Convert]::ToBase64String([Security.Cryptography.SHA256]::HashData([Text.Encoding]::UTF8.GetBytes($key)))
    }

    # Every way the scripts of a build differ from what the values ask for.
    function Test-BuildScripts($Build, [hashtable]$Values) {
        $failures = [Collections.Generic.List[string]]::new()
        $scripts = Get-BuildScripts $Build
        foreach ($kind in 'InstallHook', 'BeforeModify', 'UninstallHook', 'InstallPs1', 'UninstallPs1', 'Detection', 'SigningCommand') {
            if (-not $scripts.ContainsKey($kind)) { $failures.Add("$kind was not generated"); continue }
        }
        $expect = Get-Expectations $Values $Build.Project
        $reference = $script:referenceShapes[$Values.SignBy]
        foreach ($kind in $scripts.Keys) {
            # Readings that give the same text (an ASCII script, or one with a
            # byte-order mark, which every edition follows) are judged once.
            $judged = [Collections.Generic.HashSet[string]]::new([StringComparer]::Ordinal)
            foreach ($reading in $scripts[$kind]) {
                if (-not $judged.Add($reading.Text)) { continue }
                $sound = Get-JudgementKey $kind $Values.SignBy $expect[$kind] $reading.Text
                if ($script:soundTexts.Contains($sound)) { continue }
                $failed = $failures.Count
                $where = "$kind, $($reading.Reading)"
                $parsed = Get-ParsedScript $reading.Text
                if ($parsed.Errors.Count -gt 0) { $failures.Add("${where}: $($parsed.Errors[0].Message)"); continue }
                if ((Get-ScriptShape $parsed) -ne $reference[$kind]) { $failures.Add("${where}: the syntax tree differs from the plain build's"); continue }
                $e = $expect[$kind]
                switch ($kind) {
                    'InstallHook' {
                        $got = Get-AssignedString $parsed 'installLocation'
                        if ($got -cne $e.Location) { $failures.Add("${where}: `$installLocation is [$got], want [$($e.Location)]") }
                        if ((Get-Comments $parsed) -cnotcontains $e.Comment) { $failures.Add("${where}: no comment [$($e.Comment)]") }
                    }
                    'UninstallHook' {
                        $got = Get-AssignedString $parsed 'installLocation'
                        if ($got -cne $e.Location) { $failures.Add("${where}: `$installLocation is [$got], want [$($e.Location)]") }
                    }
                    'BeforeModify' {
                        if ((Get-Comments $parsed) -cnotcontains $e.Comment) { $failures.Add("${where}: no comment [$($e.Comment)]") }
                    }
                    'Detection' {
                        $got = Get-AssignedString $parsed 'id'
                        if ($got -cne $e.Id) { $failures.Add("${where}: `$id is [$got], want [$($e.Id)]") }
                        if ((Get-AssignedString $parsed 'version') -cne '1.0.0') { $failures.Add("${where}: `$version is not 1.0.0") }
                    }
                    { $_ -in 'InstallPs1', 'UninstallPs1' } {
                        $default = $parsed.Ast.ParamBlock.Parameters[0].DefaultValue
                        if ($default -isnot [System.Management.Automation.Language.StringConstantExpressionAst] -or $default.Value -cne $e.PkgFile) {
                            $failures.Add("${where}: `$PkgFile defaults to [$default], want [$($e.PkgFile)]")
                        }
                        if ($kind -eq 'InstallPs1') {
                            $sources = @(Get-OptionValues $parsed 'choco' '--source')
                            if ($sources.Count -ne 2 -or @($sources | Where-Object { $_ -cne $e.Source }).Count) {
                                $failures.Add("${where}: choco is given the sources [$($sources -join '|')], want [$($e.Source)] twice")
                            }
                            $bootstrap = Get-BootstrapScript $parsed
                            $copied = @(if ($bootstrap -and -not $bootstrap.Errors) { Get-OptionValues $bootstrap "Copy-Item" "-LiteralPath" })
                            if ($copied.Count -ne 1 -or $copied[0] -cne $e.Installer) {
                                $failures.Add("${where}: the bootstrap copies [$($copied -join '|')], want [$($e.Installer)]")
                            }
                        }
                    }
                    'SigningCommand' {
                        if ($null -ne $e.Subject -and (Get-SubjectValue $parsed) -cne $e.Subject) { $failures.Add("${where}: the subject is [$(Get-SubjectValue $parsed)], want [$($e.Subject)]") }
                        if ($null -ne $e.Thumbprint -and (Get-AssignedString $parsed 'thumb') -cne $e.Thumbprint) { $failures.Add("${where}: the thumbprint is [$(Get-AssignedString $parsed 'thumb')]") }
                        $got = [string[]](Get-SignedPaths $parsed) | Sort-Object -CaseSensitive
                        $want = [string[]]$e.Paths | Sort-Object -CaseSensitive
                        if (($got -join "`n") -cne ($want -join "`n")) { $failures.Add("${where}: signs [$($got -join '|')], want [$($want -join '|')]") }
                    }
                }
                if ($failures.Count -eq $failed) { [void]$script:soundTexts.Add($sound) }
            }
        }
        $failures.ToArray()
    }
}

AfterAll {
    Write-Host "checked $script:casesChecked hostile builds holding $script:valuesChecked hostile values"
}

Describe 'Hostile values' {
    # Fields that hold free text; the value may hold line breaks.
    It 'arrive unchanged in <_>' -ForEach 'InstallLocation', 'SigningCertificate', 'SigningThumbprint', 'Developer', 'Description' {
        $field = $_
        $signBy = if ($field -eq 'SigningThumbprint') { 'thumbprint' } else { 'subject' }
        $cases = foreach ($value in $hostile) {
            # A blank location means installer mode; a blank developer is refused (the
            # package needs its authors).
            if ($field -in 'InstallLocation', 'Developer' -and -not $value.Trim()) { continue }
            [pscustomobject]@{ Value = $value; Values = New-Values @{ $field = $value } $signBy }
        }
        $script:valuesChecked += @($cases).Count
        $failures = Invoke-Cases $cases {
            param($case, $build)
            # A Windows path holds no control character: such a location is refused.
            $refused = $field -eq 'InstallLocation' -and $case.Value -match '[\x00-\x1F\x7F]'
            Test-RefusedOrSound $case $build $refused 'InstallHook' 'the hook'
        }
        $failures | Should -BeNullOrEmpty
    }

    # Names of files and folders: a name that cannot be carried safely is refused
    # before anything runs; every other name arrives unchanged. A payload name
    # must be one Windows can hold (no control character, none of < > : " | ? *
    # and no backslash, which is a separator there).
    # (A product name may be refused for control characters, which an
    # Install.ps1 would carry safely all the same.)
    It 'arrive unchanged in <Field> or are refused' -ForEach @(
        @{ Field = 'Name'; Refused = '[\\/]'; MayRefuse = '[\x00-\x1F\x7F]' }
        # A lifecycle script is packed under its name, which Windows must be able
        # to hold, and run by its path, which Windows PowerShell takes as a
        # wildcard pattern.
        @{ Field = 'PostName'; Refused = '[\x00-\x1F\x7F<>:"|?*\\\[\]`]'; MayRefuse = $null }
        @{ Field = 'PreName'; Refused = '[\x00-\x1F\x7F<>:"|?*\\\[\]`]'; MayRefuse = $null }
        @{ Field = 'PayloadScript'; Refused = '[\x00-\x1F\x7F<>:"|?*\\]'; MayRefuse = $null }
        # The identifier is the package id: what NuGet's rule refuses is refused.
        @{ Field = 'Identifier'; Refused = '^(?![A-Za-z0-9_]+([.-][A-Za-z0-9_]+)*$)'; MayRefuse = $null }
        @{ Field = 'ProjectName'; Refused = '[\r\n]'; MayRefuse = $null }
    ) {
        $cases = foreach ($value in $hostile) {
            if ($value.Contains('/') -or $value -eq '.' -or $value -eq '..') { continue }  # no file name
            # A backslash separates folders on Windows and is turned into one in a
            # project path; in a file name here it is an ordinary character.
            if ($IsWindows -or $Field -in 'Name', 'ProjectName', 'Identifier') { if ($value.Contains('\')) { continue } }
            # The identifier is the pattern that finds the packed file: wildcards in
            # it find nothing, as they should.
            if ($Field -eq 'Identifier' -and $value -match '[\[\]*?]') { continue }
            [pscustomobject]@{ Value = $value; Values = New-Values @{ $Field = $value } 'subject' }
        }
        $script:valuesChecked += @($cases).Count
        $failures = Invoke-Cases $cases {
            param($case, $build)
            $value = $case.Value
            $refused = $value -match $Refused -or ($MayRefuse -and $value -match $MayRefuse -and $build.ExitCode -ne 0)
            Test-RefusedOrSound $case $build $refused
        }
        $failures | Should -BeNullOrEmpty
    }

    # A share's path reaches Install.ps1 twice: in choco's --source and, quoted
    # once more, in the bootstrap's text. What a UNC path here may not hold
    # (anything but printable ASCII, " * ? < > | / : ;, an empty, "." or ".."
    # folder) is refused; every other value arrives unchanged.
    It 'arrive unchanged in the chocolatey <Field> or are refused' -ForEach @(
        @{ Field = 'Source' }
        @{ Field = 'InstallScript' }
    ) {
        $cases = foreach ($value in $hostile) {
            $values = New-Values @{ $Field = $value } 'subject'
            $path = (Get-Places $values).$Field
            $elements = $path.Substring(2).Split('\')
            $refused = $path -match '[^\x20-\x7E]|["*?<>|/:;]' -or @($elements | Where-Object { $_ -in '', '.', '..' }).Count -gt 0 -or $elements.Count -lt 2
            [pscustomobject]@{ Value = $value; Values = $values; Refused = $refused }
        }
        $script:valuesChecked += @($cases).Count
        $failures = Invoke-Cases $cases {
            param($case, $build)
            Test-RefusedOrSound $case $build $case.Refused
        }
        $failures | Should -BeNullOrEmpty
    }

    It 'seeded random values in every field at once arrive unchanged' {
        $random = [Random]::new(20261215)
        $units = @("'", "`u{2018}", "`u{2019}", "`u{201A}", "`u{201B}", '"', "`u{201C}", "`u{201D}", "`u{201E}", '`', '$', '$(', '(', ')',
            '{', '}', ';', '#', '<#', '#>', '@', "'@", '"@', '|', '&', ' ', '[', ']', '*', '?', '%', '!', '-', '.', ',', '=', '+', '\',
            'a', 'Z', '7', 'ł', 'ń', 'т', 'é', 'Ł', 'ж', '€', '😀', '中', "`u{00A0}")
        $breaks = @("`n", "`r`n", "`r", "`n'@", "`n`"@", "`n#")
        $next = {
            param([bool]$lineBreaks)
            $sb = [Text.StringBuilder]::new()
            $length = $random.Next(1, 11)
            for ($i = 0; $i -lt $length; $i++) {
                if ($lineBreaks -and $random.Next(8) -eq 0) { [void]$sb.Append($breaks[$random.Next($breaks.Count)]) }
                else { [void]$sb.Append($units[$random.Next($units.Count)]) }
            }
            $sb.ToString()
        }
        # What the NuGet client reads as a token ($name$, $$) is refused on its path
        # (it would rewrite the value), so the values hold none: the dollar is
        # kept, the token broken with a space.
        $noToken = {
            param([string]$text)
            $token = [regex]'\$(\w|[^\x00-\x7F])*\$'
            for ($m = $token.Match($text); $m.Success; $m = $token.Match($text)) { $text = $text.Insert($m.Index + 1, ' ') }
            $text
        }
        $cases = for ($n = 0; $n -lt $script:randomCount; $n++) {
            $name = & $noToken (& $next $false).Replace('\', '_')
            if ($name -eq '.' -or $name -eq '..') { $name = "x$name" }
            $location = & $next $false
            if (-not $location.Trim()) { $location = "X$location" }
            $values = New-Values @{
                InstallLocation = $location; Name = $name; SigningCertificate = & $next $true; SigningThumbprint = & $next $true
                # Names hold only what Windows can hold in a file name, and lifecycle
                # script names no wildcard characters: other names are refused.
                Developer = 'D' + (& $noToken (& $next $true)); Description = & $noToken (& $next $true)
                PostName = & $noToken ((& $next $false) -replace '[\\<>:"|?*\[\]`]', '_')
                PreName = & $noToken ((& $next $false) -replace '[\\<>:"|?*\[\]`]', '_')
                PayloadScript = 'p' + (& $noToken ((& $next $false) -replace '[\\<>:"|?*]', '_'))
            } $(if ($n % 2) { 'thumbprint' } else { 'subject' })
            [pscustomobject]@{ N = $n; Values = $values }
        }
        $script:valuesChecked += 8 * @($cases).Count
        $failures = Invoke-Cases $cases {
            param($case, $build)
            $label = "case $($case.N) [$($case.Values | ConvertTo-Json -Compress)]"
            if ($build.ExitCode -ne 0) { "${label}: the build failed: $($build.Err)"; return }
            Test-BuildScripts $build $case.Values | ForEach-Object { "${label}: $_" }
        }
        $failures | Should -BeNullOrEmpty
    }
}
