#!/usr/bin/env bash
# The transfer figures over a link with latency and a rate limit: a network namespace of its own, with the
# dev stack, the client, curl and rclone all inside it, so every byte stays on that namespace's 127.0.0.1.
# The link is the kernel's netem qdisc on that loopback where the kernel has it; elsewhere bench/link_emulator
# in user space, in front of every port the client, curl and rclone talk to (the cloud service, Azurite's
# blob endpoint and the Auth emulator), with one shared rate each way. Runs sync_bench there twice: the
# small files against rclone and the 1 GiB file up and down against curl, then the no-change runs over
# 20,000 files; between them the 1 GiB file up and down with rclone. Needs root (ip netns), a built
# build/dev, curl, rclone and GNU time.
#
#   bench/link_bench.sh [--delay-ms 20] [--rate-mbit 100] [--work DIR] [--small 2000] [--big-mb 1024]
#                       [--many 20000] [--bin DIR] [--userspace]
# --bin takes sync_bench and vellumix-cli from another build (the figures before a change); the link
# emulator always comes from this tree's build/dev. --userspace uses the emulator even where netem exists.
#
# The two links differ in one way: netem delays every packet on the namespace's loopback, so the cloud
# service's own calls to Azurite and the Auth emulator cross it too; the emulator delays only what the
# client, curl and rclone send and receive, as for a service beside its blob store in one data centre.
set -euo pipefail
cd "$(dirname "$0")/.."

delay_ms=20
rate_mbit=100
work=/tmp/vellumix-link-bench
small=2000
big_mb=1024
many=20000
bin=build/dev/bin
emulator=${LINK_EMULATOR:-$PWD/build/dev/bin/link_emulator}
force_userspace=0
while [ $# -gt 0 ]; do
  case "$1" in
    --delay-ms) delay_ms=$2; shift 2 ;;
    --rate-mbit) rate_mbit=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --small) small=$2; shift 2 ;;
    --big-mb) big_mb=$2; shift 2 ;;
    --many) many=$2; shift 2 ;;
    --bin) bin=$2; shift 2 ;;
    --userspace) force_userspace=1; shift ;;
    *) echo "link_bench: unknown option $1" >&2; exit 2 ;;
  esac
done

if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null || ! command -v tc >/dev/null; then
  echo "link_bench: needs root and iproute2 for a network namespace of its own (ip netns, tc); nothing measured."
  exit 1
fi
bench="$bin/sync_bench"
[ -x "$bench" ] || { echo "link_bench: build build/dev first ($bench missing)."; exit 1; }

ns="vellumix-link-$$"
if ! ip netns add "$ns" 2>/dev/null; then
  echo "link_bench: could not create a network namespace (ip netns add); nothing measured."
  exit 1
fi
stack="$work/stack"
emulator_pid=
cleanup() {
  if [ -n "$emulator_pid" ]; then
    { kill "$emulator_pid" && wait "$emulator_pid"; } 2>/dev/null || true
    sed 's/^/link: /' "$work/link_emulator.log" 2>/dev/null || true
  fi
  ip netns exec "$ns" devstack/stop --state-dir "$stack" >/dev/null 2>&1 || true
  ip netns del "$ns" 2>/dev/null || true
}
trap cleanup EXIT
inside() { ip netns exec "$ns" "$@"; }

inside ip link set lo up
# netem: each packet waits the delay on its way out of loopback, once there and once back. With
# --delay-ms 0 only the rate is limited (a token bucket).
link=
if [ "$force_userspace" = 0 ]; then
  if [ "$delay_ms" -gt 0 ]; then
    inside tc qdisc add dev lo root netem delay "${delay_ms}ms" rate "${rate_mbit}mbit" limit 100000 2>/dev/null && link=netem
  else
    inside tc qdisc add dev lo root tbf rate "${rate_mbit}mbit" burst 256kb latency 100ms 2>/dev/null && link=tbf
  fi
fi
if [ -z "$link" ]; then
  [ -x "$emulator" ] || { echo "link_bench: the kernel has no netem qdisc and $emulator is not built (cmake --build --preset dev --target link_emulator); nothing measured."; exit 1; }
  link=userspace
fi

rm -rf "$work"
mkdir -p "$stack"
env_file="$stack/devstack.env"
if [ "$link" = userspace ]; then
  # The namespace is new and empty, so fixed ports below the ephemeral range are free; the stack's own
  # ports are picked by the OS from that range.
  api_port=20001 blob_port=20002 auth_port=20003
  inside devstack/start --daemon --test-mode --state-dir "$stack" --env-file "$stack/direct.env" \
    --public-blob-url "http://127.0.0.1:$blob_port/devstoreaccount1" >/dev/null
  port_of() { grep "^$1=" "$stack/direct.env" | sed -E 's/.*:([0-9]+).*/\1/'; }
  rm -f "$stack/emulator.ready"
  # Not through inside(): a function sent to the background is a subshell, whose pid is not the emulator's.
  ip netns exec "$ns" "$emulator" --delay-ms "$delay_ms" --rate-mbit "$rate_mbit" --ready-file "$stack/emulator.ready" \
    --forward "$api_port:$(port_of VELLUMIX_SERVICE_BASE_URL)" --forward "$blob_port:$(port_of AZURITE_BLOB_URL)" \
    --forward "$auth_port:$(port_of FIREBASE_AUTH_EMULATOR_HOST)" >"$work/link_emulator.log" 2>&1 &
  emulator_pid=$!
  for _ in $(seq 50); do [ -s "$stack/emulator.ready" ] && break; sleep 0.1; done
  [ -s "$stack/emulator.ready" ] || { echo "link_bench: the link emulator did not start (see $work/link_emulator.log)."; exit 1; }
  # What the client, curl and rclone are told: the same stack, reached through the link.
  sed -e "s|^VELLUMIX_SERVICE_BASE_URL=.*|VELLUMIX_SERVICE_BASE_URL=http://127.0.0.1:$api_port|" \
      -e "s|^VELLUMIX_DEVSTACK_ADMIN_URL=.*|VELLUMIX_DEVSTACK_ADMIN_URL=http://127.0.0.1:$api_port/__admin|" \
      -e "s|^FIREBASE_AUTH_EMULATOR_HOST=.*|FIREBASE_AUTH_EMULATOR_HOST=127.0.0.1:$auth_port|" \
      -e "s|^AZURITE_BLOB_URL=.*|AZURITE_BLOB_URL=http://127.0.0.1:$blob_port/devstoreaccount1|" \
      "$stack/direct.env" > "$env_file"
  echo "link: userspace emulator, ${delay_ms} ms each way, ${rate_mbit} Mbit/s (no netem in this kernel), in namespace $ns"
