# Puts the process's environment back as $Saved ([Environment]::GetEnvironmentVariables()
# taken before) holds it: what was added is removed, what was changed set back.
# The suites run scripts in sessions of the test's own process, and what a
# script does to the environment must end with it, as it would with a process.
function Restore-Environment([Collections.IDictionary]$Saved) {
    foreach ($name in @([Environment]::GetEnvironmentVariables().Keys)) {
        if (-not $Saved.Contains($name)) { [Environment]::SetEnvironmentVariable($name, $null) }
    }
    foreach ($name in $Saved.Keys) {
        if ([Environment]::GetEnvironmentVariable($name) -cne $Saved[$name]) { [Environment]::SetEnvironmentVariable($name, $Saved[$name]) }
    }
}
