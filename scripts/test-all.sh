#!/usr/bin/env bash
# Installs what is missing, builds once and runs every test suite:
# C++ unit tests, page and shared-core unit tests, sync-server process tests,
# browser end-to-end tests, the desktop window smoke test, the real window's
# end-to-end lane, the launcher and installation checks and a short fuzzing run.
# Ends with one line "N passed, N failed" over all suites.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=$ROOT/test-output
mkdir -p "$OUT"

bash scripts/install-deps.sh || { echo "dependency installation failed"; echo "0 passed, 1 failed"; exit 1; }

echo "== build"
if ! { cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARY_BUILD_GUI=ON -DTESSARY_BUILD_TESTS=ON \
         -DTESSARY_WARNINGS_AS_ERRORS=ON >"$OUT/cmake-configure.log" 2>&1 &&
       cmake --build build -j"$(nproc)" >"$OUT/cmake-build.log" 2>&1; }; then
  tail -n 60 "$OUT/cmake-configure.log" "$OUT/cmake-build.log"
  echo "build failed"
  echo "0 passed, 1 failed"
  exit 1
fi

total_pass=0
total_fail=0
add() {  # suite pass fail
  printf '%-10s %4d passed, %4d failed\n' "$1" "$2" "$3" >>"$OUT/summary.txt"
  total_pass=$((total_pass + $2))
  total_fail=$((total_fail + $3))
}
: >"$OUT/summary.txt"

source scripts/lib/tap-counts.sh
# Counts from node's TAP summary; a runner that died without one counts as a failure,
# and so does a test cancelled (a file or test that ran out of time).
node_suite() {  # name files...
  local name=$1; shift
  if (($# == 0)); then add "$name" 0 0; return; fi
  echo "== $name"
  node --test --test-reporter=tap "$@" 2>&1 | tee "$OUT/$name.log" | grep -E '^# (pass|fail|cancelled) ' || true
  tap_failures <"$OUT/$name.log"
  local counts
  counts=$(tap_counts <"$OUT/$name.log")
  add "$name" ${counts:-0 1}
}


# "label: N passed, M failed" from a script's own summary line.
script_suite() {  # name command...
  local name=$1; shift
  echo "== $name"
  "$@" 2>&1 | tee "$OUT/$name.log"
  local status=${PIPESTATUS[0]}
  local line pass fail
  line=$(grep -E '[0-9]+ passed, [0-9]+ failed' "$OUT/$name.log" | tail -1)
  pass=$(grep -oE '[0-9]+ passed' <<<"$line" | grep -oE '[0-9]+')
  fail=$(grep -oE '[0-9]+ failed' <<<"$line" | grep -oE '[0-9]+')
  if [[ -z $line ]]; then add "$name" 0 1
  elif ((status != 0 && ${fail:-0} == 0)); then add "$name" "${pass:-0}" 1
  else add "$name" "${pass:-0}" "${fail:-0}"; fi
}

echo "== c++ unit tests"
(cd build && ctest --output-on-failure -j2 >"$OUT/ctest.log" 2>&1)
cpp_total=$(grep -oE 'tests failed out of [0-9]+' "$OUT/ctest.log" | grep -oE '[0-9]+$')
cpp_fail=$(grep -oE '[0-9]+ tests failed out of' "$OUT/ctest.log" | grep -oE '^[0-9]+')
if [[ -z $cpp_total ]]; then tail -n 40 "$OUT/ctest.log"; add ctest 0 1
else
  grep -E '^\s+[0-9]+ - .*\(Failed|\*\*\*' "$OUT/ctest.log" || true
  add ctest $((cpp_total - cpp_fail)) "$cpp_fail"
fi

echo "== typecheck"
if npx --no-install tsc -p . >"$OUT/typecheck.log" 2>&1; then add typecheck 1 0; else cat "$OUT/typecheck.log"; add typecheck 0 1; fi

shopt -s nullglob
node_suite unit vault-core/tests/*.test.mjs page/tests/*.test.mjs extension/tests/*.test.mjs scripts/tests/*.test.mjs
node_suite server server/tests/*.test.mjs
node_suite e2e page/e2e/*.e2e.mjs

if [[ -x build/core/Tessary_core && -f scripts/smoke-window.sh ]]; then
  script_suite smoke bash scripts/smoke-window.sh
fi
# The real window in WebKitGTK through WebKitWebDriver; its files run one at a time
# (each starts its own X server and windows).
window_tests=(page/e2e-window/*.e2e.mjs)
if [[ -x build/core/Tessary_core ]] && ((${#window_tests[@]})); then
  node_suite window --test-concurrency=1 "${window_tests[@]}"
fi
script_suite launcher bash scripts/test-launcher.sh
script_suite install bash scripts/test-install.sh
if [[ -f scripts/run-fuzz.sh ]]; then
  script_suite fuzz bash scripts/run-fuzz.sh
fi

echo "== summary"
cat "$OUT/summary.txt"
echo "$total_pass passed, $total_fail failed"
((total_fail == 0))
