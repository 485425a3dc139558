# Shared by the payload benchmarks (dev/bench-manifest.sh, dev/bench-nupkg.sh):
# sourced, not run. The caller sets `src_dir`, `build_dir` and `runs`, and
# `work` (a scratch folder) before it times or measures anything.

# Installs the Debian packages named "command:package" whose command is missing,
# when running as root; otherwise says which are missing and exits.
bench_need() {
  local missing=() pair
  for pair in "$@"; do
    if [[ "${pair%%:*}" == /* ]]; then
      [[ -x "${pair%%:*}" ]] || missing+=("${pair#*:}")
    else
      command -v "${pair%%:*}" >/dev/null || missing+=("${pair#*:}")
    fi
  done
  ((${#missing[@]})) || return 0
  if [[ $(id -u) -ne 0 ]]; then
    echo "missing: ${missing[*]} (install them, or run as root)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Configures a Release tree without the slow test suites (when it has none yet)
# and builds the targets named.
bench_build() {
  if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
    cmake -S "$src_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DVESKALPKG_POWERSHELL_TESTS=OFF -DVESKALPKG_NUPKG_READER_TESTS=OFF >/dev/null
  fi
  cmake --build "$build_dir" -j2 --target "$@" >/dev/null
}

# The path of a program built in the tree.
program() {
  local found
  found=$(find "$build_dir" -type f -name "$1" -perm -u+x | head -n1)
  [[ -n "$found" ]] || { echo "$1 not found in $build_dir" >&2; exit 1; }
  echo "$found"
}

# The seconds of the fastest of $runs runs of a command (its output discarded).
best_time() {
  local best="" i start end
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    if [[ -z "$best" || $((end - start)) -lt $best ]]; then best=$((end - start)); fi
  done
  awk -v ns="$best" 'BEGIN { printf "%.4f", ns / 1e9 }'
}

# Peak resident memory of a command in KiB.
peak_kib() {
  /usr/bin/time -f '%M' -o "$work/peak" "$@" >/dev/null 2>&1
  cat "$work/peak"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# A build-info.yaml for the benchmark project in the folder named.
bench_description() {
  printf 'product:\n  name: Bench\n  version: %s\n  developer: Acme\n  identifier: Acme.Bench\ninstall_location: C:\\Program Files\\Bench\n' \
    "'1.0'" >"$1/build-info.yaml"
}
