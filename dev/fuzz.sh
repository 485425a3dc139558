#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# and runs the build-description fuzzer for a bounded time, starting from the seeds in
# fuzz/corpus. Any crash, hang, leak or sanitizer report makes the script exit non-zero;
# the input that caused it is kept in the build directory.
#
# Usage: dev/fuzz.sh [build-dir]   (default: build-fuzz in the source tree)
# FUZZ_SECONDS sets the running time (default 60).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}

# libyaml is built from its sources with the same instrumentation when they are at
# hand (dev/fetch-libyaml.sh), so the fuzzer is guided through the parser too and the
# sanitizers watch the copy of libyaml that veskalpkg.exe ships with.
bundled=OFF
[ -f "$root/.cache/libyaml_0.2.5.orig.tar.gz" ] && bundled=ON

cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
    -DVESKALPKG_SANITIZE=ON -DVESKALPKG_FUZZ=ON -DVESKALPKG_TESTS=OFF \
    -DVESKALPKG_BUNDLED_LIBYAML=$bundled -Wno-dev >/dev/null
cmake --build "$build" -j2 --target veskalpkg_buildinfo_fuzzer

# New inputs found during the run go to a scratch corpus; the committed seeds stay as
# they are.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

status=0
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
"$build/fuzz/veskalpkg_buildinfo_fuzzer" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$build/fuzz/" -dict="$root/fuzz/yaml.dict" \
    "$scratch" "$root/fuzz/corpus" || status=$?

if [ "$status" -ne 0 ]; then
    echo "fuzz: the build-description reader failed (exit status $status); see the input saved under $build/fuzz/" >&2
    exit "$status"
fi
echo "fuzz: no failure in ${seconds}s"
