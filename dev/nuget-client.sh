# Sourced by dev/nuget-integration.sh and dev/sample.sh: the NuGet client Windows
# users run (NuGet.CommandLine's NuGet.exe under Mono, installed by
# dev/nuget-tools.sh) and the shim that puts it on PATH as "nuget".

# Installs the Debian packages named (as root, with apt-get) when any is missing.
install_missing_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages: ${missing[*]} (run as root to install them)" >&2
    return 1
  fi
  echo "installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# NuGet.exe, Mono and the readers, when any is missing.
ensure_nuget_client() {
  "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)/nuget-tools.sh"
}

# Makes <bindir>/nuget the shim that runs NuGet.exe and puts <bindir> first on
# PATH.
use_nuget_shim() {
  local bindir=$1 here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
  mkdir -p "$bindir"
  ln -sf "$here/nuget-shim.sh" "$bindir/nuget"
  export NUGET_SHIM_EXE="$here/../.cache/nuget-commandline/6.13.1/tools/NuGet.exe"
  export PATH="$bindir:$PATH"
}
