#!/usr/bin/env bash
# Measures the manifest on large payloads: builds packages of three generated
# payloads (1,000, 20,000 and 100,000 empty files nested 1 to 7 levels deep, a
# third of the names non-ASCII, the same tree for the same seed) with the
# stand-in as an instant NuGet client, and prints, side by side, the packager
# against `find` over the same tree and against a plain reference writer
# (dev/bench_manifest_ref.c) that writes the same manifest bytes and nothing
# else: wall time (best of several runs), instructions (cachegrind) and peak
# memory. It first checks that both writers produce the same bytes.
#
# Fails when, at the largest payload, the packager executes more than 1.3 times
# the reference writer's instructions or peaks at 8 MiB of memory or more.
# The peak is that of the packager's whole run, the stand-in it starts included.
#
# Usage: dev/bench-manifest.sh [build-dir]   (default: out/bench, a Release build)
# Settings: BENCH_MANIFEST_SIZES ("1000 20000 100000"), BENCH_MANIFEST_SEED,
# BENCH_MANIFEST_RUNS (timed runs per program, 3). Installs valgrind and GNU time
# with apt-get when they are missing and it runs as root.
set -euo pipefail

src_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$src_dir/out/bench}
read -r -a sizes <<<"${BENCH_MANIFEST_SIZES:-1000 20000 100000}"
seed=${BENCH_MANIFEST_SEED:-1207}
runs=${BENCH_MANIFEST_RUNS:-3}
max_instr_ratio=1.3
max_peak_kib=$((8 * 1024))
. "$src_dir/dev/bench-lib.sh"

bench_need valgrind:valgrind /usr/bin/time:time
bench_build veskalpkg veskalpkg_standin veskalpkg_bench_payload veskalpkg_bench_manifest_ref
veskalpkg=$(program veskalpkg)
standin=$(program veskalpkg_standin)
generate=$(program veskalpkg_bench_payload)
reference=$(program veskalpkg_bench_manifest_ref)

work=$(mktemp -d "${TMPDIR:-/tmp}/bench-manifest.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
cp "$standin" "$work/bin/nuget"
chmod 0755 "$work/bin/nuget"
export PATH="$work/bin:$PATH"
# The stand-in client keeps the manifest it was handed there.
export STANDIN_KEEP="$work/keep"

# Instructions executed by a command's own process (cachegrind, children not traced).
instructions() {
  valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=/dev/null "$@" 2>&1 >/dev/null \
    | sed -n 's/.*I *refs: *//p' | tr -d ','
}


printf '%8s | %-28s | %-31s | %s\n' files "time: veskalpkg (x find, x ref)" \
  "instructions: veskalpkg (x find, x ref)" "peak KiB: veskalpkg, ref, find"
status=0
for files in "${sizes[@]}"; do
  project=$work/p$files
  mkdir -p "$project"
  "$generate" "$project/payload" "$files" "$seed"
  bench_description "$project"
  build=("$veskalpkg" "$project")
  refwrite=("$reference" "$project" "$work/ref.nuspec" Acme.Bench 1.0.0 Acme
            "Bench version 1.0.0 for Acme.Bench by Acme")
  scan=(find "$project/payload")

  if ! "${build[@]}" >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    echo "FAIL: the build of $files files failed" >&2
    exit 1
  fi
  "${refwrite[@]}"
  if ! cmp -s "$work/keep/Bench.nuspec" "$work/ref.nuspec"; then
    echo "FAIL: the manifest of $files files differs from the reference writer's" >&2
    exit 1
  fi

  t_pkg=$(best_time "${build[@]}")
  t_find=$(best_time "${scan[@]}")
  t_ref=$(best_time "${refwrite[@]}")
  i_pkg=$(instructions "${build[@]}")
  i_find=$(instructions "${scan[@]}")
  i_ref=$(instructions "${refwrite[@]}")
  m_pkg=$(peak_kib "${build[@]}")
  m_ref=$(peak_kib "${refwrite[@]}")
  m_find=$(peak_kib "${scan[@]}")

  printf '%8d | %7.3f s (%5.2fx, %5.2fx)     | %13d (%5.2fx, %5.2fx)       | %d, %d, %d\n' \
    "$files" "$t_pkg" "$(ratio "$t_pkg" "$t_find")" "$(ratio "$t_pkg" "$t_ref")" \
    "$i_pkg" "$(ratio "$i_pkg" "$i_find")" "$(ratio "$i_pkg" "$i_ref")" "$m_pkg" "$m_ref" "$m_find"
  last_instr_ratio=$(ratio "$i_pkg" "$i_ref")
  last_peak=$m_pkg
  rm -rf "$project"
done

echo "targets at ${sizes[-1]} files: instructions at most ${max_instr_ratio}x the reference writer," \
  "peak memory under $max_peak_kib KiB"
if awk -v r="$last_instr_ratio" -v m="$max_instr_ratio" 'BEGIN { exit !(r > m) }'; then
  echo "FAIL: ${last_instr_ratio}x the reference writer's instructions" >&2
  status=1
fi
if ((last_peak >= max_peak_kib)); then
  echo "FAIL: peak memory $last_peak KiB" >&2
  status=1
fi
((status == 0)) && echo "OK"
exit "$status"
