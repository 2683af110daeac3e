#!/usr/bin/env bash
# Start-up of the converter window and its idle memory, on the gtk backend
# under Xvfb.
#
# First frame: from the moment the program is started to its first WM_PAINT
# (the log line of CVirSkinWnd::OnPaint, millisecond stamps). "cold" is the
# first start with empty caches of our own (fontconfig, page cache dropped
# when the machine allows it), "warm" the median of the next runs. The
# reference, measured in the same run with the same clock, is the start of
# pdf2word-cli --version: a process loading the same libraries without a
# window. Memory: VmRSS of the idle window after its first frame, against an
# idle xlogo (a minimal X client) in the same display, with its two parts:
# pages of mapped files (libraries, fonts; shared with other processes but
# counted in full) and anonymous memory (heap, stacks, pixel buffers).
#
# Targets: first frame under 300 ms warm; idle memory under 60 MiB.
set -euo pipefail
BUILD_DIR="${BUILD_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build}"
BIN="$BUILD_DIR/bin"
RUNS="${P2W_BENCH_RUNS:-7}"
if [ ! -x "$BIN/pdf2word" ]; then
  echo "bench/app: $BIN/pdf2word is not built" >&2
  exit 1
fi
if [ -z "${P2W_BENCH_IN_XVFB:-}" ]; then
  export P2W_BENCH_IN_XVFB=1
  exec env GDK_BACKEND=x11 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory \
    xvfb-run -a -s '-screen 0 1280x800x24' bash "$0" "$@"
fi
unset P2W_BACKEND  # the display decides: gtk

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

now_ms() { date +%s%3N; }
# Milliseconds since the epoch of a log line's local time stamp.
line_ms() {
  local stamp
  stamp="$(cut -c1-23 <<<"$1")"
  echo $(($(date -d "${stamp% *} ${stamp#* }" +%s%3N)))
}

# One start; prints "<first frame ms> <rss KiB> <file-backed KiB> <anonymous KiB>".
one_start() {
  local home="$1" log pid t0 line t1 rss
  export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" \
    XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" P2W_REGISTRY_DIR="$home/registry"
  mkdir -p "$home/run" "$home/Desktop" && chmod 700 "$home/run"
  log="$home/state/pdf2word/log/pdf2word.log"
  rm -f "$log"
  t0="$(now_ms)"
  "$BIN/pdf2word" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 500); do
    line="$(grep -m1 'CVirSkinWnd::OnPaint' "$log" 2>/dev/null || true)"
    [ -n "$line" ] && break
    sleep 0.01
  done
  if [ -z "$line" ]; then
    kill "$pid" 2>/dev/null || true
    echo "bench/app: no frame within 5 s" >&2
    return 1
  fi
  t1="$(line_ms "$line")"
  sleep 1  # idle
  rss="$(awk '/^VmRSS/ {r = $2} /^RssFile/ {f = $2} /^RssAnon/ {a = $2} END {print r, f, a}' "/proc/$pid/status")"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "$((t1 - t0)) $rss"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# Cold: our caches empty; the page cache too when we may drop it.
sync
echo 3 >/proc/sys/vm/drop_caches 2>/dev/null && cold_note="page cache dropped" || cold_note="page cache kept"
read -r cold _ < <(one_start "$WORK/cold")
warm_frames=()
warm_rss=()
warm_file=()
warm_anon=()
for i in $(seq "$RUNS"); do
  read -r f r rf ra < <(one_start "$WORK/warm")
  warm_frames+=("$f")
  warm_rss+=("$r")
  warm_file+=("$rf")
  warm_anon+=("$ra")
done
warm="$(printf '%s\n' "${warm_frames[@]}" | median)"
rss="$(printf '%s\n' "${warm_rss[@]}" | median)"
rss_file="$(printf '%s\n' "${warm_file[@]}" | median)"
rss_anon="$(printf '%s\n' "${warm_anon[@]}" | median)"

# Reference: a process with the same libraries and no window.
refs=()
for i in $(seq "$RUNS"); do
  t0="$(now_ms)"
  "$BIN/pdf2word-cli" --version >/dev/null
  refs+=($(($(now_ms) - t0)))
done
ref="$(printf '%s\n' "${refs[@]}" | median)"
xlogo -geometry 100x100 &
xpid=$!
sleep 1
xrss="$(awk '/^VmRSS/ {print $2}' "/proc/$xpid/status")"
kill "$xpid"
wait "$xpid" 2>/dev/null || true

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
echo "first frame, cold ($cold_note): $cold ms"
echo "first frame, warm (median of $RUNS): $warm ms; $(ratio "$warm" 300) x the 300 ms target"
echo "reference, pdf2word-cli --version (median of $RUNS): $ref ms; warm first frame / reference = $(ratio "$warm" "$ref")"
echo "idle memory (VmRSS, median): $((rss / 1024)) MiB; $(ratio "$rss" $((60 * 1024))) x the 60 MiB target; / idle xlogo ($((xrss / 1024)) MiB) = $(ratio "$rss" "$xrss")"
echo "  of which mapped files $((rss_file / 1024)) MiB, anonymous $((rss_anon / 1024)) MiB (medians)"
