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
  # -p600: stay up for 10 minutes after the last client, so consecutive tests and
  # test runs reuse it (dev/test.sh stops it when done); when one is already
  # running this start fails (status 2).
  if setsid "$WINESERVER" -p600 </dev/null >/dev/null 2>&1 9>&-; then
    # A fresh server has no services yet. Start them here, detached from our
    # descriptors: started by the test program, they would inherit its output pipes
    # and CTest would wait for them until the server exits.
    if [ ! -f "$WINEPREFIX/.veskalpkg-ready" ]; then
      "$WINE" wineboot -i </dev/null >/dev/null 2>&1 9>&- || true
      touch "$WINEPREFIX/.veskalpkg-ready"
    else
      "$WINE" wineboot </dev/null >/dev/null 2>&1 9>&- || true
    fi
  fi
) 9>"$WINEPREFIX.lock"
exec "$WINE" "$@"
