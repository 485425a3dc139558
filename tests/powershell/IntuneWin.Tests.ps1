# The .intunewin of the built-in writer, opened by a decoder of its own built on
# .NET's ZIP and cryptography classes, as Intune opens it: the outer ZIP, then
# Detection.xml, the HMAC over IV and ciphertext, the AES-256-CBC decryption, the
# digest and size of the content, and last the content ZIP with the staged
# scripts and package, each deflated or, where it does not compress, stored. The
# same suite runs against the native build and, under Wine, against the Windows
# build (VESKALPKG_EMULATOR names the runner).

BeforeAll {
    Import-Module (Join-Path $PSScriptRoot 'TestKit.psm1') -Force
    $script:Utf8 = [Text.UTF8Encoding]::new($false, $true)

    # The entries of a ZIP held in memory, in the order of its central directory.
    function Read-Zip([byte[]]$Bytes) {
        $archive = [IO.Compression.ZipArchive]::new([IO.MemoryStream]::new($Bytes, $false), [IO.Compression.ZipArchiveMode]::Read)
        try {
            foreach ($entry in $archive.Entries) {
                $data = [IO.MemoryStream]::new()
                $stream = $entry.Open()
                try { $stream.CopyTo($data) } finally { $stream.Dispose() }
                [pscustomobject]@{ Name = $entry.FullName; Length = $entry.Length; CompressedLength = $entry.CompressedLength; Bytes = $data.ToArray() }
            }
        } finally { $archive.Dispose() }
    }

    function Test-SameBytes([byte[]]$A, [byte[]]$B) { [Linq.Enumerable]::SequenceEqual($A, $B) }

    function Get-Hmac([byte[]]$Key, [byte[]]$Encrypted) {
        $hmac = [Security.Cryptography.HMACSHA256]::new($Key)
        try { , $hmac.ComputeHash($Encrypted, 32, $Encrypted.Length - 32) } finally { $hmac.Dispose() }
    }

    # Everything a reader of the package learns from it, with each check's outcome.
    function Open-IntuneWin([string]$Path) {
        $outer = @(Read-Zip ([IO.File]::ReadAllBytes($Path)))
        $encrypted = ($outer | Where-Object Name -EQ 'IntuneWinPackage/Contents/IntunePackage.intunewin').Bytes
        $xmlBytes = ($outer | Where-Object Name -EQ 'IntuneWinPackage/Metadata/Detection.xml').Bytes
        $xml = [xml]$script:Utf8.GetString($xmlBytes)
        $info = $xml.ApplicationInfo.EncryptionInfo
        $key = [Convert]::FromBase64String($info.EncryptionKey)
        $macKey = [Convert]::FromBase64String($info.MacKey)
        $iv = [Convert]::FromBase64String($info.InitializationVector)
        $mac = [Convert]::FromBase64String($info.Mac)

        $aes = [Security.Cryptography.Aes]::Create()
        $aes.Mode = [Security.Cryptography.CipherMode]::CBC
        $aes.Padding = [Security.Cryptography.PaddingMode]::PKCS7
        $aes.Key = $key
        $aes.IV = $iv
        try { $content = $aes.CreateDecryptor().TransformFinalBlock($encrypted, 48, $encrypted.Length - 48) } finally { $aes.Dispose() }

        [pscustomobject]@{
            Outer       = $outer
            Xml         = $xml
            XmlText     = $script:Utf8.GetString($xmlBytes)
            Encrypted   = $encrypted
            Key         = $key
            MacKey      = $macKey
            Iv          = $iv
            Mac         = $mac
            ComputedMac = Get-Hmac $macKey $encrypted
            Content     = $content
            Digest      = [Security.Cryptography.SHA256]::HashData($content)
            Entries     = @(Read-Zip $content)
        }
    }

    function New-WrappedProject([string]$Name) {
        $folder = New-TestFolder $Name
        New-Project -Path ([IO.Path]::Combine($folder, 'proj')) -Info (New-BuildInfo) -Files @{ 'payload/setup.exe' = 'MZ' }
    }

    function Invoke-Wrap([string]$Project) {
        $build = Invoke-Build -Project $Project -IntuneWinBuiltin
        $build.ExitCode | Should -Be 0 -Because $build.Err
        $dir = [IO.Path]::Combine($Project, 'build')
        [pscustomobject]@{
            Package   = [IO.File]::ReadAllBytes([IO.Path]::Combine($dir, 'Tool-1.0.0.nupkg'))
            IntuneWin = [IO.Path]::Combine($dir, 'Tool-1.0.0.intunewin')
            Build     = $build
        }
    }

    $script:project = New-WrappedProject 'wrap'
    $script:wrap = Invoke-Wrap $project
    $script:opened = Open-IntuneWin $wrap.IntuneWin
    $config = Get-TestConfig
    $script:installPs1 = [IO.File]::ReadAllBytes([IO.Path]::Combine($config.SourceDir, 'tests', 'golden', 'Install.ps1'))
}

