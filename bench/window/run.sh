#!/usr/bin/env bash
# The gtk presentation benchmark needs an X display: run it under Xvfb.
set -euo pipefail
BIN="${BUILD_DIR:?}/bin"
GDK_BACKEND=x11 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory P2W_BACKEND=gtk \
  xvfb-run -a -s '-screen 0 1280x800x24' "$BIN/window_present_gtk" "$@"
