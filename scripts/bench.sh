#!/usr/bin/env bash
# Builds everything and runs every benchmark, printing their figures.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
for b in build/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
for b in bench/*.bench.mjs; do
  [ -f "$b" ] || continue
  echo "== $(basename "$b")"
  node "$b"
done
