# Stand-ins for what the signing command needs from Windows: the current user's
# certificate store and Set-AuthenticodeSignature. Functions take precedence
# over cmdlets of the same name, so the command runs unchanged after this file.
# They follow ../shared/POWERSHELL.md, "Signing facts": -CodeSigningCert lists
# only certificates fit for code signing that have their private key, a store
# can hold the expired twin of a renewed certificate, and a signature whose
# time stamp failed can come back Valid without a time-stamp certificate.
#
# VESKALPKG_CERTS               the store: entries separated by ";", each
#                               "subject|thumbprint[|notBefore|notAfter[|uses]]";
#                               the dates default to 2000-01-01 and 2100-01-01,
#                               uses to "codesign,key" (fit for code signing,
#                               private key present)
# VESKALPKG_SIGN_TRACE          file each signing call appends one JSON line to
# VESKALPKG_SIGN_FAIL           a wildcard; files whose name matches get a
#                               signature whose Status is not Valid
# VESKALPKG_SIGN_NO_TIMESTAMP   a wildcard; files whose name matches get a Valid
#                               signature without a time stamp

$script:certificates = @(
    foreach ($entry in ($env:VESKALPKG_CERTS -split ';')) {
        if ($entry) {
            $fields = @($entry -split '\|')
            $uses = if ($fields.Count -gt 4) { $fields[4] -split ',' } else { @('codesign', 'key') }
            [pscustomobject]@{
                Subject       = $fields[0]
                Thumbprint    = $fields[1]
                NotBefore     = if ($fields.Count -gt 2) { [datetime]$fields[2] } else { [datetime]'2000-01-01' }
                NotAfter      = if ($fields.Count -gt 3) { [datetime]$fields[3] } else { [datetime]'2100-01-01' }
                HasPrivateKey = $uses -contains 'key'
                CodeSigning   = $uses -contains 'codesign'
                PSPath        = "Cert:\CurrentUser\My\$($fields[1])"
            }
        }
    }
)

function Get-ChildItem {
    param([Parameter(Position = 0)][string]$Path, [switch]$CodeSigningCert, [Parameter(ValueFromRemainingArguments)]$Rest)
    $store = 'Cert:\CurrentUser\My'
    if (-not $Path.StartsWith($store, [StringComparison]::OrdinalIgnoreCase)) {
        return Microsoft.PowerShell.Management\Get-ChildItem @PSBoundParameters
    }
    $listed = if ($CodeSigningCert) { @($script:certificates | Where-Object { $_.CodeSigning -and $_.HasPrivateKey }) } else { $script:certificates }
    $below = $Path.Substring($store.Length).TrimStart('\')
    if (-not $below) { return $listed }
    $found = @($listed | Where-Object { $_.Thumbprint -eq $below })
    if ($found.Count -eq 0) { Write-Error "Cannot find path '$Path' because it does not exist."; return }
    $found
}

function Set-AuthenticodeSignature {
    param([string]$FilePath, [string]$LiteralPath, $Certificate, [string]$HashAlgorithm, [string]$TimestampServer)
    # -FilePath takes wildcards, as the cmdlet's does; -LiteralPath does not.
    $paths = if ($PSBoundParameters.ContainsKey('LiteralPath')) {
        if (Test-Path -LiteralPath $LiteralPath) { $LiteralPath }
    } else {
        @(Resolve-Path -Path $FilePath -ErrorAction SilentlyContinue | ForEach-Object ProviderPath)
    }
    if (-not $paths) {
        Write-Error "Cannot find path '$FilePath$LiteralPath' because it does not exist."
        return
    }
    foreach ($p in $paths) {
        $leaf = Split-Path -Leaf $p
        $ok = -not ($env:VESKALPKG_SIGN_FAIL -and $leaf -like $env:VESKALPKG_SIGN_FAIL)
        $stamped = $ok -and $TimestampServer -and -not ($env:VESKALPKG_SIGN_NO_TIMESTAMP -and $leaf -like $env:VESKALPKG_SIGN_NO_TIMESTAMP)
        [IO.File]::AppendAllText($env:VESKALPKG_SIGN_TRACE, (@{
                    path = $p; thumbprint = $Certificate.Thumbprint; hash = $HashAlgorithm; timestamp = $TimestampServer
                    literal = $PSBoundParameters.ContainsKey('LiteralPath')
                } | ConvertTo-Json -Compress) + "`n")
        [pscustomobject]@{
            Path                   = $p
            Status                 = if ($ok) { 'Valid' } else { 'UnknownError' }
            StatusMessage          = if ($ok) { 'Signature verified.' } else { 'The time-stamp server could not be reached.' }
            TimeStamperCertificate = if ($stamped) { [pscustomobject]@{ Subject = 'CN=Time Stamping' } } else { $null }
        }
    }
}
