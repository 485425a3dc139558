#!/usr/bin/env bash
# Installs the NuGet clients and readers the package tests use, on a fresh
# machine too:
#  - NuGet.CommandLine 6.13.1 (NuGet.exe, today's client on Windows), run under
#    Mono as "nuget": from the NuGet registry into .cache/nuget-commandline;
#  - the Mono libraries it needs beside Debian's Mono runtime, and Debian's own
#    NuGet client (2.8.7), kept only as the old, strict reader of packages;
#  - the package reader (tests/nupkg-readers, NuGet.Packaging 8.0.0 on .NET),
#    built once into .cache/nupkg-reader.
# Installs Debian packages with apt-get when they are missing (as root). Needs
# the .NET SDK (dotnet) on PATH. Prints nothing when all is there.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

nuget_version=6.13.1

# shellcheck source=dev/nuget-client.sh
. dev/nuget-client.sh
install_missing_packages mono-runtime nuget libmono-system-net-http4.0-cil \
  libmono-system-io-compression4.0-cil

if ! command -v dotnet >/dev/null 2>&1; then
  echo "dotnet (the .NET SDK) is not on PATH: the NuGet tools cannot be installed" >&2
  exit 1
fi
framework=net$(dotnet --version | cut -d. -f1,2)

exe=.cache/nuget-commandline/$nuget_version/tools/NuGet.exe
if [ ! -f "$exe" ]; then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  cat > "$scratch/download.csproj" <<CSPROJ
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>$framework</TargetFramework></PropertyGroup>
  <ItemGroup><PackageDownload Include="NuGet.CommandLine" Version="[$nuget_version]" /></ItemGroup>
</Project>
CSPROJ
  dotnet restore "$scratch/download.csproj" --packages "$scratch/packages" >/dev/null
  mkdir -p .cache/nuget-commandline
  rm -rf ".cache/nuget-commandline/$nuget_version"
  cp -r "$scratch/packages/nuget.commandline/$nuget_version" ".cache/nuget-commandline/$nuget_version"
fi
test -f "$exe"

# The reader is rebuilt when its sources change; the build restores
# NuGet.Packaging (pinned in the project file) from the registry.
reader=.cache/nupkg-reader
stamp=$(cat tests/nupkg-readers/NupkgReader.csproj tests/nupkg-readers/*.cs | sha256sum | cut -c1-16)-$framework
if [ "$(cat "$reader/stamp" 2>/dev/null)" != "$stamp" ]; then
  rm -rf "$reader"
  mkdir -p "$reader"
  if ! dotnet build tests/nupkg-readers/NupkgReader.csproj -c Release -nologo -v q \
      "-p:TargetFramework=$framework" "-p:BaseIntermediateOutputPath=$root/$reader/obj/" \
      -o "$reader/bin" >"$reader/build.log" 2>&1; then
    cat "$reader/build.log" >&2
    exit 1
  fi
  echo "$stamp" > "$reader/stamp"
fi
test -f "$reader/bin/NupkgReader.dll"
