#!/usr/bin/env bash
# The main job on Linux: builds veskalpkg, installs NuGet's client when it is
# missing (NuGet.exe 6.13.1 under Mono, through dev/nuget-tools.sh), scaffolds a
# sample project with a small payload in a scratch folder, builds its package
# with that client (behind dev/nuget-shim.sh), wraps it into an .intunewin with
# the built-in writer (-intunewin-builtin: no IntuneWinAppUtil.exe needed) and
# lists the contents of both. Run as root on a fresh Debian 12 machine, it
# installs what it needs with apt-get. The scratch folder is kept to look at.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${VESKALPKG_OUT:-$root/out}
# shellcheck source=dev/nuget-client.sh
. "$root/dev/nuget-client.sh"

install_missing_packages g++ cmake ninja-build pkg-config libyaml-dev libssl-dev zlib1g-dev unzip ca-certificates
ensure_nuget_client

echo "== building veskalpkg"
cmake -S "$root" -B "$out/sample" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESKALPKG_TESTS=OFF >/dev/null
cmake --build "$out/sample" -j "${VESKALPKG_JOBS:-2}" >/dev/null
veskalpkg=$out/sample/veskalpkg

scratch=$(mktemp -d "${TMPDIR:-/tmp}/veskalpkg-sample.XXXXXX")
use_nuget_shim "$scratch/bin"
project=$scratch/SampleTool

echo "== scaffolding $project"
"$veskalpkg" -create "$project"
# The payload holds no installer: it is copied to a folder on the managed machine.
sed -i 's/^install_location: $/install_location: C:\\Program Files\\SampleTool/' "$project/build-info.yaml"
grep -qx 'install_location: C:\\Program Files\\SampleTool' "$project/build-info.yaml"
mkdir -p "$project/payload/SampleTool/bin" "$project/payload/SampleTool/config"
printf 'SampleTool, packaged by veskalpkg.\r\n' > "$project/payload/SampleTool/README.txt"
printf '@echo off\r\necho Hello from SampleTool\r\n' > "$project/payload/SampleTool/bin/hello.cmd"
printf '{ "greeting": "hello" }\n' > "$project/payload/SampleTool/config/settings.json"
printf 'Write-Host "SampleTool installed."\n' > "$project/scripts/postinstall.ps1"

echo "== building the package and its .intunewin"
"$veskalpkg" -verbose -intunewin-builtin "$project"

package=$(find "$project/build" -maxdepth 1 -name '*.nupkg' | head -n 1)
if [ -z "$package" ]; then
  echo "no package in $project/build" >&2
  exit 1
fi
echo "== $package"
unzip -l "$package"

# The .intunewin holds the encrypted package and Detection.xml, whose keys open
# it: list the entries only, never print the keys.
intunewin=${package%.nupkg}.intunewin
if [ ! -f "$intunewin" ]; then
  echo "no .intunewin in $project/build" >&2
  exit 1
fi
echo "== $intunewin"
unzip -l "$intunewin"
