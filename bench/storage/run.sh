#!/usr/bin/env bash
# Upload benchmark of the storage client against localcloud on loopback, over
# plain http and over https (the deployment's default).
#   client:    PutObject of a file (digest pass + signed PUT), bench_storage_put
#   reference: the same work by standard tools: `openssl md5` of the file, then
#              `curl -T` of it with the same headers to the same endpoint
# Reports, per scheme, the time of each (best and median of RUNS, interleaved,
# the first of the two alternating: a shared machine's noise hits both alike)
# and their ratio (reference / client; target >= 0.95 over http), with the CPU
# time (user + system) of the uploading processes beside it, which a loaded
# machine does not change; the client's peak resident growth
# (target < 16 MiB); and the digest pass alone against `openssl md5`.
# Environment: BUILD_DIR (default build/), P2W_BENCH_STORAGE_MB (default 1024),
# RUNS (default 5), TMPDIR for the test file.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BIN="${BUILD_DIR:-$ROOT/build}/bin"
SIZE_MB="${P2W_BENCH_STORAGE_MB:-1024}"
RUNS="${RUNS:-5}"
DRIVER="$BIN/bench_storage_put"
for tool in "$DRIVER" "$BIN/localcloud"; do
  [ -x "$tool" ] || { echo "missing $tool (build with -DP2W_BUILD_BENCH=ON)" >&2; exit 1; }
done

WORK="$(mktemp -d "${TMPDIR:-/tmp}/p2w-bench-storage.XXXXXX")"
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

FILE="$WORK/upload.bin"
head -c "$((SIZE_MB * 1024 * 1024))" /dev/urandom > "$FILE"
"$BIN/localcloud" --init-ca "$WORK/ca" > /dev/null
export SSL_CERT_FILE="$WORK/ca/ca.pem"

# start_cloud NAME [ARGS...]: a storage endpoint of its own; sets PORT.
start_cloud() {
  local name="$1"
  shift
  "$BIN/localcloud" --data "$WORK/$name" --storage-port 0 --no-convert "$@" \
    > "$WORK/$name.out" 2> "$WORK/$name.err" &
  PIDS+=($!)
  PORT=""
  for _ in $(seq 100); do
    PORT="$(awk '/^storage-port /{print $2}' "$WORK/$name.out")"
    [ -n "$PORT" ] && break
    sleep 0.1
  done
  [ -n "$PORT" ] || { echo "localcloud did not start" >&2; cat "$WORK/$name.err" >&2; exit 1; }
}
start_cloud plain
PLAIN_PORT="$PORT"
start_cloud tls --storage-tls-cert "$WORK/ca/server.pem" --storage-tls-key "$WORK/ca/server.key"
TLS_PORT="$PORT"
BUCKET_DIR="$("$DRIVER" --sign-put probe x | head -1 | cut -d. -f1)"

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
best() { sort -g | head -1; }
cat "$FILE" > /dev/null   # both sides start from a warm page cache

