#!/usr/bin/env bash
# With a system tray: the client started with --background stays in the tray, a second start brings its
# window forward, and closing the window keeps the program running; it ends on a termination signal.
set -euo pipefail
program=$1
closer=$2
tray=$3
home=$(mktemp -d)
cleanup() {
  [ -n "${client:-}" ] && kill "$client" 2>/dev/null
  [ -n "${tray_pid:-}" ] && kill "$tray_pid" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache
export QT_QUICK_BACKEND=software
unset VELLUMIX_SERVICE_BASE_URL FIREBASE_AUTH_EMULATOR_HOST VELLUMIX_FIREBASE_OPTIONS DBUS_SESSION_BUS_ADDRESS

# The program's top-level window while it is shown (Qt also makes a 1x1 leader window with the same name).
viewable_windows() {
  local count=0
  for id in $(xwininfo -root -tree | grep '"Vellumix": ("vellumix"' | awk '{print $1}'); do
    xwininfo -id "$id" | grep -q 'Map State: IsViewable' && count=$((count + 1))
  done
  echo "$count"
}
wait_for() { for _ in $(seq 1 300); do [ "$(viewable_windows)" -eq "$1" ] && return 0; sleep 0.1; done; return 1; }

"$tray" > "$home/tray.out" &
tray_pid=$!
for _ in $(seq 1 50); do grep -q ready "$home/tray.out" 2>/dev/null && break; sleep 0.1; done
grep -q ready "$home/tray.out" || { echo "the stand-in tray did not start"; exit 1; }

"$program" --background &
client=$!
# Started with the session it goes to the tray: no window comes up.
sleep 4
kill -0 "$client" || { echo "the client ended"; exit 1; }
[ "$(viewable_windows)" -eq 0 ] || { echo "--background showed the window"; exit 1; }

# A second start brings the window forward and ends.
timeout 20 "$program" || { echo "the second start did not hand over"; exit 1; }
wait_for 1 || { echo "the window did not come forward"; exit 1; }

# Closing the window hides it; the program keeps running in the tray.
"$closer" Vellumix 30
wait_for 0 || { echo "the window is still shown after closing"; exit 1; }
sleep 1
kill -0 "$client" || { echo "closing the window ended the program although a tray exists"; exit 1; }

# And it comes back again.
timeout 20 "$program" || { echo "the second start did not hand over"; exit 1; }
wait_for 1 || { echo "the window did not come back"; exit 1; }
kill "$client"
wait "$client" || true
client=
echo "ok"
