#!/usr/bin/env bash
# Runs scripts/setup (path in $1) with stand-ins for dpkg-query, apt-get and
# sudo first on the PATH, so nothing is installed. Prints each failed check
# and a closing "N passed, N failed"; exits non-zero on any failure.
set -uo pipefail
SETUP="$1"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/bin"

# dpkg-query -W -f='${Status}' PKG: installed unless PKG is listed in $WORK/missing.
cat >"$WORK/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
pkg="${!#}"
echo "$pkg" >>"$P2W_STUB_DIR/queried"
if grep -qxF -- "$pkg" "$P2W_STUB_DIR/missing" 2>/dev/null; then
  echo "dpkg-query: no packages found matching $pkg" >&2
  exit 1
fi
printf 'install ok installed'
STUB
cat >"$WORK/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "$*" >>"$P2W_STUB_DIR/apt"
STUB
cat >"$WORK/bin/sudo" <<'STUB'
#!/usr/bin/env bash
exec "$@"
STUB
chmod +x "$WORK/bin/"*
export P2W_STUB_DIR="$WORK" PATH="$WORK/bin:$PATH"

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

run_setup() {
  rm -f "$WORK/queried" "$WORK/apt"
  out="$(bash "$SETUP" 2>&1)"
  rc=$?
}

# Every package the design names for a fresh machine.
required=(libgtk-3-dev librsvg2-dev libpoco-dev libcpp-httplib-dev libjsoncpp-dev librapidxml-dev
  libssl-dev libgtest-dev libbenchmark-dev xvfb xauth xdotool x11-apps imagemagick fonts-wqy-microhei
  libreoffice-writer-nogui libreoffice-draw-nogui poppler-utils clang libclang-rt-14-dev desktop-file-utils)

# All present: nothing printed, apt-get never run.
run_setup
check "all present: exit status 0" '[ "$rc" -eq 0 ]'
check "all present: prints nothing (got: $out)" '[ -z "$out" ]'
check "all present: apt-get not run" '[ ! -e "$WORK/apt" ]'
for p in "${required[@]}"; do
  check "asks about $p" 'grep -qxF -- "$p" "$WORK/queried"'
done

# Two missing: one update, then one install of exactly those two.
printf 'xdotool\npoppler-utils\n' >"$WORK/missing"
run_setup
check "two missing: exit status 0" '[ "$rc" -eq 0 ]'
check "two missing: apt-get run twice" '[ "$(wc -l <"$WORK/apt")" -eq 2 ]'
check "two missing: update first" '[[ "$(sed -n 1p "$WORK/apt")" == update* ]]'
install_line="$(sed -n 2p "$WORK/apt")"
check "two missing: non-interactive install without recommends ($install_line)" \
  '[[ "$install_line" == install\ *-y*--no-install-recommends* ]]'
installed="$(tr ' ' '\n' <<<"$install_line" | grep -v -e '^-' -e '^install$' | sort | tr '\n' ' ')"
check "two missing: installs exactly them (got: $installed)" '[ "$installed" = "poppler-utils xdotool " ]'

# The second run, with everything installed, does nothing again.
rm -f "$WORK/missing"
run_setup
check "second run: exit status 0" '[ "$rc" -eq 0 ]'
check "second run: prints nothing" '[ -z "$out" ]'
check "second run: apt-get not run" '[ ! -e "$WORK/apt" ]'

echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
