#!/usr/bin/env bash
# The test command. On a fresh Debian machine, as root: installs what is missing,
# checks that no folder includes a folder above it, builds natively with warnings
# as errors and runs every test (the PowerShell suites among them), runs the
# GoogleTest suite once more as an ordinary user (so that the permission cases
# run), builds and tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, fuzzes the build-description reader, runs the real
# NuGet client integration (NuGet.exe 6.13.1 under Mono), checks that release
# builds are reproducible, then cross-builds veskalpkg.exe with mingw-w64 and
# runs the same tests under Wine. The native run includes the reader checks of
# the built-in package writer (NuGet.Packaging, NuGet.exe and Debian's NuGet 2).
# Ends with "N passed, N failed".
set -u
cd "$(dirname "$0")/.."
root=$PWD
out=${VESKALPKG_OUT:-$root/out}
jobs=${VESKALPKG_JOBS:-2}

# libgnutls30: Wine's bcrypt.dll does its AES through it (and crypt32.dll its
# PKCS#12). osslsigncode, openssl and python3: the signing tests' tools and
# their time-stamping authority.
packages=(g++ make cmake ninja-build pkg-config libyaml-dev libgtest-dev googletest libssl-dev
          zlib1g-dev g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 libgnutls30 clang
          libclang-rt-14-dev unzip ca-certificates nuget osslsigncode openssl python3)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null \
    || { echo "package installation failed"; echo "0 passed, 1 failed"; exit 1; }
fi
dev/fetch-libyaml.sh || { echo "cannot fetch the libyaml sources"; echo "0 passed, 1 failed"; exit 1; }
dev/powershell-tools.sh || { echo "cannot install PowerShell and Pester"; echo "0 passed, 1 failed"; exit 1; }
dev/nuget-tools.sh || { echo "cannot install the NuGet clients and readers"; echo "0 passed, 1 failed"; exit 1; }

passed=0
failed=0
summary=()

# Adds a ctest run's counts; a run that found no tests or did not finish is a failure.
count_ctest() {
  local name=$1 log=$2 line total fails
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  if [ -z "$line" ]; then
    failed=$((failed + 1)); summary+=("$name: no test results"); return
  fi
  fails=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
  total=$(echo "$line" | sed -E 's/.* failed out of ([0-9]+).*/\1/')
  passed=$((passed + total - fails)); failed=$((failed + fails))
  summary+=("$name: $((total - fails)) passed, $fails failed")
}

# Debug information is a third of the compile time and no test reads it; the
# sanitizer tree keeps line tables for its reports.
no_debug_info=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG")
line_tables=(-DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1)

# Configures, builds and runs the test suite of one build tree.
suite() {
  local name=$1 dir=$2; shift 2
  echo "== $name"
  if ! cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVESKALPKG_WERROR=ON "$@" >"$dir.configure.log" 2>&1; then
    cat "$dir.configure.log"; failed=$((failed + 1)); summary+=("$name: configure failed"); return
  fi
  if ! cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1; then
    tail -60 "$dir.build.log"; failed=$((failed + 1)); summary+=("$name: build failed"); return
  fi
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300 2>&1 | tee "$dir.test.log" \
    | grep -vE '^ *([0-9]+/[0-9]+ Test +#[0-9]+: .* Passed| *Start +[0-9]+: )' || true
  count_ctest "$name" "$dir.test.log"
}

