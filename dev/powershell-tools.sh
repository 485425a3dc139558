#!/usr/bin/env bash
# Installs what the PowerShell suites need, on a fresh machine too: PowerShell
# 7.6.9 as a .NET global tool, and Pester 5.7.1 from the NuGet registry into
# .cache/pester (the suites import it by path; PowerShell's own gallery is not
# reachable from our machines). Needs the .NET SDK (dotnet) on PATH.
set -euo pipefail
cd "$(dirname "$0")/.."

pwsh_version=7.6.9
pester_version=5.7.1
tools=$HOME/.dotnet/tools

if ! command -v dotnet >/dev/null 2>&1; then
  echo "dotnet (the .NET SDK) is not on PATH: PowerShell cannot be installed" >&2
  exit 1
fi
# Pinned: a later PowerShell may want a newer .NET than the machine has.
if [ "$("$tools/pwsh" --version 2>/dev/null)" != "PowerShell $pwsh_version" ]; then
  dotnet tool uninstall --global PowerShell >/dev/null 2>&1 || true
  dotnet tool install --global PowerShell --version "$pwsh_version" >/dev/null
fi
"$tools/pwsh" --version >/dev/null

module=.cache/pester/$pester_version/tools/Pester.psd1
if [ ! -f "$module" ]; then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  cat > "$scratch/pester.csproj" <<CSPROJ
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>net$(dotnet --version | cut -d. -f1,2)</TargetFramework></PropertyGroup>
  <ItemGroup><PackageDownload Include="Pester" Version="[$pester_version]" /></ItemGroup>
</Project>
CSPROJ
  dotnet restore "$scratch/pester.csproj" --packages "$scratch/packages" >/dev/null
  mkdir -p .cache/pester
  rm -rf ".cache/pester/$pester_version"
  cp -r "$scratch/packages/pester/$pester_version" ".cache/pester/$pester_version"
fi
test -f "$module"