declare -A client_times ref_times client_cpu ref_cpu
rss=(); md5_client=(); md5_ref=()
# client_upload / reference_upload SCHEME PORT DATA: one upload each.
client_upload() {
  local scheme="$1" port="$2" stored="$WORK/$3/$BUCKET_DIR" t0 t1 out extra=()
  [ "$scheme" = https ] && extra=(https)
  sync   # the previous upload's writes are not left to slow this one
  t0=$(now)
  out="$(/usr/bin/time -f '%U %S' -o "$WORK/cpu" "$DRIVER" --put "$FILE" "$port" client.bin "${extra[@]}")"
  t1=$(now)
  client_times[$scheme]+="$(calc "$t1 - $t0") "
  client_cpu[$scheme]+="$(awk '{print $1 + $2}' "$WORK/cpu") "
  rss+=("$(echo "$out" | awk '{print $4}')")
  cmp -s "$FILE" "$stored/client.bin" || { echo "client upload stored different bytes ($scheme)" >&2; exit 1; }
  rm -f "$stored/client.bin"
}
reference_upload() {
  # openssl md5, then curl -T with the same headers.
  local scheme="$1" port="$2" stored="$WORK/$3/$BUCKET_DIR" t0 t1
  sync
  t0=$(now)
  FILE="$FILE" DRIVER="$DRIVER" URL="$scheme://127.0.0.1:$port/ref.bin" /usr/bin/time -f '%U %S' -o "$WORK/cpu" \
    bash -c 'set -e
      md5b64="$(openssl md5 -binary "$FILE" | base64)"
      mapfile -t signed < <("$DRIVER" --sign-put ref.bin "$md5b64")
      curl -sS -f -o /dev/null -T "$FILE" -H "Expect:" -H "Content-MD5: $md5b64" \
        -H "Host: ${signed[0]}" -H "x-oxa-storage-class: STANDARD_IA" \
        -H "User-Agent: oxa-cpp-sdk-v5.5.0" -H "Authorization: ${signed[1]}" \
        --cacert "$SSL_CERT_FILE" "$URL"'
  t1=$(now)
  ref_times[$scheme]+="$(calc "$t1 - $t0") "
  ref_cpu[$scheme]+="$(awk '{print $1 + $2}' "$WORK/cpu") "
  cmp -s "$FILE" "$stored/ref.bin" || { echo "reference upload stored different bytes ($scheme)" >&2; exit 1; }
  rm -f "$stored/ref.bin"
}
# upload SCHEME PORT DATA RUN: both, the first one alternating from run to
# run so that neither always follows the other's writes.
upload() {
  if [ $(($4 % 2)) -eq 1 ]; then
    client_upload "$1" "$2" "$3"
    reference_upload "$1" "$2" "$3"
  else
    reference_upload "$1" "$2" "$3"
    client_upload "$1" "$2" "$3"
  fi
}

for run in $(seq "$RUNS"); do
  # Digest pass alone.
  t0=$(now); openssl md5 "$FILE" > /dev/null; t1=$(now)
  md5_ref+=("$(calc "$t1 - $t0")")
  t0=$(now); "$DRIVER" --md5 "$FILE" > /dev/null; t1=$(now)
  md5_client+=("$(calc "$t1 - $t0")")

  upload http "$PLAIN_PORT" plain "$run"
  upload https "$TLS_PORT" tls "$run"
done

printf 'storage upload of %d MiB, %d interleaved runs          best      median\n' "$SIZE_MB" "$RUNS"
for scheme in http https; do
  c=$(printf '%s\n' ${client_times[$scheme]} | median)
  r=$(printf '%s\n' ${ref_times[$scheme]} | median)
  cb=$(printf '%s\n' ${client_times[$scheme]} | best)
  rb=$(printf '%s\n' ${ref_times[$scheme]} | best)
  target=""
  [ "$scheme" = http ] && target="(target >= 0.95)"
  printf '  %-5s client PutObject         %8.3f s  %8.3f s\n' "$scheme" "$cb" "$c"
  printf '  %-5s openssl md5 + curl -T    %8.3f s  %8.3f s\n' "$scheme" "$rb" "$r"
  printf '  %-5s ratio reference/client   %8.3f    %8.3f    %s\n' "$scheme" "$(calc "$rb / $cb")" "$(calc "$r / $c")" "$target"
  printf '  %-5s client throughput        %8.0f MiB/s\n' "$scheme" "$(calc "$SIZE_MB / $cb")"
  # CPU time (user + system) of the uploading processes: what the machine's
  # other load does not change.
  cc=$(printf '%s\n' ${client_cpu[$scheme]} | median)
  rc=$(printf '%s\n' ${ref_cpu[$scheme]} | median)
  printf '  %-5s CPU client / reference   %8.3f s  %8.3f s  ratio %.3f (median)\n' "$scheme" "$cc" "$rc" "$(calc "$rc / $cc")"
done
mc=$(printf '%s\n' "${md5_client[@]}" | median)
mr=$(printf '%s\n' "${md5_ref[@]}" | median)
mcb=$(printf '%s\n' "${md5_client[@]}" | best)
mrb=$(printf '%s\n' "${md5_ref[@]}" | best)
peak=$(printf '%s\n' "${rss[@]}" | sort -g | tail -1)
printf '  client peak RSS growth (max)   %8d KiB   (target < 16384)\n' "$peak"
printf '  digest pass alone              %8.3f s  %8.3f s\n' "$mcb" "$mc"
printf '  openssl md5                    %8.3f s  %8.3f s\n' "$mrb" "$mr"
printf '  ratio openssl/digest pass      %8.3f    %8.3f\n' "$(calc "$mrb / $mcb")" "$(calc "$mr / $mc")"
