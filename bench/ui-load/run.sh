#!/usr/bin/env bash
# The window's loopback host (the UI engine's test host, optimised build) under 1,000 concurrent hostile
# connections: slow headers, oversized bodies, never-ending event-stream readers. Reports how fast the window's
# own page still loads (goal: within a second) and the host's memory (goal: bounded, back down afterwards).
# Settings (environment): CONNECTIONS (default 1000), LOAD_SECONDS under load (default 20).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
echo "== building the UI test host (Release) in build/bench"
cmake -S "$repo" -B "$repo/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALUNE_SANITIZE=OFF \
  -DTESSALUNE_TEST_HOOKS=ON -DTESSALUNE_BUILD_TESTS=OFF >/dev/null
cmake --build "$repo/build/bench" --target tessalune-ui-testhost -j2 >/dev/null
# One descriptor per connection on each side, and some to spare.
ulimit -n 8192 2>/dev/null || ulimit -n "$(ulimit -Hn)"
node "$repo/bench/ui-load/load.mjs" "$repo/build/bench/uiengine/tessalune-ui-testhost" "${CONNECTIONS:-1000}" \
  "${LOAD_SECONDS:-20}"
