#!/usr/bin/env bash
# Puts libyaml's Debian source tarball into .cache/ for builds that cannot use the
# system's libyaml (the mingw-w64 cross build). Its name and SHA-256 are read from
# cmake/Yaml.cmake, against which the build checks the tarball too.
#
# The tarball comes from the package archives this machine already uses: their
# entries are copied with the type deb-src into a private apt setup in .cache/apt,
# so neither the machine's apt configuration nor its package lists change.
set -euo pipefail
cd "$(dirname "$0")/.."

yaml_setting() { sed -nE "s/^set\($1 ([^ )]+)\)$/\1/p" cmake/Yaml.cmake; }
file=$(yaml_setting VESKALPKG_LIBYAML_FILE)
sha=$(yaml_setting VESKALPKG_LIBYAML_SHA256)
if [ -z "$file" ] || [ -z "$sha" ]; then
  echo "fetch-libyaml: cmake/Yaml.cmake names no libyaml tarball and SHA-256" >&2
  exit 1
fi
tarball=.cache/$file
if [ -f "$tarball" ] && echo "$sha  $tarball" | sha256sum -c --status; then exit 0; fi

apt_dir=$PWD/.cache/apt
rm -rf "$apt_dir"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial"
# One-line entries: "deb [options] URI suite components" becomes "deb-src ...".
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  sed -nE 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' "$f" >>"$apt_dir/sources.list.d/machine.list"
done
# deb822 entries: each stanza keeps its URIs, suites, components and key, and
# takes the type deb-src.
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  sed -E 's/^[Tt]ypes:.*/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/${f##*/}"
done

apt_options=(
  -o Dir::Etc::SourceList=/dev/null
  -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
  -o Dir::State::Lists="$apt_dir/lists"
  -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
  -o APT::Sandbox::User=root
)
log=$apt_dir/apt.log
# An archive that offers no sources, or cannot be reached, must not stop the one
# that holds libyaml; whether the tarball arrived decides.
apt-get "${apt_options[@]}" update >"$log" 2>&1 || true
if ! (cd .cache && apt-get "${apt_options[@]}" source --download-only libyaml) >>"$log" 2>&1 ||
   ! echo "$sha  $tarball" | sha256sum -c --status; then
  cat "$log" >&2
  echo "fetch-libyaml: no $file with the SHA-256 in cmake/Yaml.cmake from this machine's archives" >&2
  exit 1
fi
rm -rf "$apt_dir"
