#!/bin/sh
# Checks what Windows reads from veskalpkg.exe without running it: the version
# resource that Explorer, Defender and application-control policies show, and a
# link time of zero in the PE header (a time stamp would make every build
# differ). Reads the file with the mingw-w64 binutils only.
# Usage: pe_header_test.sh <veskalpkg.exe> <version text> <four numbers a.b.c.d>
set -eu
exe=$1 version=$2 numbers=$3
fail=0
problem() { echo "$exe: $*" >&2; fail=1; }

# Reads an unsigned little-endian 32-bit number at a byte offset.
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }

pe=$(u32 "$exe" 60)
[ "$(u32 "$exe" $((pe + 8)))" = 0 ] || problem "the PE header has a link time stamp"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
x86_64-w64-mingw32-objcopy -O binary -j .rsrc "$exe" "$tmp/rsrc" || problem "no resources"

# The string table: each name is followed directly by its value (UTF-16 text).
strings -el -n1 "$tmp/rsrc" >"$tmp/strings"
value() { awk -v key="$1" 'found { print; exit } $0 == key { found = 1 }' "$tmp/strings"; }
expect() {
  got=$(value "$1")
  [ "$got" = "$2" ] || problem "$1 is \"$got\", expected \"$2\""
}
expect FileVersion "$version"
expect ProductVersion "$version"
expect ProductName veskalpkg
expect OriginalFilename veskalpkg.exe
expect InternalName veskalpkg
[ -n "$(value FileDescription)" ] || problem "FileDescription is empty"

# The fixed part after the 0xFEEF04BD signature: file version as two 32-bit
# numbers (major<<16|minor, patch<<16|build), what Explorer shows as "File version".
at=$(LC_ALL=C grep -obUaP '\xbd\x04\xef\xfe' "$tmp/rsrc" | head -n1 | cut -d: -f1)
if [ -z "$at" ]; then
  problem "no fixed version information"
else
  ms=$(u32 "$tmp/rsrc" $((at + 8))) ls=$(u32 "$tmp/rsrc" $((at + 12)))
  got=$((ms >> 16)).$((ms & 65535)).$((ls >> 16)).$((ls & 65535))
  [ "$got" = "$numbers" ] || problem "FILEVERSION is $got, expected $numbers"
fi

[ "$fail" -eq 0 ] && echo "$exe: version $version ($numbers), no link time stamp"
exit "$fail"
