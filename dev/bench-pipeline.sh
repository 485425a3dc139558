#!/usr/bin/env bash
# Times the whole job, from project folder to .intunewin (-nupkg-builtin
# -intunewin-builtin), on three payloads generated with a fixed seed (see
# dev/bench_pipeline_payload.cpp):
#   a  one installer of 300 MiB of random bytes and three scripts;
#   b  20,000 small text-like files of 1 to 30 KiB;
#   c  1 GiB in 50 files, every other one text-like, the others random bytes.
# In the same run, on the same files and the same cores, it times the
# references: `zip -q -r -0` followed by the cryptographic work of the wrap done
# with `openssl` (`openssl dgst -sha256` of the archive, then `openssl enc
# -aes-256-cbc` piped into `openssl dgst -sha256 -hmac`), `zip -q -r -6`, and
# `tar | pigz -6` with as many threads as the packager uses. Each program runs
# BENCH_ROUNDS times (3), the programs taking turns, and the best time of each
# counts: other work on the machine only ever adds time. The load average is
# printed before and after. All run on the cores of BENCH_CPUS ("0,1": the two
# cores of a CI machine) through taskset; the packager uses one thread per core
# it may run on.
#
# For each case it prints the times, the packager's time as a multiple of the
# reference its goal names, its peak memory, and the bytes it read and wrote
# per byte of payload (from /proc: every read and write call, whether the page
# cache served it or the disk). It fails where a goal is missed:
#   a      at most 1.3 times zip -0 + openssl;
#   b, c   at most 1.3 times tar | pigz -6 with the same number of threads;
#   all    peak memory under 32 MiB; the payload read once and the package at
#          most once more (reads of at most payload + package, with 1 % to spare).
#
# Usage: dev/bench-pipeline.sh [build-dir]   (default: out/bench, a Release build)
# Settings: BENCH_PIPELINE_CASES ("a b c"), BENCH_PIPELINE_SEED (33), BENCH_ROUNDS
# (3), BENCH_CPUS ("0,1"). Needs some 5 GiB free below $TMPDIR. Installs zip,
# pigz, openssl and GNU time with apt-get when they are missing and it runs as
# root.
set -euo pipefail

src_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$src_dir/out/bench}
read -r -a cases <<<"${BENCH_PIPELINE_CASES:-a b c}"
seed=${BENCH_PIPELINE_SEED:-33}
runs=${BENCH_ROUNDS:-3}
cpus=${BENCH_CPUS:-0,1}
max_ratio=1.3
max_peak_kib=$((32 * 1024))
. "$src_dir/dev/bench-lib.sh"

bench_need zip:zip pigz:pigz openssl:openssl /usr/bin/time:time
bench_build veskalpkg veskalpkg_bench_pipeline_payload
veskalpkg=$(program veskalpkg)
generate=$(program veskalpkg_bench_pipeline_payload)
threads=$(taskset -c "$cpus" nproc)

work=$(mktemp -d "${TMPDIR:-/tmp}/bench-pipeline.XXXXXX")
trap 'rm -rf "$work"' EXIT

key=$(openssl rand -hex 32)
iv=$(openssl rand -hex 16)
mac_key=$(openssl rand -hex 32)

# The references, each run in the project folder: $1 the project, $2 a scratch
# archive.
store_and_encrypt() {
  cd "$1" && rm -f "$2" && zip -q -r -0 "$2" payload scripts &&
    openssl dgst -sha256 "$2" >/dev/null &&
    openssl enc -aes-256-cbc -K "$key" -iv "$iv" -in "$2" | openssl dgst -sha256 -hmac "$mac_key" >/dev/null
}
zip6() { cd "$1" && rm -f "$2" && zip -q -r -6 "$2" payload scripts; }
tar_pigz() { cd "$1" && tar -c payload scripts | pigz -6 -p "$threads" >"$2"; }
export -f store_and_encrypt zip6 tar_pigz
export key iv mac_key threads

