#!/usr/bin/env bash
# Configures and builds the release tree in build/: everything, or only the
# targets named as arguments (for example: cblsrv cobalith cblgui).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$top/build" -j "$(nproc)" --target "$@"
else
  cmake --build "$top/build" -j "$(nproc)"
fi
