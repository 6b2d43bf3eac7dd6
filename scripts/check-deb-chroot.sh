#!/usr/bin/env bash
# Installs a Tessary .deb with apt into a fresh Debian root made by debootstrap
# and starts the program there: proves that the package's dependencies bring
# every library it needs. The base system is kept as a tarball in the cache
# folder, so later runs only download the dependencies. Needs root.
#
#   bash scripts/check-deb-chroot.sh path/to/tessary_*.deb
set -euo pipefail
DEB=$(realpath "$1")
CACHE=${TESSARY_CHROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tessary-test}
SUITE=$(. /etc/os-release && echo "$VERSION_CODENAME")
MIRROR=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
MIRROR=${MIRROR:-http://deb.debian.org/debian}

base=$CACHE/$SUITE-minbase.tar
if [[ ! -f $base ]]; then
  echo "== debootstrap $SUITE from $MIRROR"
  mkdir -p "$CACHE"
  staging=$(mktemp -d /tmp/tessary-debootstrap.XXXXXX)
  debootstrap --variant=minbase "$SUITE" "$staging/root" "$MIRROR" >"$staging/log" 2>&1 ||
    { tail -n 20 "$staging/log"; rm -rf "$staging"; exit 1; }
  tar -C "$staging/root" -cf "$base.part" . && mv "$base.part" "$base"
  rm -rf "$staging"
fi

ROOTFS=$(mktemp -d /tmp/tessary-chroot.XXXXXX)
cleanup() {
  umount "$ROOTFS/proc" 2>/dev/null || true
  rm -rf "$ROOTFS"
}
trap cleanup EXIT
tar -C "$ROOTFS" -xf "$base"
cp /etc/resolv.conf "$ROOTFS/etc/resolv.conf"
mount -t proc proc "$ROOTFS/proc"
cp "$DEB" "$ROOTFS/tmp/tessary.deb"

echo "== apt-get install the package in the fresh root"
chroot "$ROOTFS" apt-get update -qq
chroot "$ROOTFS" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends /tmp/tessary.deb
chroot "$ROOTFS" dpkg-query -W -f='${Status}\n' tessary | grep -qx 'install ok installed'

echo "== every library resolves"
if chroot "$ROOTFS" ldd /usr/bin/Tessary_core | grep 'not found'; then exit 1; fi

echo "== the program starts"
set +e
chroot "$ROOTFS" env -u DISPLAY -u WAYLAND_DISPLAY HOME=/tmp Tessary_core 2>"$ROOTFS/tmp/start.err"
status=$?
set -e
cat "$ROOTFS/tmp/start.err"
[[ $status == 2 ]] && grep -q 'needs a graphical desktop' "$ROOTFS/tmp/start.err"
echo "chroot check passed"