# Runs a command on the cores; sets `took` (seconds) and `peak` (KiB).
measure() {
  local start end
  start=$(date +%s%N)
  taskset -c "$cpus" /usr/bin/time -f '%M' -o "$work/peak" "$@" >/dev/null 2>"$work/err" ||
    { cat "$work/err" >&2; echo "FAIL: $* failed" >&2; exit 1; }
  end=$(date +%s%N)
  took=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }')
  peak=$(tail -n1 "$work/peak")
}
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "cores $cpus ($threads), best of $runs, seed $seed"
printf '%-4s | %-9s | %-16s | %-9s | %-12s | %-6s | %-8s | %-6s | %s\n' case veskalpkg \
  "zip -0 + openssl" "zip -6" "tar|pigz -p$threads" ratio "peak MiB" "read/B" "written/B"
status=0
for c in "${cases[@]}"; do
  project=$work/$c
  "$generate" "$project" "$c" "$seed"
  bench_description "$project"
  build=("$veskalpkg" -nupkg-builtin -intunewin-builtin "$project")
  best_pkg="" best_store="" best_zip="" best_pigz="" max_peak=0
  for ((round = 0; round < runs; round++)); do
    measure "${build[@]}"
    best_pkg=$(smaller "$best_pkg" "$took")
    ((peak > max_peak)) && max_peak=$peak
    measure bash -c 'store_and_encrypt "$@"' _ "$project" "$work/ref.zip"
    best_store=$(smaller "$best_store" "$took")
    measure bash -c 'zip6 "$@"' _ "$project" "$work/ref.zip"
    best_zip=$(smaller "$best_zip" "$took")
    measure bash -c 'tar_pigz "$@"' _ "$project" "$work/ref.tar.gz"
    best_pigz=$(smaller "$best_pigz" "$took")
  done
  rm -f "$work/ref.zip" "$work/ref.tar.gz"

  # Every read and write call of the packager: a shell's counts include those of
  # the children it has waited for.
  io=$(taskset -c "$cpus" bash -c '"$@" >/dev/null 2>&1; cat /proc/$$/io' _ "${build[@]}")
  read_bytes=$(awk '/^rchar:/ { print $2 }' <<<"$io")
  written_bytes=$(awk '/^wchar:/ { print $2 }' <<<"$io")
  payload_bytes=$(find "$project/payload" "$project/scripts" -type f -printf '%s\n' 2>/dev/null |
    awk '{ s += $1 } END { print s + 0 }')
  package_bytes=$(stat -c %s "$project/build/Bench-1.0.0.nupkg")

  if [[ $c == a ]]; then goal=$best_store; goal_name="zip -0 + openssl"; else goal=$best_pigz; goal_name="tar | pigz"; fi
  ratio=$(ratio "$best_pkg" "$goal")
  printf '%-4s | %7.2f s | %14.2f s | %7.2f s | %10.2f s | %5.2fx | %8.1f | %6.2f | %.2f\n' "$c" \
    "$best_pkg" "$best_store" "$best_zip" "$best_pigz" "$ratio" \
    "$(awk -v k="$max_peak" 'BEGIN { print k / 1024 }')" \
    "$(ratio "$read_bytes" "$payload_bytes")" "$(ratio "$written_bytes" "$payload_bytes")"
  if above "$ratio" "$max_ratio"; then
    echo "FAIL ($c): ${ratio}x the time of $goal_name" >&2
    status=1
  fi
  if ((max_peak >= max_peak_kib)); then
    echo "FAIL ($c): peak memory $max_peak KiB" >&2
    status=1
  fi
  if above "$read_bytes" "$(awk -v p="$payload_bytes" -v k="$package_bytes" 'BEGIN { print (p + k) * 1.01 + 1048576 }')"; then
    echo "FAIL ($c): read $read_bytes bytes for $payload_bytes of payload and $package_bytes of package" >&2
    status=1
  fi
  rm -rf "$project"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "goals: a at most ${max_ratio}x zip -0 + openssl, b and c at most ${max_ratio}x tar | pigz;" \
  "peak memory under $((max_peak_kib / 1024)) MiB; reads of at most the payload and the package once"
((status == 0)) && echo "OK"
exit "$status"
