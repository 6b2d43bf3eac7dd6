#!/usr/bin/env bash
# Installs what is missing, builds Tessary and starts the desktop window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target Tessary_core
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  echo "Tessary needs a graphical desktop, and none is available here (DISPLAY and WAYLAND_DISPLAY are unset)." >&2
  echo "Run it on a desktop session, or inside a virtual X server:  xvfb-run -a bash scripts/run-app.sh" >&2
  exit 2
fi
exec build/core/Tessary_core "$@"
