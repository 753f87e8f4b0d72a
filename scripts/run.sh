#!/usr/bin/env bash
# Sets up, builds and starts the server in a console on a local default configuration.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
bash "$top/scripts/build.sh"
export COBALITH_HOME="${COBALITH_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/cobalith}"
mkdir -p "$COBALITH_HOME"
chmod 700 "$COBALITH_HOME"
echo "Configuration root: $COBALITH_HOME"
exec "$top/build/cblsrv" -console "$@"
