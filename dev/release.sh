#!/usr/bin/env bash
# Builds the published binaries into out/release/: the static, stripped
# veskalpkg.exe for Windows (mingw-w64) and veskalpkg for Linux build agents,
# with a SHA256SUMS file, and prints each one's size. The builds are
# reproducible: one commit gives the same bytes in any folder at any time, so
# anyone can rebuild a download and compare it with the published checksum.
#
#   dev/release.sh [--target linux|windows]  build from this checkout (one or both)
#   dev/release.sh --verify                  build both twice, from fresh clones of
#                                            the last commit in two different folders,
#                                            fail on any difference, then keep the
#                                            verified binaries in out/release/
#   dev/release.sh --verify-quick            the same check for the Linux binary
#                                            alone, from two copies of the working
#                                            tree (the test command runs it)
#
# Every build also checks its binary: the version it prints (the Windows one
# under Wine), the exe's version resource, and that the exe needs no DLLs beyond
# the system's. Run as root on a fresh Debian 12 machine, it installs what it
# needs with apt-get. Build trees go to out/release-build/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${VESKALPKG_OUT:-$root/out}
jobs=${VESKALPKG_JOBS:-2}
# shellcheck source=dev/nuget-client.sh
. "$root/dev/nuget-client.sh"

usage() {
  sed -n '/^#   dev/,/^#$/p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

mode=build
targets=(linux windows)
while [ $# -gt 0 ]; do
  case $1 in
    --verify) mode=verify ;;
    --verify-quick) mode=verify-quick ;;
    --target)
      if [ $# -lt 2 ] || [[ $2 != linux && $2 != windows ]]; then usage; fi
      targets=("$2")
      shift
      ;;
    *) usage ;;
  esac
  shift
done

in_git_checkout() { [ -e "$root/.git" ] && command -v git >/dev/null; }

# ---------------------------------------------------------------------------
# One build of the binaries from this checkout.

# Configures and builds one target's release tree; prints the tail of the log on
# failure.
build_tree() {
  local target=$1 dir=$out/release-build/$1 args=()
  [ "$target" = windows ] && args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake")
  rm -rf "$dir"
  mkdir -p "$out/release-build"
  echo "== building the $target binary"
  if ! cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESKALPKG_RELEASE=ON \
      -DVESKALPKG_TESTS=OFF "${args[@]}" >"$dir.configure.log" 2>&1; then
    cat "$dir.configure.log" >&2
    return 1
  fi
  if ! cmake --build "$dir" -j "$jobs" --target veskalpkg >"$dir.build.log" 2>&1; then
    tail -60 "$dir.build.log" >&2
    return 1
  fi
}

# A macro's value from the version header that CMake generated in a build tree.
version_macro() {
  sed -n "s/^#define $2 \"\{0,1\}\([^\"]*\)\"\{0,1\}\$/\1/p" \
    "$out/release-build/$1/generated/veskalpkg_version.h"
}

check_linux() {
  local bin=$1 version=$2 got needed
  got=$("$bin" -version)
  [ "$got" = "veskalpkg $version" ] || { echo "$bin -version printed \"$got\"" >&2; return 1; }
  # Linux build agents need nothing but the C library.
  needed=$(LC_ALL=C readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
    grep -vxE 'libc\.so\.6|libm\.so\.6|ld-linux-x86-64\.so\.2' || true)
  # shellcheck disable=SC2086 # one line for the list
  [ -z "$needed" ] || { echo "$bin needs" $needed >&2; return 1; }
}

check_windows() {
  local exe=$1 version=$2 numbers=$3 dlls got
  sh "$root/tests/pe_header_test.sh" "$exe" "$version" "$numbers" || return 1
  # One self-contained file: only DLLs that every Windows has (bcrypt.dll and
  # crypt32.dll are the system's cryptography).
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' |
    grep -vxE 'KERNEL32\.dll|msvcrt\.dll|bcrypt\.dll|CRYPT32\.dll' || true)
  # shellcheck disable=SC2086 # one line for the list
  [ -z "$dlls" ] || { echo "$exe imports" $dlls >&2; return 1; }
  got=$(VESKALPKG_WINEPREFIX=${VESKALPKG_WINEPREFIX:-$out/wineprefix} \
    "$root/cmake/wine-run.sh" "$exe" -version | tr -d '\r')
  if [ "$got" != "veskalpkg $version" ]; then
    echo "$exe -version printed \"$got\" under Wine" >&2
    return 1
  fi
  echo "$exe -version under Wine: $got"
}

print_sizes() {
  local dir=$1 f size
  for f in "$dir"/veskalpkg "$dir"/veskalpkg.exe; do
    [ -f "$f" ] || continue
    size=$(stat -c %s "$f")
    printf '%-14s %9d bytes (%s)\n' "$(basename "$f")" "$size" \
      "$(numfmt --to=iec-i --suffix=B "$size")"
  done
}

