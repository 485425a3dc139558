#!/bin/sh
# Ends the time-stamping authority make-fixture.sh started in DIR (it would end
# by itself when idle) and removes the fixture: a later run of the tests
# without CTest finds none and skips what needs it.
[ -f "$1/tsa.pid" ] && kill "$(cat "$1/tsa.pid")" 2>/dev/null
rm -rf "$1"
exit 0
