#!/usr/bin/env bash
# The transfer figures over a link with latency and a rate limit: a network namespace of its own whose
# loopback carries a delay each way and a rate (tc netem), with the dev stack, the client, curl and rclone
# all inside it, so every byte stays on that namespace's 127.0.0.1. Runs sync_bench there twice: the small
# files against rclone and the 1 GiB file up and down against curl, then the no-change runs over 20,000
# files. Needs root (ip netns), the kernel's netem qdisc, a built build/dev, curl, rclone and GNU time.
#
#   bench/link_bench.sh [--delay-ms 20] [--rate-mbit 100] [--work DIR] [--small 2000] [--big-mb 1024]
#                       [--many 20000] [--bin DIR]
# --bin takes sync_bench and vellumix-cli from another build (the figures before a change).
set -euo pipefail
cd "$(dirname "$0")/.."

delay_ms=20
rate_mbit=100
work=/tmp/vellumix-link-bench
small=2000
big_mb=1024
many=20000
bin=build/dev/bin
while [ $# -gt 0 ]; do
  case "$1" in
    --delay-ms) delay_ms=$2; shift 2 ;;
    --rate-mbit) rate_mbit=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --small) small=$2; shift 2 ;;
    --big-mb) big_mb=$2; shift 2 ;;
    --many) many=$2; shift 2 ;;
    --bin) bin=$2; shift 2 ;;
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
cleanup() {
  ip netns exec "$ns" devstack/stop --state-dir "$stack" >/dev/null 2>&1 || true
  ip netns del "$ns" 2>/dev/null || true
}
trap cleanup EXIT
inside() { ip netns exec "$ns" "$@"; }

inside ip link set lo up
# Each packet waits the delay on its way out of loopback: once there, once back. With --delay-ms 0 only
# the rate is limited (a token bucket), which works where the kernel lacks netem.
if [ "$delay_ms" -gt 0 ]; then
  if ! inside tc qdisc add dev lo root netem delay "${delay_ms}ms" rate "${rate_mbit}mbit" limit 100000 2>/dev/null; then
    echo "link_bench: this kernel has no netem qdisc (sch_netem), so no link with latency can be made; nothing measured (--delay-ms 0 limits the rate alone)."
    exit 1
  fi
elif ! inside tc qdisc add dev lo root tbf rate "${rate_mbit}mbit" burst 256kb latency 100ms 2>/dev/null; then
  echo "link_bench: tc could not limit the rate (tbf); nothing measured."
  exit 1
fi

rm -rf "$work"
mkdir -p "$stack"
inside devstack/start --daemon --test-mode --state-dir "$stack" --env-file "$stack/devstack.env" >/dev/null
echo "link: ${delay_ms} ms each way, ${rate_mbit} Mbit/s, on the loopback of namespace $ns"
echo "link rate: $(awk "BEGIN { printf \"%.1f\", $rate_mbit * 1000000 / 8 / 1000000 }") MB/s"
echo
echo "== ${small} small files against rclone, ${big_mb} MiB up and down against curl"
inside "$bench" --env "$stack/devstack.env" --work "$work/small" --files "$small" --folders 20 --large 0 \
  --big-mb "$big_mb" --repeat 3 --cli "$bin/vellumix-cli"
[ "$many" -gt 0 ] || exit 0
echo
echo "== the no-change runs over ${many} files"
inside "$bench" --env "$stack/devstack.env" --work "$work/many" --files "$many" --large 0 --big-mb 0 --no-rclone \
  --repeat 3 --cli "$bin/vellumix-cli"
