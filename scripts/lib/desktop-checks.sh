# Shared by the launcher and installation tests (sourced, not run): counted
# checks, a private Xvfb, and the main window found by its title.
#   SUITE=name; source scripts/lib/desktop-checks.sh

VERSION=$(node -p "require('$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/package.json').version")
TITLE="Tessary 砚舟密码本 v$VERSION · 零知识密码管理与离线研发工作台"
APP_ID=com.orvane.quintel
ICON_SIZES=(16 22 24 32 48 64 128 256 512)
passed=0
failed=0

check() {  # name status [detail]
  if [[ $2 == 0 ]]; then
    passed=$((passed + 1)); echo "ok   - $1"
  else
    failed=$((failed + 1)); echo "FAIL - $1${3:+: $3}"
  fi
}

finish() {
  echo "$SUITE: $passed passed, $failed failed"
  ((failed == 0 && passed > 0))
  exit $?
}

# Starts Xvfb on a display it picks itself; sets XVFB_PID and display (empty
# when the server did not come up). Its log goes to $1. Another server starting
# at the same moment can take the number it picked, so it tries a few times.
start_xvfb() {
  local display_fd attempt
  for attempt in 1 2 3; do
    exec {display_fd}<> <(:)
    Xvfb -displayfd "$display_fd" -screen 0 1600x1000x24 -nolisten tcp -noreset >"$1" 2>&1 &
    XVFB_PID=$!
    display=
    for _ in $(seq 1 300); do
      read -r -t 0.1 -u "$display_fd" display && break
      kill -0 "$XVFB_PID" 2>/dev/null || break
    done
    exec {display_fd}<&-
    [[ -n $display ]] && return
    kill "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
    XVFB_PID=
    sleep "$attempt"
  done
}

# The id of the first window titled $1, nothing while there is none.
window_id() { DISPLAY=":$display" xwininfo -root -tree 2>/dev/null | grep -aF "\"$1\"" | awk '{print $1}' | head -n 1; }

# Waits up to $2 seconds for a window titled $1 and prints its id.
wait_window() {
  local id=
  for _ in $(seq 1 $(($2 * 10))); do
    id=$(window_id "$1")
    [[ -n $id ]] && break
    sleep 0.1
  done
  printf '%s' "$id"
}

# The process that owns window $1.
window_pid() { DISPLAY=":$display" xprop -id "$1" _NET_WM_PID 2>/dev/null | awk '{print $3}'; }

# Ends the processes running a program from under folder $1 (the test's own
# scratch folder), e.g. a core whose window never appeared.
kill_programs_under() {
  local exe pid
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
    [[ $exe == "$1"/* ]] && kill "$pid" 2>/dev/null
  done
}

# Makes the test's scratch folder WORK (named after $1) and, on exit, ends what
# runs from it, stops Xvfb and removes it.
make_scratch_folder() {
  WORK=$(mktemp -d "/tmp/tessary-$1.XXXXXX")
  XVFB_PID=
  trap remove_scratch_folder EXIT
}
remove_scratch_folder() {
  kill_programs_under "$WORK"
  [[ -n $XVFB_PID ]] && kill "$XVFB_PID" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$WORK" 2>/dev/null || { sleep 1; rm -rf "$WORK"; }
}
