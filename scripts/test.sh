#!/usr/bin/env bash
# Installs what is missing, builds the dev preset and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

# Confirming the dependencies (a package query each, npm ci) takes longer than an incremental build, so it runs
# only when something it depends on changed: the list of dependencies, the browser tests' lock file or the
# machine's package database; or when the browser tests' modules are missing. A fresh clone has no stamp.
dependencyKey() {
  { cat scripts/install-deps.sh tests/browser/package-lock.json 2>/dev/null || true
    stat -c '%Y %s' /var/lib/dpkg/status 2>/dev/null || echo "no package database"; } | sha256sum | cut -d' ' -f1
}
stamp=build/.dependencies-stamp
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$(dependencyKey)" ] || [ ! -d tests/browser/node_modules ]; then
  bash scripts/install-deps.sh
  mkdir -p build
  dependencyKey >"$stamp"  # after the install, which may have changed the package database
fi

bash scripts/build.sh dev
ctest --preset dev "$@"
