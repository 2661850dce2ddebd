#!/usr/bin/env bash
# Runs the end-to-end suite against the built application under a virtual X display.
set -euo pipefail
cd "$(dirname "$0")/../.."
# Under Xvfb the web view composites through Mesa's software renderer, whose threads have been
# seen to crash the web process during long runs of fast repaints (large imports); the suite
# tests the application, not that renderer, so the page is drawn without compositing.
export WEBKIT_DISABLE_COMPOSITING_MODE="${WEBKIT_DISABLE_COMPOSITING_MODE:-1}"
export QUILLMARSH_BIN="${QUILLMARSH_BIN:-$PWD/build/src/quillmarsh}"
exec xvfb-run -a -s "-screen 0 1920x1200x24" node --test --test-concurrency=1 tests/e2e/*.test.mjs