build_release() {
  local packages=(g++ cmake ninja-build pkg-config binutils coreutils git ca-certificates)
  [[ " ${targets[*]} " == *" windows "* ]] && packages+=(g++-mingw-w64-x86-64-posix wine64)
  install_missing_packages "${packages[@]}"
  dev/fetch-libyaml.sh

  # Nothing in the build should need a date; where a tool takes one anyway, it
  # is the commit's, never the clock's.
  if [ -z "${SOURCE_DATE_EPOCH:-}" ] && in_git_checkout; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
    export SOURCE_DATE_EPOCH
  fi

  local target version="" v
  for target in "${targets[@]}"; do
    build_tree "$target"
    v=$(version_macro "$target" VESKALPKG_VERSION)
    if [ -n "$version" ] && [ "$v" != "$version" ]; then
      echo "the builds disagree on the version: $version and $v" >&2
      return 1
    fi
    version=$v
  done

  rm -rf "$out/release"
  mkdir -p "$out/release"
  local names=()
  for target in "${targets[@]}"; do
    case $target in
      linux)
        cp "$out/release-build/linux/veskalpkg" "$out/release/veskalpkg"
        check_linux "$out/release/veskalpkg" "$version"
        names+=(veskalpkg)
        ;;
      windows)
        cp "$out/release-build/windows/veskalpkg.exe" "$out/release/veskalpkg.exe"
        check_windows "$out/release/veskalpkg.exe" "$version" \
          "$(version_macro windows VESKALPKG_VERSION_NUMBERS | tr , .)"
        names+=(veskalpkg.exe)
        ;;
    esac
  done
  (cd "$out/release" && sha256sum "${names[@]}" >SHA256SUMS)

  echo "== veskalpkg $version in $out/release"
  print_sizes "$out/release"
  cat "$out/release/SHA256SUMS"
}

# ---------------------------------------------------------------------------
# Two builds in two folders, compared.

# Puts the sources to check into a new folder: a clone of the last commit, or a
# copy of the working tree as it is (tracked and new files, not ignored ones).
clone_commit() {
  local commit=$1 dest=$2
  git clone -q --no-checkout "$root" "$dest"
  git -C "$dest" checkout -q --detach "$commit"
}
copy_worktree() {
  local dest=$1
  mkdir -p "$dest"
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf -) | tar -C "$dest" -xf -
}

verify() {
  local quick=$1 tmp first second dir commit="" child_args=() status=0 f
  in_git_checkout || { echo "checking needs a git checkout" >&2; return 1; }
  if [ "$quick" = no ]; then
    commit=$(git -C "$root" rev-parse HEAD)
    if [ -n "$(git -C "$root" status --porcelain)" ]; then
      echo "note: uncommitted changes are not part of the check; it builds $commit"
    fi
  else
    child_args=(--target linux)
  fi
  # Different folder names and depths, so that any build path that reaches a
  # binary shows up as a difference.
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/veskalpkg-verify.XXXXXX")
  first=$tmp/a
  second=$tmp/second-checkout/in/a/deeper/folder
  for dir in "$first" "$second"; do
    if [ "$quick" = no ]; then clone_commit "$commit" "$dir"; else copy_worktree "$dir"; fi
    if [ -f "$root/.cache/libyaml_0.2.5.orig.tar.gz" ]; then
      mkdir -p "$dir/.cache" && cp "$root/.cache/libyaml_0.2.5.orig.tar.gz" "$dir/.cache/"
    fi
    echo "== release build in $dir"
    if ! VESKALPKG_OUT="$dir/out" VESKALPKG_WINEPREFIX="${VESKALPKG_WINEPREFIX:-$out/wineprefix}" \
        "$dir/dev/release.sh" "${child_args[@]}"; then
      echo "the release build in $dir failed; kept for a look" >&2
      return 1
    fi
  done

  echo "== comparing"
  if ! diff <(ls "$first/out/release") <(ls "$second/out/release"); then status=1; fi
  for f in "$first/out/release"/*; do
    f=$(basename "$f")
    if cmp -s "$first/out/release/$f" "$second/out/release/$f"; then
      echo "identical: $f"
    else
      echo "DIFFERENT: $f ($(cmp -l "$first/out/release/$f" "$second/out/release/$f" 2>/dev/null |
        wc -l) bytes differ)" >&2
      status=1
    fi
  done
  if [ "$status" -ne 0 ]; then
    echo "the two builds differ; both are kept in $tmp" >&2
    return 1
  fi
  if [ "$quick" = no ]; then
    rm -rf "$out/release"
    mkdir -p "$out"
    cp -r "$first/out/release" "$out/release"
    echo "== reproducible; the verified binaries are in $out/release"
    print_sizes "$out/release"
  else
    echo "== reproducible"
  fi
  rm -rf "$tmp"
}

stop_wineserver() {
  local prefix=${VESKALPKG_WINEPREFIX:-$out/wineprefix}
  if [ -d "$prefix" ]; then WINEPREFIX=$prefix /usr/lib/wine/wineserver -k 2>/dev/null || true; fi
}

case $mode in
  build)
    [[ " ${targets[*]} " == *" windows "* ]] && trap stop_wineserver EXIT
    build_release
    ;;
  verify)
    trap stop_wineserver EXIT
    verify no
    ;;
  verify-quick) verify yes ;;
esac
