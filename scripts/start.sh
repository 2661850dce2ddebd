#!/usr/bin/env bash
# Installs what is missing, builds everything and starts Quillmarsh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
exec ./build/src/quillmarsh "$@"
