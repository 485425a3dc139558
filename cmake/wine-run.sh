#!/bin/sh
# Runs a Windows test program under Wine. Started directly, the first Wine process
# spawns a wineserver that inherits the test's output pipes, and CTest then waits
# for it to exit (seconds per test). So one persistent wineserver is started once,
# detached from our descriptors, and the prefix is initialised once, under a lock
# so that parallel tests do not race.
set -e
: "${WINEPREFIX:=${VESKALPKG_WINEPREFIX:-$HOME/.cache/veskalpkg-wine}}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver64
[ -x "$WINESERVER" ] || WINESERVER=/usr/lib/wine/wineserver
mkdir -p "$WINEPREFIX"
(
  flock 9
  # -p60: stay up for 60 s after the last client, so consecutive tests reuse it;
  # when one is already running this start fails quietly.
  setsid "$WINESERVER" -p60 </dev/null >/dev/null 2>&1 9>&- || true
  if [ ! -f "$WINEPREFIX/.veskalpkg-ready" ]; then
    "$WINE" wineboot -i </dev/null >/dev/null 2>&1 9>&- || true
    touch "$WINEPREFIX/.veskalpkg-ready"
  fi
) 9>"$WINEPREFIX.lock"
exec "$WINE" "$@"
