#!/usr/bin/env bash
# Checks that the folders of the program form layers: a source file may include
# headers of its own folder and of folders below it, never of a folder above it,
# so no folder depends on itself in a cycle. Tests, dev/ and fuzz/ may include
# anything and are not checked. Prints every offending include and fails.
set -euo pipefail
cd "$(dirname "$0")/.."

# Lowest first; main.cpp at the top of the tree stands above them all.
layers=(util platform archive logging runner powershell project chocolatey signing nuget intune driver)

# The position of a folder in the order, or nothing for a folder without one.
rank() {
  local i
  for i in "${!layers[@]}"; do
    if [ "${layers[$i]}" = "$1" ]; then
      echo "$i"
      return
    fi
  done
}

sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard -- '*.h' '*.cpp'
  else
    find . \( -name .git -o -name out -o -name .cache -o -name 'build*' \) -prune -o \
      \( -name '*.h' -o -name '*.cpp' \) -type f -print | sed 's|^\./||'
  fi
}

failed=0
while IFS= read -r file; do
  case $file in
    tests/* | dev/* | fuzz/* | *_test.cpp) continue ;;
  esac
  [ -f "$file" ] || continue  # deleted, but not yet committed
  if [ "$file" = "${file#*/}" ]; then
    folder=""
    own=${#layers[@]}
  else
    folder=${file%%/*}
    own=$(rank "$folder")
    if [ -z "$own" ]; then
      echo "$file: $folder/ has no place in the order of folders (${layers[*]})"
      failed=1
      continue
    fi
  fi
  while IFS=: read -r line target; do
    used=${target%%/*}
    [ "$used" = "$target" ] && continue  # a header beside the file itself
    [ "$used" = "$folder" ] && continue
    below=$(rank "$used")
    if [ -z "$below" ] || [ "$below" -ge "$own" ]; then
      echo "$file:$line: includes \"$target\", but $used/ is not below ${folder:-main.cpp}${folder:+/}"
      failed=1
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
           sed -E 's/^([0-9]+):[^"]*"([^"]*)".*/\1:\2/')
done < <(sources)

if [ "$failed" -ne 0 ]; then
  echo "order of folders, lowest first: ${layers[*]} (main.cpp above all)"
fi
exit "$failed"
