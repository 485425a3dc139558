#!/usr/bin/env bash
# Measures the built-in package writer on large payloads: builds packages of
# three generated payloads (1,000, 20,000 and 100,000 empty files nested 1 to 7
# levels deep, a third of the names non-ASCII, the same tree for the same seed;
# see dev/bench_payload.cpp) with -nupkg-builtin, and in the same run zips the
# same payload with `zip -q -r -6` (the same deflate level). Prints the wall
# time (best of several runs) of both and the packager's peak memory. Both run
# on the cores of BENCH_CPUS ("0,1", those of a CI machine), the packager with
# a thread for each.
#
# Fails when, at any size, the packager needs more than 1.3 times zip's time,
# or peaks at 16 MiB of memory or more.
#
# With BENCH_NUPKG_BIG=1 it then packs one file of 4.5 GiB of random bytes
# (ZIP64) and has NuGet's own package library extract it and compare it with
# the original (needs dev/nuget-tools.sh, and some 14 GiB free in the temporary
# directory).
#
# Usage: dev/bench-nupkg.sh [build-dir]   (default: out/bench, a Release build)
# Settings: BENCH_NUPKG_SIZES ("1000 20000 100000"), BENCH_NUPKG_SEED,
# BENCH_NUPKG_RUNS (timed runs per program, 3), BENCH_NUPKG_BIG, BENCH_CPUS. Installs zip
# and GNU time with apt-get when they are missing and it runs as root.
set -euo pipefail

src_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$src_dir/out/bench}
read -r -a sizes <<<"${BENCH_NUPKG_SIZES:-1000 20000 100000}"
seed=${BENCH_NUPKG_SEED:-1207}
runs=${BENCH_NUPKG_RUNS:-3}
cpus=${BENCH_CPUS:-0,1}
max_time_ratio=1.3
max_peak_kib=$((16 * 1024))
. "$src_dir/dev/bench-lib.sh"

bench_need zip:zip /usr/bin/time:time
bench_build veskalpkg veskalpkg_bench_payload
veskalpkg=$(program veskalpkg)
generate=$(program veskalpkg_bench_payload)

work=$(mktemp -d "${TMPDIR:-/tmp}/bench-nupkg.XXXXXX")
trap 'rm -rf "$work"' EXIT

printf '%8s | %-12s | %-12s | %-7s | %s\n' files veskalpkg "zip -r -6" ratio "peak KiB"
status=0
for files in "${sizes[@]}"; do
  project=$work/p$files
  mkdir -p "$project"
  "$generate" "$project/payload" "$files" "$seed"
  bench_description "$project"
  build=(taskset -c "$cpus" "$veskalpkg" -nupkg-builtin "$project")
  reference=(taskset -c "$cpus" sh -c 'cd "$1" && rm -f "$2" && exec zip -q -r -6 "$2" payload' zip "$project" "$work/ref.zip")

  if ! "${build[@]}" >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    echo "FAIL: the build of $files files failed" >&2
    exit 1
  fi
  t_pkg=$(best_time "${build[@]}")
  t_zip=$(best_time "${reference[@]}")
  m_pkg=$(peak_kib "${build[@]}")
  r=$(ratio "$t_pkg" "$t_zip")
  printf '%8d | %8.3f s   | %8.3f s   | %5.2fx  | %d\n' "$files" "$t_pkg" "$t_zip" "$r" "$m_pkg"
  if awk -v r="$r" -v m="$max_time_ratio" 'BEGIN { exit !(r > m) }'; then
    echo "FAIL: $files files take ${r}x zip's time" >&2
    status=1
  fi
  if ((m_pkg >= max_peak_kib)); then
    echo "FAIL: $files files peak at $m_pkg KiB" >&2
    status=1
  fi
  rm -rf "$project"
done
echo "targets: at most ${max_time_ratio}x zip's time, peak memory under $max_peak_kib KiB"

if [[ "${BENCH_NUPKG_BIG:-}" == 1 ]]; then
  reader=$src_dir/.cache/nupkg-reader/bin/NupkgReader.dll
  nuget_exe=$src_dir/.cache/nuget-commandline/6.13.1/tools/NuGet.exe
  [[ -f "$reader" && -f "$nuget_exe" ]] || "$src_dir/dev/nuget-tools.sh"
  echo "== one file of 4.5 GiB"
  project=$work/big
  mkdir -p "$project/payload"
  bench_description "$project"
  # Random bytes do not compress: the entry's sizes and offsets need ZIP64.
  head -c $((4608 * 1024 * 1024)) /dev/urandom >"$project/payload/big.bin"
  start=$(date +%s%N)
  m_pkg=$(peak_kib taskset -c "$cpus" "$veskalpkg" -nupkg-builtin "$project")
  end=$(date +%s%N)
  echo "built-in writer: $(awk -v ns=$((end - start)) 'BEGIN { printf "%.1f", ns / 1e9 }') s, peak $m_pkg KiB"
  ((m_pkg < max_peak_kib)) || { echo "FAIL: peak $m_pkg KiB" >&2; status=1; }
  # What the package must hold: the payload, and the hooks as the package has
  # them (they were generated from the description alone).
  mkdir -p "$work/expected/payload"
  ln "$project/payload/big.bin" "$work/expected/payload/big.bin"
  (cd "$work/expected" && unzip -q "$project/build/Bench-1.0.0.nupkg" 'tools/*')
  printf 'big\t%s\t-\t%s\t%s\n' "$project/build/Bench-1.0.0.nupkg" "$work/expected" \
    "$work/extracted" >"$work/big.tsv"
  dotnet "$reader" "$work/big.tsv" || status=1
fi

((status == 0)) && echo "OK"
exit "$status"
