#!/usr/bin/env bash
# Installs every built-in package of fixtures.sh from its folder feed with a real
# NuGet client, its dependencies from the same feed, and compares what it
# extracted with the files the package must hold, byte for byte (a file the
# client dropped or decoded to another name fails too).
#
# Usage: install.sh <nuget6|nuget2> <work-dir>
#   nuget6  NuGet.exe of NuGet.CommandLine under Mono (the client Windows users run)
#   nuget2  Debian's NuGet client 2.8.7, the strict old reader: it needs the
#           package's relationships and a content type for every file, and
#           predates SemVer 2 (a label of dotted parts, 1.0.0-beta.1), whose
#           packages it is not given
set -euo pipefail

client=$1
work=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd -P)
case $client in
  nuget6) nuget=(mono "$source_dir/.cache/nuget-commandline/6.13.1/tools/NuGet.exe") ;;
  nuget2) nuget=(/usr/bin/nuget) ;;
  *) echo "usage: $0 <nuget6|nuget2> <work-dir>" >&2; exit 2 ;;
esac
out=$work/install-$client
rm -rf "$out"
# A fresh home: no cache may answer for the package under test.
export HOME=$out/home
export NUGET_PACKAGES=$HOME/packages
mkdir -p "$HOME"

failed=0
while IFS=$'\t' read -r name id version; do
  if [ "$client" = nuget2 ] && [[ $version == *-*.* ]]; then
    echo "skip $name: NuGet 2 reads no SemVer 2 version ($version)"
    continue
  fi
  if ! "${nuget[@]}" install "$id" -Version "$version" -Source "$work/feed/$name" \
      -OutputDirectory "$out/$name" -NonInteractive >"$out/$name.log" 2>&1; then
    cat "$out/$name.log"
    echo "FAIL $name: $client could not install $id $version"
    failed=1
    continue
  fi
  installed=$out/$name/$id.$version
  # What the client keeps beside the package's files.
  find "$installed" -maxdepth 1 -type f \( -name '*.nupkg' -o -name '*.nuspec' \
    -o -name '.nupkg.metadata' -o -name '*.sha512' -o -name '.signature.p7s' \) -delete
  if diff -r "$work/expected/$name" "$installed"; then
    echo "ok $name"
  else
    echo "FAIL $name: $client extracted other files"
    failed=1
  fi
done <"$work/packages.tsv"
exit "$failed"
