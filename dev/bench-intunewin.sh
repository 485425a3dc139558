#!/usr/bin/env bash
# Wraps a 1 GiB package into an .intunewin twice, and checks that the packager's
# peak memory stays under 32 MiB each time: a sparse package with the stand-in
# IntuneWinAppUtil.exe (the package is streamed into the staging folder), and a
# package of random bytes with the built-in writer (-intunewin-builtin), which
# compresses, encrypts and archives it in blocks, never holding it whole; random
# bytes do not compress, so every stage handles the full size. It needs some
# 5 GiB free below $TMPDIR.
#
# Usage: dev/bench-intunewin.sh [build-dir]   (default: build)
# Needs a native (Linux) build; the targets it uses are built if missing.
set -euo pipefail

src_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$src_dir/build}
size_mib=${BENCH_PACKAGE_MIB:-1024}
limit_kib=$((32 * 1024))

if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
  cmake -S "$src_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build_dir" -j2 --target veskalpkg_bench_intunewin veskalpkg_standin >/dev/null

bench=$(find "$build_dir" -type f -name veskalpkg_bench_intunewin -perm -u+x | head -n1)
standin=$(find "$build_dir" -type f -name veskalpkg_standin -perm -u+x | head -n1)
[[ -n "$bench" && -n "$standin" ]] || { echo "bench or stand-in binary not found in $build_dir" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/bench-intunewin.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/build" "$work/tmp" "$work/empty-bin"
cp "$standin" "$work/bin/IntuneWinAppUtil.exe"
chmod 0755 "$work/bin/IntuneWinAppUtil.exe"
truncate -s "${size_mib}M" "$work/build/Tool-1.0.nupkg"

failed=0
# Runs one wrapping: $1 names it, $2 is the PATH, the rest are the bench's options.
measure() {
  local name=$1 path=$2 start end out peak_kib result_kib
  shift 2
  rm -f "$work/build/Tool-1.0.intunewin"
  start=$(date +%s.%N)
  out=$(PATH="$path" TMPDIR="$work/tmp" "$bench" "$@" "$work/build/Tool-1.0.nupkg")
  end=$(date +%s.%N)
  peak_kib=$(sed -n 's/^peak-rss-kib: //p' <<<"$out")
  [[ "$peak_kib" =~ ^[0-9]+$ ]] || { echo "FAIL ($name): no peak memory reported" >&2; failed=1; return; }
  [[ -f "$work/build/Tool-1.0.intunewin" ]] || { echo "FAIL ($name): no Tool-1.0.intunewin was created" >&2; failed=1; }
  [[ ! -e "$work/build/Install.intunewin" ]] || { echo "FAIL ($name): Install.intunewin was left behind" >&2; failed=1; }
  if [[ -n "$(ls -A "$work/tmp")" ]]; then
    echo "FAIL ($name): a staging or work folder was left in $work/tmp" >&2
    failed=1
  fi
  result_kib=$(( $(stat -c %s "$work/build/Tool-1.0.intunewin" 2>/dev/null || echo 0) >> 10 ))
  printf '%s: package: %d MiB, result: %d KiB, time: %.1f s, peak memory: %d KiB (limit %d KiB)\n' \
    "$name" "$size_mib" "$result_kib" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" \
    "$peak_kib" "$limit_kib"
  if (( peak_kib >= limit_kib )); then
    echo "FAIL ($name): peak memory is not below 32 MiB" >&2
    failed=1
  fi
}

measure IntuneWinAppUtil.exe "$work/bin"
head -c "${size_mib}M" /dev/urandom >"$work/build/Tool-1.0.nupkg"
# No tool on PATH: the built-in writer must not need one.
measure built-in "$work/empty-bin" --builtin

[[ $failed -eq 0 ]] || exit 1
echo "OK"
