#!/bin/sh
# Stands first on PATH under the name "nuget" in front of Debian's NuGet client
# (NuGet 2.8.7 on Mono). That client packs and signs like the Windows one but has
# no "locals" command, which veskalpkg uses to probe that the client is usable.
# The shim answers exactly that probe, once it has made sure a real client is
# there, and hands every other command to the real client unchanged.
#
# NUGET_SHIM_REAL        the real client (default: the next "nuget" on PATH)
# NUGET_SHIM_KEEP_MANIFEST  when set, "pack" first copies the manifest there
#                        (veskalpkg removes its manifest after a build)
set -eu

case $0 in
  */*) self_dir=$(cd "${0%/*}" && pwd -P) ;;
  *) self_dir=$(pwd -P) ;;
esac
real=${NUGET_SHIM_REAL:-}
if [ -z "$real" ]; then
  set -f
  old_ifs=$IFS
  IFS=:
  for dir in $PATH; do
    [ -n "$dir" ] && [ -d "$dir" ] || continue
    [ "$(cd "$dir" && pwd -P)" = "$self_dir" ] && continue
    # Never ourselves again under another folder name (a link to the shim).
    [ "$dir/nuget" -ef "$0" ] && continue
    if [ -f "$dir/nuget" ] && [ -x "$dir/nuget" ]; then
      real=$dir/nuget
      break
    fi
  done
  IFS=$old_ifs
  set +f
fi
if [ -z "$real" ]; then
  echo "nuget-shim: no NuGet client found on PATH behind $self_dir" >&2
  exit 1
fi

if [ "$#" -eq 3 ] && [ "$1" = locals ] && [ "$2" = all ] && [ "$3" = -list ]; then
  echo "http-cache: ${HOME:-/root}/.local/share/NuGet/v3-cache"
  echo "global-packages: ${HOME:-/root}/.nuget/packages/"
  echo "temp: ${TMPDIR:-/tmp}/NuGetScratch"
  exit 0
fi

if [ -n "${NUGET_SHIM_KEEP_MANIFEST:-}" ] && [ "${1:-}" = pack ] && [ "$#" -ge 2 ]; then
  cp -- "$2" "$NUGET_SHIM_KEEP_MANIFEST"
fi
exec "$real" "$@"
