#!/usr/bin/env bash
# Runs the end-to-end suite against the built application under a virtual X display.
set -euo pipefail
cd "$(dirname "$0")/../.."
export QUILLMARSH_BIN="${QUILLMARSH_BIN:-$PWD/build/src/quillmarsh}"
exec xvfb-run -a -s "-screen 0 1920x1200x24" node --test --test-concurrency=1 tests/e2e/*.test.mjs
