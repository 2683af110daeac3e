#!/usr/bin/env bash
# Quality of the reflow engine against LibreOffice's PDF import and, when it
# is installed, calibre's ebook-convert (bench/quality/bench.py).
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD_DIR="${BUILD_DIR:-$HERE/../../build}"
exec python3 "$HERE/bench.py" "$BUILD_DIR/bin/pdfreflow" "$@"
