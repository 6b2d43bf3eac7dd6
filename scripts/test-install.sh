#!/usr/bin/env bash
# Installation checks. `cmake --install` into a scratch prefix puts the program,
# the menu entry, the icons and the AppStream metainfo in their standard places,
# and the validators accept them. cpack builds a .deb with the right control
# data; apt resolves its dependencies against an empty package database, and
# every library the program loads comes from a package in that resolution. The
# packaged program starts, and its menu entry opens the window under Xvfb.
#
#   bash scripts/test-install.sh [build-dir]
#
# With TESSARY_DEB_CHROOT=1 the .deb is also installed by apt into a fresh
# Debian root made with debootstrap, and started there (downloads the base
# system and the dependencies: minutes, not seconds).
#
# Ends with one line "install: N passed, M failed".
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${1:-build}
[[ $BUILD == /* ]] || BUILD=$ROOT/$BUILD
SUITE=install
source scripts/lib/desktop-checks.sh

if [[ ! -x $BUILD/core/Tessary_core ]]; then
  echo "no build in $BUILD (build it first)"
  failed=1; finish
fi

make_scratch_folder install

expected_files() {
  echo usr/bin/Tessary_core
  echo "usr/share/applications/$APP_ID.desktop"
  echo "usr/share/metainfo/$APP_ID.metainfo.xml"
  for size in "${ICON_SIZES[@]}"; do echo "usr/share/icons/hicolor/${size}x$size/apps/$APP_ID.png"; done
  echo "usr/share/icons/hicolor/scalable/apps/$APP_ID.svg"
}
expected=$(expected_files | sort)

# 1. cmake --install into a scratch prefix.
STAGE=$WORK/stage
DESTDIR=$STAGE cmake --install "$BUILD" --prefix /usr >"$WORK/install.log" 2>&1
check "cmake --install succeeds" $? "$(tail -n 5 "$WORK/install.log")"
installed=$(cd "$STAGE" && find . -type f -printf '%P\n' | sort)
[[ $installed == "$expected" ]]
check "the program, menu entry, icons and metainfo are in their standard places" $? \
  "$(diff <(echo "$expected") <(echo "$installed"))"

validation=$(desktop-file-validate "$STAGE/usr/share/applications/$APP_ID.desktop" 2>&1)
status=$?
[[ $status == 0 ]] && ! grep -qE 'error:|warning:' <<<"$validation"
check "desktop-file-validate accepts the menu entry" $? "$validation"
grep -qx 'Exec=Tessary_core' "$STAGE/usr/share/applications/$APP_ID.desktop"
check "the installed menu entry starts the installed program" $?
validation=$(appstreamcli validate --no-net --pedantic "$STAGE/usr/share/metainfo/$APP_ID.metainfo.xml" 2>&1)
check "appstreamcli validates the metainfo" $? "$validation"
validation=$(appstreamcli validate-tree --no-net "$STAGE" 2>&1)
check "appstreamcli validates the installed tree (entry, icon and metainfo belong together)" $? "$validation"
bad_icons=
for size in "${ICON_SIZES[@]}"; do
  icon=$STAGE/usr/share/icons/hicolor/${size}x$size/apps/$APP_ID.png
  [[ $(identify -format '%wx%h' "$icon" 2>/dev/null) == "${size}x$size" ]] || bad_icons+=" $size"
done
[[ -z $bad_icons ]]
check "each hicolor icon has its folder's size" $? "wrong:$bad_icons"

# 2. The .deb.
(cd "$BUILD" && cpack -G DEB -B "$WORK/pkg") >"$WORK/cpack.log" 2>&1
DEB=$(ls "$WORK"/pkg/*.deb 2>/dev/null | head -n 1)
[[ -n $DEB ]]
check "cpack builds a .deb" $? "$(tail -n 10 "$WORK/cpack.log")"
[[ -n $DEB ]] || finish
field() { dpkg-deb -f "$DEB" "$1"; }
[[ $(field Package) == tessary && $(field Version) == "$VERSION" && $(field Architecture) == "$(dpkg --print-architecture)" &&
   -n $(field Maintainer) && $(field Section) == utils && $(field Recommends) == fonts-noto-cjk ]]
check "control data: name, version, architecture, maintainer, section, recommends" $? "$(dpkg-deb -f "$DEB")"
# Owning packages of the libraries the packaged program loads, asked of dpkg in
# one call (each call reads the whole file database). A usr-merged system lists
# some under /lib, so each path is asked in its /lib, /usr/lib and resolved forms.
ROOTFS=$WORK/root
dpkg-deb -x "$DEB" "$ROOTFS"
libraries=$(ldd "$ROOTFS/usr/bin/Tessary_core")
mapfile -t loaded < <(awk '$2 == "=>" && $3 ~ /^\// {print $3} $1 ~ /^\// {print $1}' <<<"$libraries")
declare -A owner_by_path=()
while IFS= read -r line; do
  [[ $line == *": /"* && $line != diversion* ]] || continue
  owner_by_path[${line#*: }]=${line%%[:,]*}
done < <(for lib in "${loaded[@]}"; do
           printf '%s\n' "$lib" "$(readlink -f "$lib")" "${lib#/usr}" "/usr$lib"
         done | sort -u | xargs dpkg -S 2>/dev/null)
owner_of() {
  local candidate
  for candidate in "$1" "$(readlink -f "$1")" "${1#/usr}" "/usr$1"; do
    [[ -n ${owner_by_path[$candidate]:-} ]] && { echo "${owner_by_path[$candidate]}"; return; }
  done
}
depends=$(field Depends)
# Package names alone, one a line (versions and alternatives dropped).
depends_names=$(sed -E 's/ \([^)]*\)//g; s/ *[,|] */\n/g' <<<"$depends")
missing=
while read -r soname; do
  path=$(awk -v so="$soname" '$1 == so {print $3}' <<<"$libraries")
  owner=$(owner_of "$path")
  grep -qxF "$owner" <<<"$depends_names" || missing+=" $soname(${owner:-no package})"
done < <(readelf -d "$ROOTFS/usr/bin/Tessary_core" | awk '/NEEDED/ {gsub(/[][]/, "", $5); print $5}')
[[ -z $missing && -n $depends ]]
check "Depends names the package of every library the program links" $? "missing:$missing in: $depends"
packaged=$(dpkg-deb -c "$DEB" | awk '$1 !~ /^d/ {sub(/^\.\//, "", $6); print $6}' | sort)
[[ $packaged == "$expected" ]]
check "the package holds exactly the installed files" $? "$(diff <(echo "$expected") <(echo "$packaged"))"

# 3. A clean root: apt resolves the package against an empty package database,
# and every library the program loads belongs to a package of that resolution.
: >"$WORK/empty-status"
apt-get -s -o Dir::State::status="$WORK/empty-status" -o Debug::NoLocking=1 install "$DEB" >"$WORK/resolve.log" 2>&1
status=$?
resolved=$(awk '$1 == "Inst" {print $2}' "$WORK/resolve.log" | sort -u)
[[ $status == 0 ]] && grep -qx tessary <<<"$resolved"
check "apt resolves the package's dependencies on an empty system ($(wc -l <<<"$resolved") packages)" $? \
  "$(tail -n 15 "$WORK/resolve.log")"
unowned=
for lib in "${loaded[@]}"; do
  owner=$(owner_of "$lib")
  grep -qxF "$owner" <<<"$resolved" || unowned+=" $lib(${owner:-no package})"
done
[[ -z $unowned ]]
check "every library the program loads comes with the resolved dependencies" $? "outside:$unowned"

# The packaged program starts: without a display it explains and exits 2.
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$WORK/home" XDG_DATA_HOME="$WORK/data" \
  "$ROOTFS/usr/bin/Tessary_core" >"$WORK/start.out" 2>"$WORK/start.err"
status=$?
[[ $status == 2 ]] && grep -q 'needs a graphical desktop' "$WORK/start.err"
check "the packaged Tessary_core starts (no display: status 2 and a hint)" $? "status $status: $(cat "$WORK/start.err")"

# 4. Under Xvfb the packaged menu entry, found by its id, opens the window.
start_xvfb "$WORK/xvfb.log"
if [[ -n $display ]]; then
  mkdir -p "$WORK"/{home,data,config,cache,runtime}
  chmod 700 "$WORK/runtime"
  env -u WAYLAND_DISPLAY -u QUINTEL_EXE_DIR -u QUINTEL_LAUNCHER_EXE DISPLAY=":$display" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/no-session-bus" NO_AT_BRIDGE=1 \
    HOME="$WORK/home" XDG_DATA_HOME="$WORK/data" XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache" \
    XDG_RUNTIME_DIR="$WORK/runtime" TESSARY_BRIDGE_PORT=0 XDG_DATA_DIRS="$ROOTFS/usr/share:/usr/share" PATH="$ROOTFS/usr/bin:$PATH" \
    gtk-launch "$APP_ID" >"$WORK/menu.out" 2>"$WORK/menu.err"
  status=$?
  win=$(wait_window "$TITLE" 30)
  [[ $status == 0 && -n $win ]]
  check "the packaged menu entry opens the main window" $? "status $status, $(cat "$WORK/menu.err")"
  if [[ -n $win ]]; then
    core_pid=$(window_pid "$win")
    [[ $(readlink "/proc/$core_pid/exe") == "$ROOTFS/usr/bin/Tessary_core" ]]
    check "the window belongs to the packaged program" $? "$(readlink "/proc/$core_pid/exe")"
  fi
else
  check "Xvfb started" 1 "$(tail -n 5 "$WORK/xvfb.log")"
fi

# 5. Optional: a real clean root.
if [[ ${TESSARY_DEB_CHROOT:-0} == 1 ]]; then
  bash "$ROOT/scripts/check-deb-chroot.sh" "$DEB" >"$WORK/chroot.log" 2>&1
  check "apt installs the .deb into a fresh Debian root and the program starts there" $? "$(tail -n 20 "$WORK/chroot.log")"
fi

finish
