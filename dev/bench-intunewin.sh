#!/usr/bin/env bash
# Wraps a 1 GiB sparse package into an .intunewin with the stand-in
# IntuneWinAppUtil.exe and checks that the packager's peak memory stays under
# 32 MiB: the package is streamed into the staging folder, never held whole.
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
mkdir -p "$work/bin" "$work/build" "$work/tmp"
cp "$standin" "$work/bin/IntuneWinAppUtil.exe"
chmod 0755 "$work/bin/IntuneWinAppUtil.exe"
truncate -s "${size_mib}M" "$work/build/Tool-1.0.nupkg"

start=$(date +%s.%N)
out=$(PATH="$work/bin" TMPDIR="$work/tmp" "$bench" "$work/build/Tool-1.0.nupkg")
end=$(date +%s.%N)

peak_kib=$(sed -n 's/^peak-rss-kib: //p' <<<"$out")
[[ "$peak_kib" =~ ^[0-9]+$ ]] || { echo "FAIL: no peak memory reported" >&2; exit 1; }
[[ -f "$work/build/Tool-1.0.intunewin" ]] || { echo "FAIL: no Tool-1.0.intunewin was created" >&2; exit 1; }
[[ ! -e "$work/build/Install.intunewin" ]] || { echo "FAIL: Install.intunewin was left behind" >&2; exit 1; }
if [[ -n "$(ls -A "$work/tmp")" ]]; then
  echo "FAIL: the staging folder was left in $work/tmp" >&2
  exit 1
fi

printf 'package: %d MiB, time: %.1f s, peak memory: %d KiB (limit %d KiB)\n' \
  "$size_mib" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" "$peak_kib" "$limit_kib"
if (( peak_kib >= limit_kib )); then
  echo "FAIL: peak memory is not below 32 MiB" >&2
  exit 1
fi
echo "OK"