else
  inside devstack/start --daemon --test-mode --state-dir "$stack" --env-file "$env_file" >/dev/null
  echo "link: ${link}, ${delay_ms} ms each way, ${rate_mbit} Mbit/s, on the loopback of namespace $ns"
fi
rate_mb=$(awk "BEGIN { printf \"%.2f\", $rate_mbit / 8 }")
echo "link rate: $rate_mb MB/s"
api=$(grep '^VELLUMIX_SERVICE_BASE_URL=' "$env_file" | cut -d= -f2-)
blob=$(grep '^AZURITE_BLOB_URL=' "$env_file" | cut -d= -f2-)
for i in 1 2 3; do
  inside curl -sS -o /dev/null -w "link check: a new connection to the service: connect %{time_connect} s, first byte %{time_starttransfer} s\n" "$api/healthz"
done
echo
echo "== ${small} small files against rclone, ${big_mb} MiB up and down against curl"
inside "$bench" --env "$env_file" --work "$work/small" --files "$small" --folders 20 --large 0 \
  --big-mb "$big_mb" --repeat 3 --cli "$bin/vellumix-cli"

# rclone with its defaults moving the same large file up and down, through an account SAS as sync_bench
# gives it (rclone 1.60 reaches a custom blob endpoint only through one).
big="$work/small/big/eins.bin"
if [ "$big_mb" -gt 0 ] && [ -f "$big" ]; then
  echo
  echo "== rclone, ${big_mb} MiB up and down"
  sas=$(python3 - "$blob" devstack/config/azurite.json <<'PY'
import base64, datetime, hashlib, hmac, json, sys, urllib.parse
blob, config = sys.argv[1], json.load(open(sys.argv[2]))
expiry = (datetime.datetime.utcnow() + datetime.timedelta(days=1)).strftime('%Y-%m-%dT%H:%M:%SZ')
fields = [config['accountName'], 'rwdlac', 'b', 'sco', '', expiry, '', 'https,http', '2019-12-12', '']
signature = base64.b64encode(hmac.new(base64.b64decode(config['accountKey']), '\n'.join(fields).encode(), hashlib.sha256).digest()).decode()
query = {'sv': '2019-12-12', 'ss': 'b', 'srt': 'sco', 'sp': 'rwdlac', 'se': expiry, 'spr': 'https,http', 'sig': signature}
print(blob + '?' + urllib.parse.urlencode(query))
PY
)
  rclone_env=(env RCLONE_CONFIG=/dev/null RCLONE_CONFIG_AZ_TYPE=azureblob "RCLONE_CONFIG_AZ_SAS_URL=$sas")
  bytes=$(stat -c %s "$big")
  timed() { # name, command...: wall time, MB/s and peak RSS of one run
    local name=$1; shift
    local out="$work/time.txt"
    if ! inside /usr/bin/time -f "%e %M" -o "$out" "$@" >/dev/null 2>"$work/rclone.err"; then
      echo "$name failed: $(tail -1 "$work/rclone.err")"
      return 1
    fi
    read -r seconds rss < <(tail -1 "$out")
    awk -v n="$name" -v s="$seconds" -v r="$rss" -v b="$bytes" -v rate="$rate_mb" \
      'BEGIN { printf "%-28s %9.2f s %9.1f MB/s %9.1f MB peak RSS   %.2f of the link rate\n", n, s, b / 1e6 / s, r / 1024, b / 1e6 / s / rate }'
  }
  # Its retries as they come: over a link, a request can meet a kept-alive connection that the blob store
  # has just closed, which rclone retries by default.
  rm -rf "$work/rclone-down"
  timed "rclone copy up (default)" "${rclone_env[@]}" rclone copy "$big" az:bench-rclone-big &&
    timed "rclone copy down (default)" "${rclone_env[@]}" rclone copy az:bench-rclone-big "$work/rclone-down" || true
  inside "${rclone_env[@]}" rclone purge az:bench-rclone-big >/dev/null 2>&1 || true
  rm -rf "$work/rclone-down"
fi
[ "$many" -gt 0 ] || exit 0
rm -rf "$work/small"
echo
echo "== the no-change runs over ${many} files"
inside "$bench" --env "$env_file" --work "$work/many" --files "$many" --large 0 --big-mb 0 --no-rclone \
  --repeat 3 --cli "$bin/vellumix-cli"
