#!/usr/bin/env bash
# The areas of common/ include only downward: an include of a file in a
# higher area (or in a program folder) fails this check with the line.
set -euo pipefail
src="${CBL_SRC:-$(cd "$(dirname "$0")/../.." && pwd)}"
order=(base sync files log rules model config history net)
declare -A rank
for i in "${!order[@]}"; do rank[${order[$i]}]=$i; done
bad=0
for area in "${order[@]}"; do
  for f in "$src/common/$area"/*; do
    [ -f "$f" ] || continue
    while IFS= read -r line; do
      target=$(sed -nE 's#^\#include "(common/([a-z]+)/|(server|engines|cli|client)/).*#\2\3#p' <<<"$line")
      [ -n "$target" ] || continue
      if [ -z "${rank[$target]+x}" ] || [ "${rank[$target]}" -gt "${rank[$area]}" ]; then
        echo "upward include in common/$area/$(basename "$f"): $line"
        bad=1
      fi
    done < <(grep -E '^#include "' "$f")
  done
done
if [ -n "$(find "$src/common" -maxdepth 1 -type f)" ]; then
  echo "files directly in common/ (each belongs to an area):"; find "$src/common" -maxdepth 1 -type f; bad=1
fi
[ "$bad" -eq 0 ] && echo "common/ includes run downward"
exit $bad
