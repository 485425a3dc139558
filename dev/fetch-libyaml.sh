#!/usr/bin/env bash
# Puts libyaml's Debian source tarball into .cache/ for builds that cannot use the
# system's libyaml (the mingw-w64 cross build). The build checks its SHA-256.
set -euo pipefail
cd "$(dirname "$0")/.."
tarball=.cache/libyaml_0.2.5.orig.tar.gz
sha=fa240dbf262be053f3898006d502d514936c818e422afdcf33921c63bed9bf2e
if [ -f "$tarball" ] && echo "$sha  $tarball" | sha256sum -c --status; then exit 0; fi
mkdir -p .cache
if ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  # Source entries for the archive the machine already uses.
  cat > /etc/apt/sources.list.d/veskalpkg-src.sources <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  apt-get update -qq
fi
(cd .cache && apt-get source --download-only libyaml >/dev/null 2>&1)
echo "$sha  $tarball" | sha256sum -c --status
