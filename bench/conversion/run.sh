#!/usr/bin/env bash
# Wall time of pdf2word-cli converting a fixed 5-page PDF through localcloud,
# against LibreOffice converting the same PDF directly, in the same run.
# Reports both, their ratio, and how much of the difference is the protocol's
# fixed waits (the 500 ms pause after the request, 3 s between status
# queries, and the front end's 500 ms pause before the job goes).
#
#   bench/conversion/run.sh [RUNS]     (default 3 runs of each)
#
# Uses the Release build in build/ (scripts/build makes it). Needs the ports
# 18080 and 18443 free: stop a running localcloud with scripts/run --stop.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
RUNS="${1:-3}"
BIN="${P2W_BENCH_BIN:-$ROOT/build/bin}"
if [ ! -x "$BIN/pdf2word-cli" ] || [ ! -x "$BIN/localcloud" ]; then
  bash "$ROOT/scripts/build"
fi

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

"$BIN/localcloud" --init-ca "$WORK/ca" >/dev/null
mkdir -p "$WORK/data"
"$BIN/localcloud" --data "$WORK/data" --cert "$WORK/ca/server.pem" --key "$WORK/ca/server.key" \
  >"$WORK/localcloud.log" 2>&1 &
CLOUD_PID=$!
for _ in $(seq 100); do grep -q '^ready' "$WORK/localcloud.log" 2>/dev/null && break; sleep 0.1; done
if ! grep -q '^ready' "$WORK/localcloud.log"; then
  echo "bench: localcloud did not start (ports 18080/18443 in use? scripts/run --stop)" >&2
  cat "$WORK/localcloud.log" >&2
  exit 1
fi

cli_total=0 direct_total=0 waits_total=0
for run in $(seq "$RUNS"); do
  # LibreOffice directly, with a fresh profile as localcloud gives each task.
  mkdir -p "$WORK/direct$run"
  t0=$(now_ms)
  soffice --headless --norestore "-env:UserInstallation=file://$WORK/profile-direct$run" \
    --infilter=writer_pdf_import --convert-to "doc:MS Word 97" --outdir "$WORK/direct$run" \
    "$WORK/bench.pdf" >/dev/null 2>&1
  t1=$(now_ms)
  [ -s "$WORK/direct$run/bench.doc" ] || { echo "bench: direct conversion wrote nothing" >&2; exit 1; }
  direct=$((t1 - t0))

  # The product: its log (own state folder) counts the status queries.
  mkdir -p "$WORK/cli$run" "$WORK/state$run"
  t0=$(now_ms)
  XDG_STATE_HOME="$WORK/state$run" SSL_CERT_FILE="$WORK/ca/ca.pem" \
    "$BIN/pdf2word-cli" -o "$WORK/cli$run" "$WORK/bench.pdf" >/dev/null 2>"$WORK/cli$run.err"
  t1=$(now_ms)
  [ -s "$WORK/cli$run/bench.doc" ] || { echo "bench: pdf2word-cli failed:" >&2; cat "$WORK/cli$run.err" >&2; exit 1; }
  cli=$((t1 - t0))
  queries=$(cat "$WORK/state$run"/pdf2word/log/* 2>/dev/null | grep -c '发送查询转换结果请求' || true)
  waits=$((500 + 3000 * (queries > 0 ? queries - 1 : 0) + 500))

  printf 'run %d: pdf2word-cli %6d ms (%d status queries, fixed waits %d ms)   LibreOffice direct %6d ms\n' \
    "$run" "$cli" "$queries" "$waits" "$direct"
  cli_total=$((cli_total + cli))
  direct_total=$((direct_total + direct))
  waits_total=$((waits_total + waits))
done

cli_avg=$((cli_total / RUNS))
direct_avg=$((direct_total / RUNS))
waits_avg=$((waits_total / RUNS))
diff=$((cli_avg - direct_avg))
echo
echo "input: $PAGES-page PDF, $RUNS runs each (mean)"
echo "pdf2word-cli (upload, request, polls, download): $cli_avg ms"
echo "LibreOffice direct:                             $direct_avg ms"
python3 - "$cli_avg" "$direct_avg" "$waits_avg" "$diff" <<'EOF'
import sys
cli, direct, waits, diff = map(int, sys.argv[1:])
print(f"ratio pdf2word-cli / direct:                    {cli / direct:.2f}")
print(f"difference:                                     {diff} ms")
print(f"fixed waits (500 ms + 3 s per further poll + 500 ms): {waits} ms = {100 * waits / cli:.0f}% of pdf2word-cli's time")
print(f"pdf2word-cli outside the fixed waits:           {cli - waits} ms (upload, requests, download)")
if diff > 0:
    covered = min(waits, diff)
    print(f"share of the difference that is fixed waits:    {100 * covered / diff:.0f}%"
          + (" (the conversion itself runs inside the waits)" if waits >= diff else ""))
EOF
