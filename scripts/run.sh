#!/usr/bin/env bash
# Sets up, builds the programs and starts the server in a console on a local
# default configuration. Every argument goes to cblsrv (for example
# -control_port 9252 -web_access_port 9280).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
# Only the programs: tests, fuzz targets and benchmarks are for scripts/test.sh.
bash "$top/scripts/build.sh" cblsrv cobalith cblgui
export COBALITH_HOME="${COBALITH_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/cobalith}"
mkdir -p "$COBALITH_HOME"
chmod 700 "$COBALITH_HOME"
echo "Configuration root: $COBALITH_HOME"
exec "$top/build/cblsrv" -console "$@"
