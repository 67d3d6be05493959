#!/usr/bin/env bash
# Fails when a source file under src/ includes a header of a folder above its own. Includes point
# one way: app -> ui -> update -> {engine, backup} -> {package, db} -> shared -> platform; a
# folder may include its own headers and those of folders below it, never those beside or above.
set -euo pipefail
cd "$(dirname "$0")/.."

rank() {
  case "$1" in
    platform) echo 0 ;;
    shared) echo 1 ;;
    package | db) echo 2 ;;
    engine | backup) echo 3 ;;
    update) echo 4 ;;
    ui) echo 5 ;;
    app) echo 6 ;;
    *) echo -1 ;;
  esac
}

status=0
while IFS= read -r file; do
  own=${file#src/}
  own=${own%%/*}
  own_rank=$(rank "$own")
  while IFS=: read -r line target; do
    folder=${target%%/*}
    [ "$folder" = "$own" ] && continue
    target_rank=$(rank "$folder")
    [ "$target_rank" -lt 0 ] && continue  # not a Korvex folder
    if [ "$own_rank" -lt 0 ] || [ "$target_rank" -ge "$own_rank" ]; then
      echo "$file:$line: includes \"$target\": $own may not include $folder" >&2
      status=1
    fi
  done < <(grep -n '^#include "' "$file" | sed -E 's/^([0-9]+):#include "([^"]+)".*/\1:\2/')
done < <(git ls-files 'src/*.cpp' 'src/*.h')
[ "$status" -eq 0 ] && echo "include directions: fine"
exit "$status"
