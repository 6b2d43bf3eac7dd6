#!/usr/bin/env bash
# End-to-end test of the launcher `Tessary` as a user runs it: a copy in a
# scratch "portable" folder, scratch HOME and XDG folders. Without a display:
# first run, unchanged second run, the menu entry it registers, a failed start.
# Under a private Xvfb: the real window started by the launcher and by its menu
# entry, a second start of either handing over to the running window, and the
# failure dialog.
#
#   bash scripts/test-launcher.sh [build-dir]
#
# Ends with one line "launcher: N passed, M failed".
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${1:-build}
[[ $BUILD == /* ]] || BUILD=$ROOT/$BUILD
LAUNCHER=$BUILD/launcher/Tessary
PAYLOAD=$BUILD/launcher/payload/Tessary_core
OUT=$ROOT/test-output
mkdir -p "$OUT"
FAILURE_TITLE='砚舟 Quintel 启动提示'
SUITE=launcher
source scripts/lib/desktop-checks.sh

if [[ ! -x $LAUNCHER || ! -f $PAYLOAD ]]; then
  echo "no launcher at $LAUNCHER (build it first)"
  failed=1; finish
fi

make_scratch_folder launcher

# A folder name with a space and a dollar sign: the menu entry must quote it.
PORTABLE="$WORK/portable \$apps"
DATA=$WORK/data
BIN=$DATA/Quintel/bin
mkdir -p "$PORTABLE" "$WORK"/{home,config,cache,runtime}
chmod 700 "$WORK/runtime"
cp "$LAUNCHER" "$PORTABLE/Tessary"
app_env=(env -u WAYLAND_DISPLAY -u DISPLAY -u QUINTEL_EXE_DIR -u QUINTEL_LAUNCHER_EXE
  DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/no-session-bus" NO_AT_BRIDGE=1
  HOME="$WORK/home" XDG_DATA_HOME="$DATA" XDG_CONFIG_HOME="$WORK/config"
  XDG_CACHE_HOME="$WORK/cache" XDG_RUNTIME_DIR="$WORK/runtime" TESSARY_BRIDGE_PORT=0)

# Waits up to $2 seconds for file $1 to contain text $3.
wait_for_text() {
  for _ in $(seq 1 $(($2 * 10))); do
    grep -qF -- "$3" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# Inode and modification time of each file under a folder, for "nothing written".
snapshot() { find "$@" -exec stat -c '%n %i %.9Y' {} + 2>/dev/null | sort; }

# 1. First run without a display: the launcher installs the core, starts it and
# exits; the core (sharing the launcher's stderr) explains that it needs a display.
"${app_env[@]}" "$PORTABLE/Tessary" >"$WORK/run1.out" 2>"$WORK/run1.err"
check "first run exits with status 0" $? "$(cat "$WORK/run1.err")"
cores=$(ls -A "$BIN" 2>/dev/null)
core=$BIN/$cores
[[ $cores =~ ^Tessary_core_v2\.5\.18_[0-9a-f]{8}$ ]]
check "the install folder holds the core alone, named by version and hash" $? "found: $cores"
cmp -s "$core" "$PAYLOAD"
check "the installed core is the embedded build" $?
[[ $(stat -c %a "$core") == 700 && $(stat -c %a "$BIN") == 700 ]]
check "the core and its folder are for the user only" $? "$(stat -c '%a %n' "$core" "$BIN")"
[[ -d "$PORTABLE/Tessary-data" ]]
check "Tessary-data exists beside the launcher" $?
wait_for_text "$WORK/run1.err" 20 'needs a graphical desktop'
check "the core itself ran (its no-display hint reached the launcher's stderr)" $? "$(cat "$WORK/run1.err")"

# 2. The menu entry and icons in the user's data folder.
ENTRY=$DATA/applications/$APP_ID.desktop
validation=$(desktop-file-validate "$ENTRY" 2>&1)
status=$?
[[ $status == 0 ]] && ! grep -qE 'error:|warning:' <<<"$validation"
check "the per-user menu entry passes desktop-file-validate" $? "$validation"
grep -qxF "TryExec=$PORTABLE/Tessary" "$ENTRY" && grep -qxF "Exec=\"${PORTABLE//\$/\\\\\$}/Tessary\"" "$ENTRY"
check "the menu entry starts this launcher" $? "$(grep -E '^(Try)?Exec=' "$ENTRY")"
bad_icons=
for size in "${ICON_SIZES[@]}"; do
  icon=$DATA/icons/hicolor/${size}x$size/apps/$APP_ID.png
  [[ $(identify -format '%wx%h' "$icon" 2>/dev/null) == "${size}x$size" ]] || bad_icons+=" $size"
done
[[ -z $bad_icons && -s $DATA/icons/hicolor/scalable/apps/$APP_ID.svg ]]
check "icons in every hicolor size and as SVG" $? "wrong or missing:$bad_icons"

# 3. Second run: nothing is written, and the core starts again.
before=$(snapshot "$DATA" "$PORTABLE")
"${app_env[@]}" "$PORTABLE/Tessary" >"$WORK/run2.out" 2>"$WORK/run2.err"
status=$?
wait_for_text "$WORK/run2.err" 20 'needs a graphical desktop'
[[ $status == 0 && $? == 0 ]]
check "second run exits 0 and starts the core" $? "status $status, $(cat "$WORK/run2.err")"
after=$(snapshot "$DATA" "$PORTABLE")
[[ $before == "$after" ]]
check "an unchanged second run writes nothing" $? "$(diff <(echo "$before") <(echo "$after"))"

# 4. A start that cannot succeed: the data folder is a file, so nothing can be
# installed; the message goes to stderr and the exit status tells the failure.
: >"$WORK/not-a-folder"
env_no_install=("${app_env[@]}" XDG_DATA_HOME="$WORK/not-a-folder")
"${env_no_install[@]}" "$PORTABLE/Tessary" >"$WORK/fail.out" 2>"$WORK/fail.err"
status=$?
[[ $status == 1 ]] && grep -qF "无法启动 Quintel 核心进程: " "$WORK/fail.err" &&
  grep -qF "请确认系统环境或重新下载完整安装包。" "$WORK/fail.err"
check "an unstartable core gives the message on stderr and status 1" $? "status $status: $(cat "$WORK/fail.err")"

# 5. Under Xvfb.
if ! command -v Xvfb >/dev/null; then
  check "Xvfb is installed" 1; finish
fi
start_xvfb "$WORK/xvfb.log"
[[ -n $display ]]
check "Xvfb started" $? "$(tail -n 5 "$WORK/xvfb.log")"
[[ -n $display ]] || finish
x_env=("${app_env[@]}" DISPLAY=":$display")

# Ends the core that owns window $1 and waits for the window to go.
close_core() {
  local pid
  pid=$(window_pid "$1")
  [[ -n $pid ]] && kill "$pid" 2>/dev/null
  for _ in $(seq 1 50); do [[ -z $(window_id "$TITLE") ]] && return; sleep 0.1; done
}

# How many processes run the installed core.
running_cores() {
  local n=0 pid
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == "$core" ]] && n=$((n + 1))
  done
  echo "$n"
}
# Waits up to $1 seconds for exactly one running core.
wait_single_core() {
  for _ in $(seq 1 $(($1 * 10))); do [[ $(running_cores) == 1 ]] && return 0; sleep 0.1; done
  return 1
}
title_count() { DISPLAY=":$display" xwininfo -root -tree 2>/dev/null | grep -acF "\"$TITLE\""; }

# 5a. The launcher starts the real window and does not wait for it.
"${x_env[@]}" "$PORTABLE/Tessary" >"$WORK/x1.out" 2>"$WORK/x1.err"
status=$?
win=$(wait_window "$TITLE" 30)
[[ $status == 0 && -n $win ]]
check "the launcher opens the main window and has already exited" $? "status $status, $(tail -n 5 "$WORK/x1.err")"
if [[ -n $win ]]; then
  [[ $(readlink "/proc/$(window_pid "$win")/exe") == "$core" ]]
  check "the window belongs to the installed core" $? "$(readlink "/proc/$(window_pid "$win")/exe")"
  for _ in $(seq 1 100); do [[ -s "$PORTABLE/Tessary-data/vault_items.json" ]] && break; sleep 0.1; done
  [[ -s "$PORTABLE/Tessary-data/vault_items.json" ]]
  check "the core keeps its data beside the launcher" $? "$(ls -la "$PORTABLE/Tessary-data")"

  # 5b. While it runs, a second start through the launcher and one through the
  # menu entry (found by its id, as a desktop menu finds it) each hand over to
  # the running window and end: still one window, one core.
  "${x_env[@]}" "$PORTABLE/Tessary" >"$WORK/x2.out" 2>"$WORK/x2.err"
  status=$?
  wait_single_core 20
  single=$?
  [[ $status == 0 && $single == 0 && $(title_count) == 1 && $(window_id "$TITLE") == "$win" ]]
  check "a second start through the launcher hands over to the running window" $? \
    "status $status, cores $(running_cores), windows $(title_count), $(tail -n 3 "$WORK/x2.err")"
  "${x_env[@]}" XDG_DATA_DIRS=/usr/local/share:/usr/share gtk-launch "$APP_ID" >"$WORK/menu.out" 2>"$WORK/menu.err"
  status=$?
  sleep 1
  wait_single_core 20
  single=$?
  [[ $status == 0 && $single == 0 && $(title_count) == 1 ]]
  check "starting the menu entry while it runs hands over to the running window" $? \
    "status $status, cores $(running_cores), windows $(title_count), $(cat "$WORK/menu.err")"
  close_core "$win"
fi

# 5c. With nothing running, the menu entry opens the main window.
"${x_env[@]}" XDG_DATA_DIRS=/usr/local/share:/usr/share gtk-launch "$APP_ID" >"$WORK/menu.out" 2>"$WORK/menu.err"
status=$?
win=$(wait_window "$TITLE" 30)
[[ $status == 0 && -n $win ]]
check "starting the menu entry opens the main window" $? "status $status, $(cat "$WORK/menu.err")"
[[ -n $win ]] && close_core "$win"

# 5d. The failure dialog waits for the user; Return closes it.
"${env_no_install[@]}" DISPLAY=":$display" "$PORTABLE/Tessary" >"$WORK/xfail.out" 2>"$WORK/xfail.err" &
launcher_pid=$!
dialog=$(wait_window "$FAILURE_TITLE" 20)
[[ -n $dialog ]]
check "a failed start shows a dialog titled \"$FAILURE_TITLE\"" $? "$(cat "$WORK/xfail.err")"
if [[ -n $dialog ]]; then
  DISPLAY=":$display" import -window "$dialog" "$OUT/launcher-failure-dialog.png" 2>/dev/null
  kill -0 "$launcher_pid" 2>/dev/null
  check "the launcher waits while the dialog is open" $?
  DISPLAY=":$display" xdotool windowfocus --sync "$dialog" key Return 2>"$WORK/xdotool.err"
fi
status=running
for _ in $(seq 1 100); do
  if ! kill -0 "$launcher_pid" 2>/dev/null; then wait "$launcher_pid"; status=$?; break; fi
  sleep 0.1
done
[[ $status == running ]] && kill "$launcher_pid" 2>/dev/null
[[ $status == 1 ]]
check "closing the dialog ends the launcher with status 1" $? "status $status, $(cat "$WORK/xdotool.err" 2>/dev/null)"

finish
