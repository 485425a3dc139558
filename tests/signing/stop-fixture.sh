#!/bin/sh
# Ends the time-stamping authority make-fixture.sh started in DIR (it would end
# by itself when idle).
[ -f "$1/tsa.pid" ] && kill "$(cat "$1/tsa.pid")" 2>/dev/null
exit 0
