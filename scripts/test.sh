#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the native unit tests
# (CTest), the web UI's tests (Vitest), the end-to-end suite against the real window, and
# a short fuzzing run of the PST reader.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
jobs=$(nproc)

echo "== native tests"
# The shell's tests open real windows, so the whole run gets a virtual display.
xvfb-run -a -s "-screen 0 1920x1200x24" ctest --test-dir build --output-on-failure -j "$jobs"

if [ -f ui/package.json ]; then
  echo "== web UI tests"
  (cd ui && npm test)
fi

if [ -x tests/e2e/run.sh ]; then
  echo "== end-to-end tests"
  tests/e2e/run.sh
fi

if [ -x scripts/fuzz.sh ]; then
  echo "== fuzzing"
  scripts/fuzz.sh
fi
echo "== all tests passed"
