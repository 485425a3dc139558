#!/bin/sh
# Stands first on PATH under the name "nuget" and runs NuGet.CommandLine's
# NuGet.exe, the client Windows users run (the version dev/nuget-tools.sh pins),
# under Mono, with every argument unchanged. That client answers veskalpkg's
# probe ("locals all -list") and packs itself, and has a "sign" command (a
# signature needs a certificate in the store, which our test machines lack).
# Debian's own NuGet client (2.8.7) has no "sign" and no "locals": it serves our
# tests only as an old reader of packages.
#
# NUGET_SHIM_EXE            NuGet.exe (default: the one dev/nuget-tools.sh keeps)
# NUGET_SHIM_KEEP_MANIFEST  when set, "pack" first copies the manifest there
#                           (veskalpkg removes its manifest after a build)
set -eu

if [ -z "${NUGET_SHIM_EXE:-}" ]; then
  case $0 in
    */*) self=$0 ;;
    *) self=$(command -v -- "$0") ;;
  esac
  # Through the link that stands on PATH, to the working tree's dev folder.
  while [ -L "$self" ]; do
    target=$(readlink -- "$self")
    case $target in
      /*) self=$target ;;
      *) self=${self%/*}/$target ;;
    esac
  done
  NUGET_SHIM_EXE=$(cd "${self%/*}/.." && pwd -P)/.cache/nuget-commandline/6.13.1/tools/NuGet.exe
fi
if [ ! -f "$NUGET_SHIM_EXE" ]; then
  echo "nuget-shim: $NUGET_SHIM_EXE is missing (run dev/nuget-tools.sh)" >&2
  exit 1
fi

if [ -n "${NUGET_SHIM_KEEP_MANIFEST:-}" ] && [ "${1:-}" = pack ] && [ "$#" -ge 2 ]; then
  cp -- "$2" "$NUGET_SHIM_KEEP_MANIFEST"
fi
exec mono "$NUGET_SHIM_EXE" "$@"
