#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer), writes
# their seed corpora, replays the seeds, then fuzzes every target for a share of about a
# minute in all. Any crash, hang, leak or sanitizer report fails the script.
# FUZZ_SECONDS overrides the total fuzzing time.
set -euo pipefail
cd "$(dirname "$0")/.."

total=${FUZZ_SECONDS:-60}
build=build-fuzz
log_dir=$build/logs
mkdir -p "$log_dir"

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DQUILLMARSH_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$log_dir/configure.log" 2>&1 ||
  { cat "$log_dir/configure.log"; exit 1; }
cmake --build "$build" -j "$(nproc)" >"$log_dir/build.log" 2>&1 ||
  { tail -50 "$log_dir/build.log"; exit 1; }

targets=()
for t in "$build"/fuzz/*_fuzz; do
  [ -x "$t" ] && targets+=("$t")
done
if ((${#targets[@]} == 0)); then
  echo "fuzz: no targets"
  exit 0
fi
per_target=$((total / ${#targets[@]}))
((per_target < 5)) && per_target=5

status=0
for t in "${targets[@]}"; do
  name=$(basename "$t")
  base=${name%_fuzz}
  seeds=$build/seeds/$base
  corpus=fuzz-corpus-$base
  artifacts=$build/artifacts/$base
  rm -rf "$seeds"
  mkdir -p "$seeds" "$corpus" "$artifacts"
  if [ -x "$build/fuzz/${base}_seeds" ]; then
    "$build/fuzz/${base}_seeds" "$seeds" >"$log_dir/$base-seeds.log" 2>&1 ||
      { cat "$log_dir/$base-seeds.log"; exit 1; }
  fi
  seed_count=$(find "$seeds" -type f | wc -l)

  if ! "$t" -runs=0 -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$artifacts/" \
      "$seeds" >"$log_dir/$base-replay.log" 2>&1; then
    echo "fuzz: $name failed replaying its seeds"
    tail -40 "$log_dir/$base-replay.log"
    status=1
    continue
  fi
  if ! "$t" -max_total_time="$per_target" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$corpus" "$seeds" >"$log_dir/$base-fuzz.log" 2>&1; then
    echo "fuzz: $name found a failure (artifacts in $artifacts)"
    tail -60 "$log_dir/$base-fuzz.log"
    status=1
    continue
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log_dir/$base-fuzz.log" | grep -o '[0-9]*$' || echo "?")
  cov=$(grep -o 'cov: [0-9]*' "$log_dir/$base-fuzz.log" | tail -1 || true)
  echo "fuzz: $name ok: $seed_count seeds replayed, $runs runs in ${per_target}s, $cov"
done
exit $status
