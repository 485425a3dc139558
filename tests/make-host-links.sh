#!/bin/sh
# Makes symbolic links on the Linux side for the Windows tests run under Wine: a
# Windows program cannot make one there, yet it must never delete through one.
# Each case folder gets an empty folder "outside" and a link to it at the path
# given below; the tests put their own files around them. Run by CTest before the
# tests (the host_links fixture), so every run starts from fresh links.
set -eu
root=$1
rm -rf "$root"
for entry in top:link empty:link inner:tree/link build:proj/build tools:proj/tools \
    payload:proj/payload/link; do
  case_dir=$root/${entry%%:*}
  link=$case_dir/${entry#*:}
  mkdir -p "$case_dir/outside" "$(dirname "$link")"
  ln -s "$case_dir/outside" "$link"
done
