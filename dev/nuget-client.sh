# Sourced by dev/nuget-integration.sh and dev/sample.sh: Debian's NuGet client and
# the shim that lets veskalpkg use it.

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

# Debian's NuGet client (NuGet 2.8.7 on Mono).
ensure_nuget_client() {
  if [ -x /usr/bin/nuget ]; then return 0; fi
  install_missing_packages nuget
}

# Makes <bindir>/nuget the shim in front of the real client and puts <bindir>
# first on PATH.
use_nuget_shim() {
  local bindir=$1 here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
  mkdir -p "$bindir"
  ln -sf "$here/nuget-shim.sh" "$bindir/nuget"
  export NUGET_SHIM_REAL=/usr/bin/nuget
  export PATH="$bindir:$PATH"
}
