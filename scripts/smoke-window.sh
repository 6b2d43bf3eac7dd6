#!/usr/bin/env bash
# Smoke test of the desktop window under a private Xvfb server: the window shows
# itself, paints the page, answers commands through the page bridge, keeps web
# storage between runs and ends the process when the page closes it.
#
#   bash scripts/smoke-window.sh [path/to/Tessary_core]
#
# Ends with one line "smoke: N passed, M failed"; the screenshot is kept in
# test-output/smoke-window.png.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
CORE=${1:-${TESSARY_CORE:-build/core/Tessary_core}}
[[ $CORE == /* ]] || CORE=$ROOT/$CORE
OUT=$ROOT/test-output
mkdir -p "$OUT"
TITLE="Tessary 砚舟密码本 v$(node -p "require('./package.json').version") · 零知识密码管理与离线研发工作台"

passed=0
failed=0
check() {  # name condition-status [detail]
  if [[ $2 == 0 ]]; then
    passed=$((passed + 1)); echo "ok   - $1"
  else
    failed=$((failed + 1)); echo "FAIL - $1${3:+: $3}"
  fi
}
finish() {
  echo "smoke: $passed passed, $failed failed"
  ((failed == 0 && passed > 0))
  exit $?
}

if [[ ! -x $CORE ]]; then
  echo "no executable at $CORE (build it first)"
  failed=1; finish
fi

WORK=$(mktemp -d /tmp/tessary-smoke.XXXXXX)
XVFB_PID=
APP_PID=
cleanup() {
  [[ -n $APP_PID ]] && kill "$APP_PID" 2>/dev/null
  [[ -n $XVFB_PID ]] && kill "$XVFB_PID" 2>/dev/null
  wait 2>/dev/null
  # WebKit's helper processes may still be finishing their writes.
  rm -rf "$WORK" 2>/dev/null || { sleep 1; rm -rf "$WORK"; }
}
trap cleanup EXIT

# Everything the program may write goes to the temporary folder.
mkdir -p "$WORK"/{home,data,config,cache,exe,runtime}
chmod 700 "$WORK/runtime"
# No session bus and no accessibility bus: otherwise GLib autolaunches daemons
# that outlive the test.
app_env=(env -u WAYLAND_DISPLAY -u QUINTEL_LAUNCHER_EXE
  DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/no-session-bus" NO_AT_BRIDGE=1
  HOME="$WORK/home" XDG_DATA_HOME="$WORK/data" XDG_CONFIG_HOME="$WORK/config"
  XDG_CACHE_HOME="$WORK/cache" XDG_RUNTIME_DIR="$WORK/runtime" QUINTEL_EXE_DIR="$WORK/exe"
  TESSARY_BRIDGE_PORT=0)

# 1. Without any display the program explains how to run it and exits with 2.
env -u DISPLAY "${app_env[@]}" timeout 20 "$CORE" >"$WORK/nodisplay.out" 2>"$WORK/nodisplay.err"
status=$?
[[ $status == 2 ]] && grep -q 'xvfb-run -a' "$WORK/nodisplay.err"
check "without a display: exit code 2 and a hint to use xvfb-run" $? "exit $status, stderr: $(head -c 300 "$WORK/nodisplay.err")"

# A free display number: no lock file and no socket.
display=
for n in $(seq 91 140); do
  if [[ ! -e /tmp/.X$n-lock && ! -e /tmp/.X11-unix/X$n ]]; then display=$n; break; fi
done
if [[ -z $display ]]; then
  check "a free X display number" 1; finish
fi
# -noreset: otherwise the server resets when the probing client disconnects and
# the program's own connection can fail during the reset.
Xvfb ":$display" -screen 0 1600x1000x24 -nolisten tcp -noreset >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
for _ in $(seq 1 50); do
  [[ -e /tmp/.X11-unix/X$display ]] && break
  sleep 0.1
done
export DISPLAY=":$display"
xwininfo -root >/dev/null 2>&1
check "Xvfb started on :$display" $? "$(tail -n 5 "$WORK/xvfb.log")"

# Prints the window id of the main window, nothing while it is absent.
main_window_id() {
  xwininfo -root -tree 2>/dev/null | grep -aF "\"$TITLE\"" | grep -F '1380x900' | awk '{print $1}' | head -n 1
}

# Starts the program with the round-trip probe; its stdout goes to $1.
start_app() {
  "${app_env[@]}" DISPLAY="$DISPLAY" TESSARY_SMOKE_PROBE=1 "$CORE" >"$1" 2>"$1.err" &
  APP_PID=$!
}

# Waits up to $2 seconds for the probe line in $1 and prints its JSON.
wait_probe() {
  local line=
  for _ in $(seq 1 $(($2 * 10))); do
    line=$(grep -a '^smoke-probe: ' "$1" | head -n 1)
    [[ -n $line ]] && break
    kill -0 "$APP_PID" 2>/dev/null || break
    sleep 0.1
  done
  printf '%s' "${line#smoke-probe: }"
}

# Waits up to $1 seconds for the program to end; sets exit_status (or "running").
wait_exit() {
  exit_status=running
  for _ in $(seq 1 $(($1 * 10))); do
    if ! kill -0 "$APP_PID" 2>/dev/null; then
      wait "$APP_PID"; exit_status=$?; APP_PID=; return
    fi
    sleep 0.1
  done
}

# JSON checks go through node: json_check '<js expression over p>' json
json_check() {
  node -e 'const p = JSON.parse(process.argv[2]); process.exit((0, eval)("(p) => (" + process.argv[1] + ")")(p) ? 0 : 1)' \
    "$1" "$2" 2>/dev/null
}

# 2. First run.
start_app "$WORK/run1.out"
win=
for _ in $(seq 1 200); do
  win=$(main_window_id)
  [[ -n $win ]] && break
  kill -0 "$APP_PID" 2>/dev/null || break
  sleep 0.1
done
[[ -n $win ]]
check "a 1380x900 window with the product title exists" $? "$(tail -n 5 "$WORK/run1.out.err")"

viewable=1
if [[ -n $win ]]; then
  for _ in $(seq 1 100); do
    xwininfo -id "$win" 2>/dev/null | grep -q 'Map State: IsViewable' && { viewable=0; break; }
    sleep 0.1
  done
fi
check "the window shows itself" $viewable

if [[ -n $win ]]; then
  geometry=$(xwininfo -id "$win" 2>/dev/null)
  x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$geometry")
  y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$geometry")
  [[ $x == 110 && $y == 50 ]]
  check "the window is centred on the 1600x1000 screen" $? "at $x,$y"
  xprop -id "$win" _MOTIF_WM_HINTS 2>/dev/null | grep -qE '= 0x2, 0x0, 0x0'
  check "the window asks for no decorations" $? "$(xprop -id "$win" _MOTIF_WM_HINTS 2>&1)"
  xprop -id "$win" WM_NORMAL_HINTS 2>/dev/null | grep -q 'minimum size: 1024 by 680'
  check "the window's minimum size is 1024x680" $?
fi

probe=$(wait_probe "$WORK/run1.out" 30)
[[ -n $probe ]]
check "the page answered the probe" $? "stdout: $(head -c 300 "$WORK/run1.out"), stderr: $(tail -n 5 "$WORK/run1.out.err")"
echo "     probe: $probe"

# Screenshot while the window is up (the probe closes it ten seconds later).
# A blank window is one flat colour (spread 0); the page's text gives well above
# 0.001. The first frame may lag the load by seconds on a busy machine, so look
# for up to about eight seconds. The
# root window is captured and cropped: it cannot vanish under the capture.
shot=$OUT/smoke-window.png
rm -f "$shot"
painted=1
spread=
if [[ -n $win ]]; then
  for _ in $(seq 1 20); do
    timeout 10 import -window root -crop "1380x900+${x:-0}+${y:-0}" +repage "$shot" 2>"$WORK/import.err" || break
    spread=$(convert "$shot" -format '%[fx:standard_deviation]' info: 2>/dev/null)
    awk -v s="${spread:-0}" 'BEGIN { exit !(s > 0.001) }' && { painted=0; break; }
    sleep 0.2
  done
fi
check "the window paints the page (screenshot spread ${spread:-none}, $shot)" $painted "$(cat "$WORK/import.err" 2>/dev/null)"

if [[ -n $probe ]]; then
  json_check 'p.bridge === true && p.maximized === false' "$probe"
  check "window_is_maximized answers false through window.tessaryHost.invoke" $?
  json_check "(p.storageInfo && p.storageInfo.data_dir === \"$WORK/exe/Tessary-data\") || /not found/.test(p.storageInfoError || '')" "$probe"
  check "get_local_storage_info answers the data folder under QUINTEL_EXE_DIR" $?
  json_check 'Object.keys(p.storageInfo).join() === "exe_dir,data_dir,vault_file_path,exe_instance_id"' "$probe"
  check "a record reaches the page with its members in order" $? "$(node -e 'try { console.log(Object.keys(JSON.parse(process.argv[1]).storageInfo).join()) } catch {}' "$probe")"
  json_check 'p.unknownRejected === true' "$probe"
  check "an unknown command rejects with an error text" $?
  json_check 'p.secureContext === true && p.sha256 === "ba7816bf"' "$probe"
  check "the page runs in a secure context with Web Crypto" $?
  json_check 'p.windowIsMaximized === false && p.badColourRejected === true' "$probe"
  check "the window functions answer (isMaximized, setBackgroundColor rejects a bad colour)" $?
  json_check 'p.missingAssetStatus === 404 && /^text\/css/.test(p.styleSheetType)' "$probe"
  check "assets come with their media type; an unknown path is 404" $?
  json_check 'p.longRoundTrip === true' "$probe"
  check "a long text argument crosses the bridge and comes back unchanged" $?
  json_check 'p.watching === true && p.hostEvent && p.hostEvent.event === "mirror.changed" && p.hostEvent.data.conflictCopies[0] === "vault_items (1).json"' "$probe"
  check "a host event (the mirror watch) reaches the page as a DOM event" $?
  json_check 'p.indexedDB === true && typeof p.storedNow === "string"' "$probe"
  check "localStorage and IndexedDB are available" $?
fi
first_stored=$(node -e 'try { process.stdout.write(String(JSON.parse(process.argv[1]).storedNow)) } catch {}' "$probe")

wait_exit 20
[[ $exit_status == 0 ]]
check "window_close from the page ends the process with status 0" $? "status $exit_status"
[[ -n $APP_PID ]] && { kill "$APP_PID" 2>/dev/null; wait "$APP_PID" 2>/dev/null; APP_PID=; }

[[ -d $WORK/exe/Tessary-data ]]
check "start-up prepared the data folder under QUINTEL_EXE_DIR" $?
[[ -d $WORK/data/tessary/webview/localstorage ]]
check "web storage lives under XDG_DATA_HOME/tessary/webview" $?
modes="$(stat -c '%a' "$WORK/exe/Tessary-data" "$WORK/exe/Tessary-data/vault_items.json" \
  "$WORK/data/tessary/webview" "$WORK/cache/tessary/webview" 2>&1 | tr '\n' ' ')"
[[ $modes == "700 600 700 700 " ]]
check "the data folder, the vault file and the web storage folders are owner-only" $? "modes: $modes"

# 3. Second run: what the page stored the first time is still there.
start_app "$WORK/run2.out"
probe2=$(wait_probe "$WORK/run2.out" 30)
json_check "p.storedBefore === $(node -e 'process.stdout.write(JSON.stringify(process.argv[1]))' "$first_stored")" "${probe2:-null}"
check "localStorage persists between runs" $? "first stored $first_stored, second probe: $probe2"
wait_exit 20
[[ -n $APP_PID ]] && { kill "$APP_PID" 2>/dev/null; wait "$APP_PID" 2>/dev/null; APP_PID=; }

finish
