#!/usr/bin/env bash
# A 1 GiB upload and download with vellumix-cli, each killed (SIGKILL) at about 70 %, then finished by the
# next run: prints how much of the file the next run still moved. Needs a running dev stack, a built
# build/dev, jq and bc; about 3 GiB of disk in WORK.
#   bench/resume_demo.sh [DEVSTACK_ENV_FILE] [WORK]
set -euo pipefail
cd "$(dirname "$0")/.."
CLI=$PWD/build/dev/bin/vellumix-cli
ENV_FILE=${1:-devstack/.state/devstack.env}
WORK=${2:-/tmp/vellumix-resume-demo}
set -a; . "$ENV_FILE"; set +a
unset DBUS_SESSION_BUS_ADDRESS
export VELLUMIX_PASSWORD=geheim123
mk() { local d=$1; rm -rf $d; mkdir -p $d/Ablage; }
use() { export HOME=$1 XDG_CONFIG_HOME=$1/.config XDG_DATA_HOME=$1/.local/share XDG_CACHE_HOME=$1/.cache; }
email=demo$RANDOM@example.com
mk $WORK/a; mk $WORK/b
use $WORK/a; $CLI register --email $email >/dev/null; $CLI folders add $WORK/a/Ablage >/dev/null
use $WORK/b; $CLI login --email $email >/dev/null; $CLI folders add $WORK/b/Ablage >/dev/null
head -c 1073741824 /dev/urandom > $WORK/a/Ablage/film.bin
use $WORK/a
rec=$WORK/a/.local/share/app.vellumix/Vellumix/transfer_resume.json
$CLI sync > $WORK/a/run1.txt 2>&1 & pid=$!
while :; do
  n=$( (jq '[.uploads[0].sent|length]|.[0]' $rec 2>/dev/null) || echo 0); n=${n:-0}
  [ "$n" != null ] && [ "$n" -ge 90 ] && break
  kill -0 $pid 2>/dev/null || break
  sleep 0.02
done
kill -9 $pid 2>/dev/null || true; wait $pid 2>/dev/null || true
held=$(jq '.uploads[0].sent|length' $rec); bs=$(jq '.uploads[0].blockSize' $rec)
echo "upload killed: $held of 128 blocks of $bs bytes held ($(( held * 100 / 128 )) %)"
start=$(date +%s.%N); $CLI sync; end=$(date +%s.%N)
echo "next run sends the other $(( 128 - held )) blocks: $(( (128 - held) * bs )) bytes of 1073741824; took $(echo "$end - $start" | bc) s"
use $WORK/b
$CLI sync > $WORK/b/run1.txt 2>&1 & pid=$!
while :; do
  p=$(ls -1 $WORK/b/Ablage/.vellumix-*.part 2>/dev/null | head -1 || true)
  if [ -n "$p" ]; then s=$(stat -c %s "$p" 2>/dev/null || echo 0); [ "$s" -ge 751619276 ] && break; fi
  kill -0 $pid 2>/dev/null || break
  sleep 0.01
done
kill -9 $pid 2>/dev/null || true; wait $pid 2>/dev/null || true
p=$(ls -1 $WORK/b/Ablage/.vellumix-*.part | head -1); have=$(stat -c %s "$p")
echo "download killed with $have of 1073741824 bytes in $(basename $p) ($(( have * 100 / 1073741824 )) %)"
start=$(date +%s.%N); $CLI sync; end=$(date +%s.%N)
echo "next run asked for bytes=$have-: $(( 1073741824 - have )) bytes; took $(echo "$end - $start" | bc) s"
cmp $WORK/a/Ablage/film.bin $WORK/b/Ablage/film.bin && echo "same bytes on both devices"
echo "left in the folder: $(ls -A $WORK/b/Ablage | tr '\n' ' ')"
echo "records left: $(find $WORK/a $WORK/b -name transfer_resume.json | wc -l)"
rm -rf "$WORK"