Describe 'A .intunewin of the built-in writer' {
    It 'holds the encrypted file and Detection.xml, both stored' {
        $opened.Outer.Name | Should -Be @('IntuneWinPackage/Contents/IntunePackage.intunewin', 'IntuneWinPackage/Metadata/Detection.xml')
        foreach ($entry in $opened.Outer) { $entry.CompressedLength | Should -Be $entry.Length -Because "$($entry.Name) is stored" }
        # Beside it only the package, the detection script and the app definition.
        [IO.Directory]::GetFiles([IO.Path]::Combine($project, 'build')).Count | Should -Be 4
    }

    It 'is described for Graph by an app definition that carries the detection script' {
        # INTUNE.md: a win32LobApp body, its rules holding the detection script as base64.
        $build = [IO.Path]::Combine($project, 'build')
        $app = [IO.File]::ReadAllText([IO.Path]::Combine($build, 'Tool-1.0.0.intune.json')) | ConvertFrom-Json
        $app.'@odata.type' | Should -Be '#microsoft.graph.win32LobApp'
        $app.fileName | Should -Be 'Tool-1.0.0.intunewin'
        $app.setupFilePath | Should -Be $opened.Xml.ApplicationInfo.SetupFile
        $app.installExperience.runAsAccount | Should -Be 'system'
        @($app.returnCodes | Where-Object type -EQ 'retry').returnCode | Should -Be @(1618)
        $rule = @($app.rules)
        $rule.Count | Should -Be 1
        $rule[0].'@odata.type' | Should -Be '#microsoft.graph.win32LobAppPowerShellScriptRule'
        $rule[0].ruleType | Should -Be 'detection'
        $script = [Convert]::FromBase64String($rule[0].scriptContent)
        $onDisk = [IO.File]::ReadAllBytes([IO.Path]::Combine($build, 'Tool-1.0.0.detect.ps1'))
        Test-SameBytes $script $onDisk | Should -BeTrue -Because 'the rule runs the detection script written beside it'
        # Every property and value as INTUNE.md gives v1.0's: the types and enum
        # values the service takes, and no return code twice.
        $enums = @(
            @{ Value = $app.installExperience.runAsAccount; Allowed = 'system', 'user' }
            @{ Value = $app.installExperience.deviceRestartBehavior; Allowed = 'basedOnReturnCode', 'allow', 'suppress', 'force' }
            @{ Value = $rule[0].operationType; Allowed = @('notConfigured') }
            @{ Value = $rule[0].operator; Allowed = @('notConfigured') }
            @{ Value = $app.minimumSupportedWindowsRelease; Allowed = '1607 1703 1709 1803 1809 1903 1909 2004 2H20 21H1 Windows10_21H2 Windows10_22H2 Windows11_21H2 Windows11_22H2 Windows11_23H2'.Split(' ') }
        )
        foreach ($e in $enums) { $e.Allowed | Should -Contain $e.Value }
        foreach ($code in $app.returnCodes) {
            $code.returnCode | Should -BeOfType [long]
            @('success', 'softReboot', 'hardReboot', 'retry', 'failed') | Should -Contain $code.type
        }
        @($app.returnCodes.returnCode | Select-Object -Unique).Count | Should -Be @($app.returnCodes).Count
        foreach ($flag in $app.applicableArchitectures.Split(',')) { @('x86', 'x64', 'arm', 'neutral') | Should -Contain $flag }
        foreach ($name in 'isFeatured') { $app.$name | Should -BeOfType [bool] }
        foreach ($name in 'enforceSignatureCheck', 'runAs32Bit') { $rule[0].$name | Should -BeOfType [bool] }
        $app.PSObject.Properties.Name | Should -Contain 'msiInformation'
        $app.msiInformation | Should -BeNullOrEmpty
        # The decoded script is PowerShell that parses.
        $errors = $null
        [void][Management.Automation.Language.Parser]::ParseInput([Text.Encoding]::UTF8.GetString($script), [ref]$null, [ref]$errors)
        $errors | Should -BeNullOrEmpty
    }

    It 'describes the package in Detection.xml' {
        $root = $opened.Xml.DocumentElement
        $root.LocalName | Should -Be 'ApplicationInfo'
        $root.GetAttribute('ToolVersion') | Should -Be '1.8.4.0'
        @($root.ChildNodes | ForEach-Object LocalName) | Should -Be @('Name', 'UnencryptedContentSize', 'FileName', 'SetupFile', 'EncryptionInfo')
        $root.SelectSingleNode('Name').InnerText | Should -Be 'Install.ps1'
        $root.SelectSingleNode('FileName').InnerText | Should -Be 'IntunePackage.intunewin'
        $root.SelectSingleNode('SetupFile').InnerText | Should -Be 'Install.ps1'
        $info = $root.SelectSingleNode('EncryptionInfo')
        @($info.ChildNodes | ForEach-Object LocalName) | Should -Be @('EncryptionKey', 'MacKey', 'InitializationVector', 'Mac', 'ProfileIdentifier', 'FileDigest', 'FileDigestAlgorithm')
        $info.ProfileIdentifier | Should -Be 'ProfileVersion1'
        $info.FileDigestAlgorithm | Should -Be 'SHA256'
        $opened.Key.Length | Should -Be 32
        $opened.MacKey.Length | Should -Be 32
        $opened.Iv.Length | Should -Be 16
    }

    It 'authenticates: the HMAC over IV and ciphertext leads the file and is the Mac of Detection.xml' {
        $opened.Encrypted[0..31] | Should -Be $opened.ComputedMac
        $opened.Mac | Should -Be $opened.ComputedMac
        $opened.Encrypted[32..47] | Should -Be $opened.Iv
    }

    It 'decrypts to content of the recorded size and digest' {
        $opened.Content.Length | Should -Be ([long]$opened.Xml.ApplicationInfo.UnencryptedContentSize)
        [Convert]::ToBase64String($opened.Digest) | Should -Be $opened.Xml.ApplicationInfo.EncryptionInfo.FileDigest
    }

    It 'unpacks to the staged Install.ps1 and package, byte for byte' {
        @($opened.Entries.Name | Sort-Object) | Should -Be @('Install.ps1', 'Tool-1.0.0.nupkg', 'Uninstall.ps1')
        $script = $opened.Entries | Where-Object Name -EQ 'Install.ps1'
        $package = $opened.Entries | Where-Object Name -EQ 'Tool-1.0.0.nupkg'
        $script.CompressedLength | Should -BeLessThan $script.Length -Because 'the content is deflated'
        Test-SameBytes $script.Bytes $installPs1 | Should -BeTrue -Because 'Install.ps1 is the one staged'
        Test-SameBytes $package.Bytes $wrap.Package | Should -BeTrue -Because 'the package is the one built'
    }

    It 'stores a package that does not compress, deflates the scripts, and both unpack' {
        # Random payload bytes, which the stand-in NuGet client stores: a package
        # whose data, like a real one's compressed entries, does not shrink.
        $bytes = [byte[]]::new(200000)
        [Random]::new(22).NextBytes($bytes)
        $folder = New-TestFolder 'incompressible'
        $incompressible = New-Project -Path ([IO.Path]::Combine($folder, 'proj')) -Info (New-BuildInfo) -Files @{ 'payload/setup.exe' = 'MZ'; 'payload/data.bin' = $bytes }
        $wrapped = Invoke-Wrap $incompressible
        $entries = (Open-IntuneWin $wrapped.IntuneWin).Entries
        @($entries.Name | Sort-Object) | Should -Be @('Install.ps1', 'Tool-1.0.0.nupkg', 'Uninstall.ps1')
        foreach ($entry in $entries) {
            if ($entry.Name -eq 'Tool-1.0.0.nupkg') {
                $entry.CompressedLength | Should -Be $entry.Length -Because 'the package is stored'
            } else {
                $entry.CompressedLength | Should -BeLessThan ($entry.Length / 2) -Because "$($entry.Name) is deflated"
            }
        }
        $package = $entries | Where-Object Name -EQ 'Tool-1.0.0.nupkg'
        $package.Length | Should -BeGreaterThan $bytes.Length
        Test-SameBytes $package.Bytes $wrapped.Package | Should -BeTrue -Because 'the package is the one built'
        Test-SameBytes ($entries | Where-Object Name -EQ 'Install.ps1').Bytes $installPs1 | Should -BeTrue
    }

    It 'detects a changed byte anywhere in the encrypted file' {
        $bytes = [byte[]]$opened.Encrypted.Clone()
        $undetected = [Collections.Generic.List[int]]::new()
        for ($i = 0; $i -lt $bytes.Length; $i++) {
            $bytes[$i] = $bytes[$i] -bxor 0x01
            $computed = Get-Hmac $opened.MacKey $bytes
            if (Test-SameBytes $bytes[0..31] $computed) { $undetected.Add($i) }
            $bytes[$i] = $bytes[$i] -bxor 0x01
        }
        $bytes.Length | Should -BeGreaterThan 48
        $undetected.Count | Should -Be 0 -Because "changes at $($undetected -join ', ') went unnoticed"
    }

    It 'gives every wrap of the same project its own keys, IV and ciphertext' {
        $first = $opened
        $second = Open-IntuneWin (Invoke-Wrap $project).IntuneWin
        $second.Key | Should -Not -Be $first.Key
        $second.MacKey | Should -Not -Be $first.MacKey
        $second.Iv | Should -Not -Be $first.Iv
        Test-SameBytes $second.Encrypted[48..($second.Encrypted.Length - 1)] $first.Encrypted[48..($first.Encrypted.Length - 1)] | Should -BeFalse
        Test-SameBytes ($second.Entries | Where-Object Name -EQ 'Install.ps1').Bytes $installPs1 | Should -BeTrue
    }
}
