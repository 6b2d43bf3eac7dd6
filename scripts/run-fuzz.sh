#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs each briefly.
# Ends with one line "fuzz: N passed, N failed"; without clang it skips (exit 0).
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=$ROOT/build/fuzz
SECONDS_PER_TARGET=${FUZZ_SECONDS:-20}
# Each target as folder/name: built into build/fuzz/FOLDER, seeds in FOLDER/fuzz/corpus/NAME.
TARGETS=(core/fuzz_vault_blob core/fuzz_bridge_request server/fuzz_server_request)

if ! command -v clang >/dev/null || ! command -v clang++ >/dev/null; then
  echo "fuzz: skipped, clang not found (0 passed, 0 failed)"
  exit 0
fi

mkdir -p "$BUILD"
if ! { CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DTESSARY_BUILD_FUZZERS=ON -DTESSARY_BUILD_GUI=OFF -DTESSARY_BUILD_TESTS=OFF >"$BUILD/configure.log" 2>&1 &&
       cmake --build "$BUILD" -j2 --target "${TARGETS[@]##*/}" >"$BUILD/build.log" 2>&1; }; then
  tail -n 30 "$BUILD/configure.log" "$BUILD/build.log" 2>/dev/null >&2
  echo "fuzz: 0 passed, ${#TARGETS[@]} failed"
  exit 1
fi

passed=0
failed=0
for entry in "${TARGETS[@]}"; do
  folder=${entry%%/*}
  target=${entry##*/}
  # New inputs go to a scratch corpus; the checked-in seeds stay untouched.
  corpus=$BUILD/corpus/$target
  mkdir -p "$corpus"
  seeds=()
  [[ -d $ROOT/$folder/fuzz/corpus/$target ]] && seeds=("$ROOT/$folder/fuzz/corpus/$target")
  log=$BUILD/$target.log
  if (cd "$BUILD" && "./$folder/$target" "$corpus" "${seeds[@]}" -max_total_time="$SECONDS_PER_TARGET" \
        -timeout=10 -rss_limit_mb=2048 -print_final_stats=1) >"$log" 2>&1; then
    echo "$target: ok ($(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$') runs)"
    passed=$((passed + 1))
  else
    tail -n 40 "$log" >&2
    echo "$target: FAILED (log: $log)"
    failed=$((failed + 1))
  fi
done

echo "fuzz: $passed passed, $failed failed"
((failed == 0))
