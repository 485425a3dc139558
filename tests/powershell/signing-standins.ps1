# Stand-ins for what the signing command needs from Windows: the current user's
# certificate store and Set-AuthenticodeSignature. Functions take precedence
# over cmdlets of the same name, so the command runs unchanged after this file.
#
# VESKALPKG_CERTS        the store: "subject|thumbprint" entries separated by ";"
# VESKALPKG_SIGN_TRACE   file each signing call appends one JSON line to
# VESKALPKG_SIGN_FAIL    a wildcard; files whose name matches get a signature
#                        whose Status is not Valid (as when the time-stamp
#                        server cannot be reached)

$script:certificates = @(
    foreach ($entry in ($env:VESKALPKG_CERTS -split ';')) {
        if ($entry) {
            $subject, $thumbprint = $entry -split '\|', 2
            [pscustomobject]@{ Subject = $subject; Thumbprint = $thumbprint; PSPath = "Cert:\CurrentUser\My\$thumbprint" }
        }
    }
)

function Get-ChildItem {
    param([Parameter(Position = 0)][string]$Path, [Parameter(ValueFromRemainingArguments)]$Rest)
    $store = 'Cert:\CurrentUser\My'
    if (-not $Path.StartsWith($store, [StringComparison]::OrdinalIgnoreCase)) {
        return Microsoft.PowerShell.Management\Get-ChildItem @PSBoundParameters
    }
    $below = $Path.Substring($store.Length).TrimStart('\')
    if (-not $below) { return $script:certificates }
    $found = @($script:certificates | Where-Object { $_.Thumbprint -eq $below })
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
        $ok = -not ($env:VESKALPKG_SIGN_FAIL -and (Split-Path -Leaf $p) -like $env:VESKALPKG_SIGN_FAIL)
        [IO.File]::AppendAllText($env:VESKALPKG_SIGN_TRACE, (@{
                    path = $p; thumbprint = $Certificate.Thumbprint; hash = $HashAlgorithm; timestamp = $TimestampServer
                    literal = $PSBoundParameters.ContainsKey('LiteralPath')
                } | ConvertTo-Json -Compress) + "`n")
        [pscustomobject]@{
            Path          = $p
            Status        = if ($ok) { 'Valid' } else { 'UnknownError' }
            StatusMessage = if ($ok) { 'Signature verified.' } else { 'The time-stamp server could not be reached.' }
        }
    }
}
