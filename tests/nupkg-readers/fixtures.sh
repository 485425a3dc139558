#!/usr/bin/env bash
# Builds the packages the reader checks judge: fixture projects in every install
# mode, with nested and non-ASCII names, "%", spaces, dot-files and empty files,
# each packed twice from the same files: by veskalpkg's built-in writer, and by
# NuGet's client (NuGet.exe under Mono, behind dev/nuget-shim.sh) through
# veskalpkg's ordinary build.
#
# Usage: fixtures.sh <veskalpkg> <work-dir>
# Leaves in <work-dir>:
#   fixtures.tsv    name, built-in package, client package, expected files,
#                   scratch folder, expected metadata or "-" (what NupkgReader
#                   reads)
#   packages.tsv    name, id, version
#   feed/<name>/    the built-in package as <id>.<version>.nupkg, with the
#                   packages it depends on: a folder feed
#   expected/<name>/  the files the package must hold: the payload as it is on
#                   disk, the hooks as the client packed them (as the built-in
#                   writer did, for a fixture only it can pack: its client
#                   package is "-")
set -euo pipefail

veskalpkg=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd -P)
source_dir=$(cd "$here/../.." && pwd -P)
rm -rf "$work"
mkdir -p "$work/bin" "$work/home"
ln -s "$source_dir/dev/nuget-shim.sh" "$work/bin/nuget"
# NuGet keeps caches and settings in the home folder: a fresh one per run.
export HOME=$work/home
export NUGET_SHIM_EXE=$source_dir/.cache/nuget-commandline/6.13.1/tools/NuGet.exe

# project <name> <id> <version> <extra build-info lines>
project() {
  local dir=$work/projects/$1
  mkdir -p "$dir/payload" "$dir/scripts"
  printf 'product:\n  name: %s\n  version: %s\n  developer: Acme & Sons <ops>\n  identifier: %s\n%b' \
    "$1" "$2" "$3" "$4" >"$dir/build-info.yaml"
  echo "$dir"
}

# Installer mode: an installer, nested folders, an empty file, both lifecycle
# scripts, and a description with markup characters and quotes.
p=$(project Installer "'01.2'" Acme.Installer \
  "  description: 'Installs <Tool> & friends, \"quoted\" and it''s fine'\n")
mkdir -p "$p/payload/bin" "$p/payload/lib/deep/er/still"
printf 'MZ not really an installer\n' >"$p/payload/bin/setup.exe"
printf '{"deep": true}\n' >"$p/payload/lib/deep/er/still/data.json"
: >"$p/payload/lib/empty.dat"
printf 'Write-Host "pre"\r\n' >"$p/scripts/preinstall-10.ps1"
printf 'Write-Host "post"' >"$p/scripts/postinstall.ps1"

# Copy mode: the names readers have trouble with, and entries stored and
# deflated in chunks.
p=$(project Copy 2.0.1.7 Acme.Copy "install_location: C:\\Program Files\\Acme Copy\n")
mkdir -p "$p/payload/ünïcödé/データ" "$p/payload/.config" "$p/payload/with space"
printf 'a' >"$p/payload/ünïcödé/データ/файл.txt"
printf 'b' >"$p/payload/50%.txt"
printf 'd' >"$p/payload/with space/read me.md"
printf 'KEY=value\n' >"$p/payload/.env"
printf '[x]\n' >"$p/payload/.config/settings.ini"
printf 'e' >"$p/payload/NoExtension"
printf 'f' >"$p/payload/UPPER.TXT"
printf 'g' >"$p/payload/lower.txt"
: >"$p/payload/empty"
# Stored: random bytes do not shrink, in one chunk and in several.
head -c 300000 /dev/urandom >"$p/payload/random.bin"
head -c 2000 /dev/urandom >"$p/payload/small-random.bin"
# Deflated in chunks, on several threads: a text of many, and one that ends on a
# chunk's end (128 KiB).
awk 'BEGIN { for (i = 0; i < 40000; i++) printf "line %d of a text that compresses\n", i }' \
  >"$p/payload/big.txt"
head -c 262144 "$p/payload/big.txt" >"$p/payload/two-chunks.txt"
# No extension, in a folder whose name holds one: an Override of its own.
mkdir -p "$p/payload/v1.2"
printf 'MIT\n' >"$p/payload/v1.2/LICENSE"
printf 'Write-Host "pre"\n' >"$p/scripts/PreInstall.ps1"

# A name holding an escape: NuGet's client packs it as it is, and its own
# readers then decode it ("a%20b.txt" comes back as "a b.txt"), so veskalpkg
# refuses what the client packed. Only the built-in writer, which writes "%" as
# "%25", can pack it.
p=$(project Escapes 4.0 Acme.Escapes "install_location: C:\\Program Files\\Acme Escapes\n")
printf 'c' >"$p/payload/a%20b.txt"
printf 'd' >"$p/payload/100%%.txt"

# What only the built-in writer packs, and how a build with the client must
# fail for each.
declare -A client_refusal=(
  [Escapes]='the package does not hold what the manifest lists'
  [Chocolatey]='the NuGet client cannot pack package_source_url'
)

# Script-only mode: nothing in the payload.
p=$(project ScriptOnly 3.0 Acme.ScriptOnly "")
printf 'Write-Host "only this"\n' >"$p/scripts/postinstall-1.ps1"

