#!/usr/bin/env bash
# Installs what building, running and testing Quillmarsh needs on a Debian machine (as root),
# then the web UI's npm packages from package-lock.json. Safe to run again: it skips what is there,
# the npm packages too while they match the lock file.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git clang lld libclang-rt-14-dev
  libsqlite3-dev sqlite3 nlohmann-json3-dev libfmt-dev libicu-dev libssl-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev libasio-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  webkit2gtk-driver xvfb xauth dbus-x11 at-spi2-core x11-utils libxtst-dev
  nodejs npm
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node and npm may come from the machine image rather than Debian's packages.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# npm ci removes and rewrites all of node_modules/, so it runs only when the packages there
# were not installed from this very lock file by this Node version: the stamp it leaves
# holds the lock file's hash and the version.
if [ -f ui/package-lock.json ]; then
  stamp=ui/node_modules/.quillmarsh-install-stamp
  wanted="$(sha256sum ui/package-lock.json | cut -d' ' -f1) node $(node --version)"
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$wanted" ]; then
    (cd ui && npm ci --no-audit --no-fund --loglevel=error)
    printf '%s\n' "$wanted" >"$stamp"
  fi
fi
