#!/usr/bin/env bash
# Wall time of pdf2word-cli converting eight copies of a fixed 5-page PDF
# through localcloud, one at a time (-j 1) and four at once (-j 4), against
# LibreOffice converting the same eight files directly in one run, all in the
# same run of this script. Reports the three times and the ratios to the
# direct conversion (target: -j 4 within 2x).
#
#   bench/conversion/run.sh [RUNS]     (default 2 runs of each, interleaved)
#
# Uses the Release build in build/ (scripts/build makes it; BUILD_DIR
# overrides it). localcloud runs with its default number of workers (the
# cores). Needs the ports 18080 and 18443 free: stop a running localcloud
# with scripts/run --stop.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
RUNS="${1:-2}"
BIN="${BUILD_DIR:-$ROOT/build}/bin"
if [ ! -x "$BIN/pdf2word-cli" ] || [ ! -x "$BIN/localcloud" ]; then
  bash "$ROOT/scripts/build"
fi
COPIES=8

WORK="$(mktemp -d /tmp/p2w_bench_conv.XXXXXX)"
CLOUD_PID=""
cleanup() {
  if [ -n "$CLOUD_PID" ]; then kill "$CLOUD_PID" 2>/dev/null || true; wait "$CLOUD_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

now_ms() { date +%s%3N; }

# The fixed input: five pages of numbered lines, made from text by LibreOffice.
python3 - "$WORK/bench.txt" <<'EOF'
import sys
with open(sys.argv[1], "w") as f:
    for i in range(1, 276):
        f.write(f"Line {i:03d}: the quick brown fox jumps over the lazy dog. 敏捷的棕色狐狸跳过了懒狗。\n")
EOF
soffice --headless --norestore "-env:UserInstallation=file://$WORK/profile-make" \
  --convert-to pdf --outdir "$WORK" "$WORK/bench.txt" >/dev/null 2>&1
PAGES="$(pdfinfo "$WORK/bench.pdf" | awk '/^Pages:/{print $2}')"
if [ "$PAGES" != 5 ]; then echo "bench: the input came out with $PAGES pages, not 5" >&2; exit 1; fi
mkdir -p "$WORK/in"
inputs=()
for i in $(seq "$COPIES"); do
  cp "$WORK/bench.pdf" "$WORK/in/copy$i.pdf"
  inputs+=("$WORK/in/copy$i.pdf")
done

"$BIN/localcloud" --init-ca "$WORK/ca" >/dev/null
mkdir -p "$WORK/data"
"$BIN/localcloud" --data "$WORK/data" --cert "$WORK/ca/server.pem" --key "$WORK/ca/server.key" \
  --storage-tls-cert "$WORK/ca/server.pem" --storage-tls-key "$WORK/ca/server.key" \
  >"$WORK/localcloud.log" 2>&1 &
CLOUD_PID=$!
for _ in $(seq 100); do grep -q '^ready' "$WORK/localcloud.log" 2>/dev/null && break; sleep 0.1; done
if ! grep -q '^ready' "$WORK/localcloud.log"; then
  echo "bench: localcloud did not start (ports 18080/18443 in use? scripts/run --stop)" >&2
  cat "$WORK/localcloud.log" >&2
  exit 1
fi

# cli JOBS OUT: the eight files through the product; prints the wall time.
cli() {
  local jobs="$1" out="$2" t0 t1
  mkdir -p "$out"
  t0=$(now_ms)
  XDG_STATE_HOME="$WORK/state" SSL_CERT_FILE="$WORK/ca/ca.pem" \
    "$BIN/pdf2word-cli" -j "$jobs" -o "$out" "${inputs[@]}" >/dev/null 2>"$out.err" ||
    { echo "bench: pdf2word-cli -j $jobs failed:" >&2; cat "$out.err" >&2; exit 1; }
  t1=$(now_ms)
  [ "$(ls "$out" | grep -c '\.doc$')" = "$COPIES" ] || { echo "bench: -j $jobs wrote too few documents" >&2; exit 1; }
  echo $((t1 - t0))
}

direct_total=0 j1_total=0 j4_total=0
for run in $(seq "$RUNS"); do
  # LibreOffice directly, the eight files in one run with a fresh profile, as
  # localcloud gives each task one.
  mkdir -p "$WORK/direct$run"
  t0=$(now_ms)
  soffice --headless --norestore "-env:UserInstallation=file://$WORK/profile-direct$run" \
    --infilter=writer_pdf_import --convert-to "doc:MS Word 97" --outdir "$WORK/direct$run" \
    "${inputs[@]}" >/dev/null 2>&1
  t1=$(now_ms)
  [ "$(ls "$WORK/direct$run" | grep -c '\.doc$')" = "$COPIES" ] || { echo "bench: direct conversion wrote too few" >&2; exit 1; }
  direct=$((t1 - t0))
  j1=$(cli 1 "$WORK/j1-$run")
  j4=$(cli 4 "$WORK/j4-$run")
  printf 'run %d: LibreOffice direct %6d ms   pdf2word-cli -j 1 %6d ms   -j 4 %6d ms\n' "$run" "$direct" "$j1" "$j4"
  direct_total=$((direct_total + direct))
  j1_total=$((j1_total + j1))
  j4_total=$((j4_total + j4))
done

python3 - "$PAGES" "$COPIES" "$RUNS" "$((direct_total / RUNS))" "$((j1_total / RUNS))" "$((j4_total / RUNS))" <<'EOF'
import sys
pages, copies, runs, direct, j1, j4 = map(int, sys.argv[1:])
print()
print(f"input: {copies} copies of a {pages}-page PDF, {runs} runs each (mean)")
print(f"LibreOffice direct (one run, {copies} files): {direct:7d} ms")
print(f"pdf2word-cli -j 1:                      {j1:7d} ms   ratio to direct {j1 / direct:.2f}")
print(f"pdf2word-cli -j 4:                      {j4:7d} ms   ratio to direct {j4 / direct:.2f}   (target <= 2.00)")
EOF