# The GoogleTest suite again as an ordinary user: as root, every case that needs
# an entry its owner cannot read or remove skips. The native build's programs
# are copied into a scratch folder of that user's own, since the build tree may
# lie where the user cannot reach it (under /root); building them again would
# cost minutes for the same bytes. The test binary finds the copies through
# VESKALPKG_BINARY and VESKALPKG_STANDIN. The PowerShell suites stay with the
# root run: PowerShell is installed for root.
unprivileged() {
  local name=unprivileged user=veskalpkg-test build=$1 log=$1.unprivileged.log dir line
  local total fails skipped rc
  echo "== $name"
  if [ "$(id -u)" -ne 0 ]; then
    echo "already running as an ordinary user: the native run took every permission case"
    return
  fi
  # Another developer's run may create the user at the same moment.
  id -u "$user" >/dev/null 2>&1 \
    || useradd --system --user-group --no-create-home --home-dir /nonexistent \
         --shell /usr/sbin/nologin "$user" 2>/dev/null || id -u "$user" >/dev/null 2>&1 \
    || { failed=$((failed + 1)); summary+=("$name: cannot create the user $user"); return; }
  dir=$(mktemp -d /tmp/veskalpkg-unprivileged.XXXXXX)
  mkdir "$dir/tmp"
  if ! cp "$build/veskalpkg_tests" "$build/veskalpkg" "$build/tests/veskalpkg_standin" "$dir/"; then
    rm -rf "$dir"; failed=$((failed + 1)); summary+=("$name: no native build to run"); return
  fi
  # Folders the user cannot remove, for the cases of a failed clean of build and a
  # failed removal of tools: modes alone do not stop a removal that mends them.
  # For tools the project folder itself is root's, prepared whole (the build may
  # write into its folders, not into it), so that tools cannot be removed from it.
  local tools=$dir/foreign/tools/proj
  mkdir -p "$dir/foreign/clean/proj/build/0-locked" "$tools/payload" "$tools/scripts" \
    "$tools/build" "$tools/tools"
  touch "$dir/foreign/clean/proj/build/0-locked/entry"
  printf 'MZ' >"$tools/payload/setup.exe"
  printf "product:\n  name: Tool\n  version: '1.0'\n  developer: Acme\n  identifier: Acme.Tool\n" \
    >"$tools/build-info.yaml"
  chown -R "$user:" "$dir"
  chown -R root:root "$dir/foreign/clean/proj/build/0-locked"
  chown root:root "$tools"
  (cd "$dir" && timeout 900 setpriv --reuid="$user" --regid="$user" --clear-groups \
    env -i PATH=/usr/bin:/bin HOME="$dir" TMPDIR="$dir/tmp" \
      VESKALPKG_BINARY="$dir/veskalpkg" VESKALPKG_STANDIN="$dir/veskalpkg_standin" \
      VESKALPKG_FOREIGN_OWNED="$dir/foreign" \
      ./veskalpkg_tests) >"$log" 2>&1
  rc=$?
  # Each failed case's output, as ctest --output-on-failure shows it.
  awk '/^\[ RUN      \]/ { block = ""; open = 1 }
       open { block = block $0 "\n" }
       /^\[  FAILED  \] .* \([0-9]+ ms\)$/ { printf "%s", block; open = 0 }
       /^\[       OK \]|^\[  SKIPPED \] .* \([0-9]+ ms\)$/ { open = 0 }' "$log"
  line=$(grep -E '^\[==========\] [0-9]+ tests? from .* ran\.' "$log" | tail -1)
  if [ -z "$line" ]; then
    tail -30 "$log"; echo "kept in $dir"
    failed=$((failed + 1)); summary+=("$name: no test results (exit status $rc)"); return
  fi
  total=$(echo "$line" | sed -E 's/^\[==========\] ([0-9]+) .*/\1/')
  fails=$(grep -E '^\[  FAILED  \] [0-9]+ tests?, listed below' "$log" | sed -E 's/[^0-9]*([0-9]+).*/\1/')
  skipped=$(grep -E '^\[  SKIPPED \] [0-9]+ tests?' "$log" | head -1 | sed -E 's/[^0-9]*([0-9]+).*/\1/')
  fails=${fails:-0}; skipped=${skipped:-0}
  # A run that failed without a failed case (a crash after the last one) still fails.
  [ "$rc" -ne 0 ] && [ "$fails" -eq 0 ] && fails=1 && total=$((total + 1))
  passed=$((passed + total - fails)); failed=$((failed + fails))
  summary+=("$name: $((total - fails)) passed ($skipped skipped), $fails failed")
  if [ "$fails" -eq 0 ]; then rm -rf "$dir"; else echo "test files kept in $dir"; fi
}

# A script that is one test: passes when it exits 0.
script_test() {
  local name=$1; shift
  echo "== $name"
  if "$@"; then
    passed=$((passed + 1)); summary+=("$name: passed")
  else
    failed=$((failed + 1)); summary+=("$name: FAILED")
  fi
}

mkdir -p "$out"
script_test layers dev/check-layers.sh
# Explicitly on: a tree configured by hand without them must not drop them silently.
suite native "$out/native" "${no_debug_info[@]}" -DVESKALPKG_POWERSHELL_TESTS=ON \
  -DVESKALPKG_NUPKG_READER_TESTS=ON
unprivileged "$out/native"
# What the PowerShell suites counted: scripts parsed, hostile values checked.
grep -hE '^(parsed|checked) [0-9]+ ' "$out/native/Testing/Temporary/LastTest.log" 2>/dev/null || true
suite sanitizers "$out/sanitize" -DVESKALPKG_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug "${line_tables[@]}" \
  -DVESKALPKG_POWERSHELL_TESTS=OFF -DVESKALPKG_NUPKG_READER_TESTS=OFF
# The fuzzer spends its minute on one core: the release builds take the other
# meanwhile, and its output is shown when it has ended.
fuzz_pid=
if [ -x dev/fuzz.sh ]; then
  dev/fuzz.sh "$out/fuzz" >"$out/fuzz.log" 2>&1 &
  fuzz_pid=$!
fi
[ -x dev/nuget-integration.sh ] && script_test nuget-integration dev/nuget-integration.sh "$out/native/veskalpkg"
# Two release builds of the Linux binary from two folders must be byte-identical.
[ -x dev/release.sh ] && script_test reproducible-build dev/release.sh --verify-quick
if [ -n "$fuzz_pid" ]; then
  echo "== fuzz"
  if wait "$fuzz_pid"; then
    tail -3 "$out/fuzz.log"; passed=$((passed + 1)); summary+=("fuzz: passed")
  else
    tail -60 "$out/fuzz.log"; failed=$((failed + 1)); summary+=("fuzz: FAILED")
  fi
fi
export VESKALPKG_WINEPREFIX="$out/wineprefix"
suite windows "$out/windows" "${no_debug_info[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
# The Wine runner keeps a wineserver alive between tests; it is not needed any more.
WINEPREFIX="$VESKALPKG_WINEPREFIX" /usr/lib/wine/wineserver -k 2>/dev/null || true

echo
printf '%s\n' "${summary[@]}"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
