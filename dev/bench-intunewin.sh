#!/usr/bin/env bash
# Wraps a 1 GiB package into an .intunewin and checks the packager's peak memory
# and, for the built-in writer, its time against standard tools doing the same
# cryptographic work:
#  - a sparse package with the stand-in IntuneWinAppUtil.exe (the package is
#    streamed into the staging folder): peak memory under 32 MiB;
#  - a package of random bytes with the built-in writer (-intunewin-builtin),
#    which zips, encrypts and archives it in blocks, never holding it whole:
#    peak memory under 32 MiB, and a time of at most 1.3 times the reference's.
# The reference, timed in the same run on the same package: openssl dgst -sha256
# of the package, then openssl enc -aes-256-cbc piped into openssl dgst -sha256
# -hmac (the digest of the content, the encryption and the MAC of the
# ciphertext). The digest is openssl's, as fast as the packager's own: sha256sum
# is several times slower and would make the reference lenient.
# Each is run BENCH_ROUNDS times (default 3), alternately, and the best time of
# each counts: other work on the machine only ever adds time. The load average
# is printed before and after. It needs some 3 GiB free below $TMPDIR.
#
# Usage: dev/bench-intunewin.sh [build-dir]   (default: build)
# Needs a native (Linux) build (the targets it uses are built if missing) and the
# openssl command (Debian package openssl).
set -euo pipefail

src_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$src_dir/build}
size_mib=${BENCH_PACKAGE_MIB:-1024}
rounds=${BENCH_ROUNDS:-3}
limit_kib=$((32 * 1024))
limit_ratio=1.3

command -v openssl >/dev/null || { echo "the reference needs the openssl command (Debian package openssl)" >&2; exit 1; }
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
package=$work/build/Tool-1.0.nupkg

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
failed=0
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

# Runs one wrapping: $1 names it, $2 is the PATH, the rest are the bench's
# options. Sets `took` (seconds) and `peak_kib`.
measure() {
  local name=$1 path=$2 start end out result_kib
  shift 2
  rm -f "$work/build/Tool-1.0.intunewin"
  start=$(now)
  out=$(PATH="$path" TMPDIR="$work/tmp" "$bench" "$@" "$package")
  end=$(now)
  took=$(seconds "$start" "$end")
  peak_kib=$(sed -n 's/^peak-rss-kib: //p' <<<"$out")
  [[ "$peak_kib" =~ ^[0-9]+$ ]] || { echo "FAIL ($name): no peak memory reported" >&2; failed=1; peak_kib=0; return; }
  [[ -f "$work/build/Tool-1.0.intunewin" ]] || { echo "FAIL ($name): no Tool-1.0.intunewin was created" >&2; failed=1; }
  [[ ! -e "$work/build/Install.intunewin" ]] || { echo "FAIL ($name): Install.intunewin was left behind" >&2; failed=1; }
  if [[ -n "$(ls -A "$work/tmp")" ]]; then
    echo "FAIL ($name): a staging or work folder was left in $work/tmp" >&2
    failed=1
  fi
  result_kib=$(( $(stat -c %s "$work/build/Tool-1.0.intunewin" 2>/dev/null || echo 0) >> 10 ))
  printf '%s: package: %d MiB, result: %d KiB, time: %s s, peak memory: %d KiB (limit %d KiB)\n' \
    "$name" "$size_mib" "$result_kib" "$took" "$peak_kib" "$limit_kib"
  if (( peak_kib >= limit_kib )); then
    echo "FAIL ($name): peak memory is not below 32 MiB" >&2
    failed=1
  fi
}

# The same work with standard tools: the content's digest, then the encryption
# under fresh keys piped into the MAC of the ciphertext. Sets `took`.
reference() {
  local key iv mac_key start end
  key=$(openssl rand -hex 32)
  iv=$(openssl rand -hex 16)
  mac_key=$(openssl rand -hex 32)
  start=$(now)
  openssl dgst -sha256 "$package" >/dev/null
  openssl enc -aes-256-cbc -K "$key" -iv "$iv" -in "$package" | openssl dgst -sha256 -hmac "$mac_key" >/dev/null
  end=$(now)
  took=$(seconds "$start" "$end")
  printf 'reference: package: %d MiB, time: %s s\n' "$size_mib" "$took"
}

measure IntuneWinAppUtil.exe "$work/bin"
head -c "${size_mib}M" /dev/urandom >"$package"

best_builtin="" best_reference=""
for ((round = 1; round <= rounds; round++)); do
  reference
  best_reference=$(smaller "$best_reference" "$took")
  # No tool on PATH: the built-in writer must not need one.
  measure built-in "$work/empty-bin" --builtin
  best_builtin=$(smaller "$best_builtin" "$took")
done

ratio=$(awk -v a="$best_builtin" -v b="$best_reference" 'BEGIN { printf "%.2f", a / b }')
echo "best of $rounds: built-in $best_builtin s, reference $best_reference s: built-in / reference = $ratio (limit $limit_ratio)"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
if awk -v r="$ratio" -v l="$limit_ratio" 'BEGIN { exit !(r > l) }'; then
  echo "FAIL (built-in): more than $limit_ratio times the reference's time" >&2
  failed=1
fi

[[ $failed -eq 0 ]] || exit 1
echo "OK"
