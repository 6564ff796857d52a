#!/usr/bin/env bash
# One desktop client per user: a second start hands over to the running one and ends with 0; the running
# one keeps its one window and still closes normally.
set -euo pipefail
program=$1
closer=$2
home=$(mktemp -d)
trap '[ -n "${first:-}" ] && kill "$first" 2>/dev/null; rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache
export QT_QUICK_BACKEND=software
unset VELLUMIX_SERVICE_BASE_URL FIREBASE_AUTH_EMULATOR_HOST VELLUMIX_FIREBASE_OPTIONS DBUS_SESSION_BUS_ADDRESS

# The program's top-level window (Qt also makes a 1x1 leader window with the same name).
windows() { xwininfo -root -tree | grep -c '"Vellumix": ("vellumix"' || true; }

"$program" &
first=$!
for _ in $(seq 1 600); do
  [ "$(windows)" -ge 1 ] && break
  sleep 0.1
done
[ "$(windows)" -ge 1 ] || { echo "the first start shows no window"; exit 1; }

status=0
timeout 20 "$program" || status=$?
[ "$status" -eq 0 ] || { echo "the second start ended with $status instead of handing over"; exit 1; }
kill -0 "$first" || { echo "the first instance is gone"; exit 1; }
[ "$(windows)" -eq 1 ] || { echo "expected one window, found $(windows)"; exit 1; }

# Another user's (here: another HOME's) client is not handed over to.
other=$(mktemp -d)
HOME=$other XDG_CONFIG_HOME=$other/.config timeout 20 "$program" &
second=$!
for _ in $(seq 1 600); do
  [ "$(windows)" -ge 2 ] && break
  sleep 0.1
done
[ "$(windows)" -ge 2 ] || { echo "a client of another HOME did not start"; kill "$second" 2>/dev/null; exit 1; }
kill "$second" 2>/dev/null || true
wait "$second" 2>/dev/null || true
rm -rf "$other"

"$closer" Vellumix 60
close_status=0
wait "$first" || close_status=$?
first=
echo "first instance exited with $close_status"
exit "$close_status"
