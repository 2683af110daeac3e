#!/usr/bin/env bash
# Installs the build tree in $1 into a temporary prefix (and once more through
# DESTDIR) and checks what a desktop needs from it. Prints each failed check
# and a closing "N passed, N failed"; exits non-zero on any failure.
set -uo pipefail
BUILD="$1"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
PREFIX="$WORK/prefix"

pass=0
fail=0
check() {  # check NAME TEST-EXPRESSION
  if eval "$2"; then
    pass=$((pass + 1))
  else
    fail=$((fail + 1))
    echo "FAILED: $1"
  fi
}

if ! out="$(cmake --install "$BUILD" --prefix "$PREFIX" 2>&1)"; then
  echo "cmake --install failed:"
  echo "$out"
  exit 1
fi

PKG="$PREFIX/lib/pdf2word"
for f in pdf2word pdf2word-cli localcloud; do
  check "program $f installed and executable" "[ -x '$PKG/$f' ]"
done
for m in ZVLogEx ZVCommon dr GF Riched20; do
  check "module $m.so beside the programs" "[ -f '$PKG/$m.so' ]"
done
for i in p2wbg Close progressbarback progressbarforg RectangleBorder Rectangle001 scanBtnBorder transferBtnBorder \
  SuccessIcon; do
  check "skin image $i.png" "[ -s '$PKG/images/$i.png' ]"
done
check "the layer's shared library beside the programs" "[ -f '$PKG/libp2wplatform.so' ]"
check "config.json beside the programs" "cmp -s '$PKG/config.json' '$BUILD/bin/config.json'"

# bin/ links are relative and lead to the programs.
for f in pdf2word pdf2word-cli; do
  check "bin/$f is a relative link" "[ -L '$PREFIX/bin/$f' ] && [ \"\$(readlink '$PREFIX/bin/$f')\" = ../lib/pdf2word/$f ]"
done
version="$(cd / && "$PREFIX/bin/pdf2word-cli" --version 2>&1)"
check "installed pdf2word-cli runs from elsewhere (got: $version)" '[[ "$version" == pdf2word-cli* ]]'
for f in "$PKG/pdf2word" "$PKG/pdf2word-cli" "$PKG/localcloud" "$PKG/ZVCommon.so"; do
  rp="$(readelf -d "$f" 2>/dev/null | grep -E 'R(UN)?PATH' || true)"
  check "$(basename "$f") does not look into the build tree ($rp)" "[[ '$rp' != *'$BUILD'* ]]"
done

# The desktop entry.
DESKTOP="$PREFIX/share/applications/pdf2word.desktop"
check "desktop entry installed" "[ -f '$DESKTOP' ]"
check "desktop entry opens PDF files" "grep -qx 'MimeType=application/pdf;' '$DESKTOP'"
check "desktop entry passes the file" "grep -qx 'Exec=pdf2word %f' '$DESKTOP'"
check "desktop entry names its icon" "grep -qx 'Icon=pdf2word' '$DESKTOP'"
if command -v desktop-file-validate >/dev/null; then
  msgs="$(desktop-file-validate "$DESKTOP" 2>&1)"
  check "desktop-file-validate is silent (got: $msgs)" '[ -z "$msgs" ]'
else
  check "desktop-file-validate available (scripts/setup installs desktop-file-utils)" false
fi

# Theme icons: a PNG of the named size in each hicolor folder.
png_size() {  # prints WIDTHxHEIGHT of a PNG from its header
  python3 -c 'import struct,sys
d=open(sys.argv[1],"rb").read(24)
assert d[:8]==b"\x89PNG\r\n\x1a\n"
w,h=struct.unpack(">II",d[16:24]); print(f"{w}x{h}")' "$1" 2>/dev/null
}
for s in 16 24 32 48 64 128 256; do
  icon="$PREFIX/share/icons/hicolor/${s}x${s}/apps/pdf2word.png"
  got="$(png_size "$icon")"
  check "hicolor ${s}x${s} icon (got: ${got:-none})" "[ '$got' = '${s}x${s}' ]"
done
check "scalable icon" "grep -q '<svg' '$PREFIX/share/icons/hicolor/scalable/apps/pdf2word.svg'"

# A packager's staged install lands under DESTDIR with the same layout.
STAGE="$WORK/stage"
if DESTDIR="$STAGE" cmake --install "$BUILD" --prefix /opt/p2w >/dev/null 2>&1; then
  check "DESTDIR: programs staged" "[ -x '$STAGE/opt/p2w/lib/pdf2word/pdf2word-cli' ]"
  check "DESTDIR: link staged, relative" "[ \"\$(readlink '$STAGE/opt/p2w/bin/pdf2word-cli')\" = ../lib/pdf2word/pdf2word-cli ]"
  check "DESTDIR: nothing written outside the stage" "[ ! -e /opt/p2w ]"
else
  check "DESTDIR install runs" false
fi

echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
