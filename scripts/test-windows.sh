#!/usr/bin/env bash
# The Windows build: sets up the toolchain, Wine and the static libraries (cached), builds the windows preset and
# runs its tests under Wine. Extra arguments go to ctest (e.g. -L download).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-windows-sdk.sh
bash scripts/build.sh windows
ctest --preset windows "$@"