# What the packages below depend on: its feed serves theirs too.
p=$(project Runtime 1.4 Acme.Runtime "")
printf 'Write-Host "runtime"\n' >"$p/scripts/postinstall.ps1"
depends_on_runtime=" Metadata Chocolatey "

# Every metadata key NuGet's client packs too, a SemVer 2 pre-release and a
# dependency by a range; what each element must read as.
p=$(project Metadata "'02.0-beta.1'" Acme.Metadata "  title: Acme \"Metadata\" & more
  summary: A package that says everything
  tags: [acme, admin, metadata]
  release_notes: |
    Fixed:
    - the crash on start & exit
  project_url: https://acme.example/metadata
  license_url: https://acme.example/licence?v=2&lang=en
  require_license_acceptance: true
  icon_url: https://acme.example/icon.png
  copyright: (c) 2024 Acme
  dependencies:
    Acme.Runtime: '[1.0,2.0)'
")
printf 'MZ not really an installer\n' >"$p/payload/setup.exe"
mkdir -p "$work/metadata"
printf '%s\t%s\n' version 2.0.0-beta.1 title 'Acme "Metadata" & more' \
  authors 'Acme & Sons <ops>' summary 'A package that says everything' \
  tags 'acme admin metadata' releaseNotes 'Fixed:\n- the crash on start & exit' \
  projectUrl https://acme.example/metadata \
  licenseUrl 'https://acme.example/licence?v=2&lang=en' requireLicenseAcceptance true \
  iconUrl https://acme.example/icon.png copyright '(c) 2024 Acme' \
  dependency $'Acme.Runtime\t[1.0.0, 2.0.0)' >"$work/metadata/Metadata.tsv"

# Chocolatey's own links, which NuGet's client cannot pack (the build must say
# so), and a dependency on any version.
p=$(project Chocolatey 5.0 Acme.Chocolatey "  package_source_url: https://git.acme.example/packages/chocolatey
  docs_url: https://acme.example/docs
  bug_tracker_url: https://acme.example/issues
  dependencies:
    Acme.Runtime:
")
printf 'Write-Host "links"\n' >"$p/scripts/postinstall.ps1"
printf '%s\t%s\n' packageSourceUrl https://git.acme.example/packages/chocolatey \
  docsUrl https://acme.example/docs bugTrackerUrl https://acme.example/issues \
  tags admin dependency $'Acme.Runtime\t(, )' >"$work/metadata/Chocolatey.tsv"

: >"$work/fixtures.tsv"
: >"$work/packages.tsv"
for dir in "$work"/projects/*; do
  name=${dir##*/}
  id=$(sed -n 's/^  identifier: //p' "$dir/build-info.yaml")
  for kind in builtin client; do
    mkdir -p "$work/$kind"
    cp -a "$dir" "$work/$kind/$name"
  done
  if ! "$veskalpkg" -nupkg-builtin "$work/builtin/$name" >"$work/builtin/$name.log" 2>&1; then
    cat "$work/builtin/$name.log"
    echo "the built-in build of $name failed" >&2
    exit 1
  fi
  builtin_pkg=$(echo "$work/builtin/$name/build/"*.nupkg)
  if [ -n "${client_refusal[$name]:-}" ]; then
    # The client cannot pack this one as it is: the build must say so, not pass.
    if PATH="$work/bin:$PATH" "$veskalpkg" "$work/client/$name" >"$work/client/$name.log" 2>&1 ||
       ! grep -qF "${client_refusal[$name]}" "$work/client/$name.log"; then
      cat "$work/client/$name.log"
      echo "the client build of $name was not refused" >&2
      exit 1
    fi
    client_pkg=-
    reference=$builtin_pkg
  else
    if ! PATH="$work/bin:$PATH" "$veskalpkg" "$work/client/$name" >"$work/client/$name.log" 2>&1; then
      cat "$work/client/$name.log"
      echo "the client build of $name failed" >&2
      exit 1
    fi
    client_pkg=$(echo "$work/client/$name/build/"*.nupkg)
    reference=$client_pkg
  fi
  # The version as NuGet states it: in the client's manifest.
  version=$(unzip -p "$reference" "$id.nuspec" | sed -n 's:.*<version>\(.*\)</version>.*:\1:p')

  expected=$work/expected/$name
  mkdir -p "$expected"
  cp -a "$dir/payload" "$expected/"
  (cd "$expected" && unzip -q "$reference" 'tools/*')
  find "$expected" -type d -empty -delete  # a package holds files only
  mkdir -p "$work/feed/$name"
  cp "$builtin_pkg" "$work/feed/$name/$id.$version.nupkg"
  metadata=$work/metadata/$name.tsv
  [ -f "$metadata" ] || metadata=-
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$builtin_pkg" "$client_pkg" "$expected" \
    "$work/extracted/$name" "$metadata" >>"$work/fixtures.tsv"
  printf '%s\t%s\t%s\n' "$name" "$id" "$version" >>"$work/packages.tsv"
done
for name in $depends_on_runtime; do
  cp "$work/feed/Runtime/"*.nupkg "$work/feed/$name/"
done
echo "built $(wc -l <"$work/packages.tsv") fixtures in $work"
