#!/usr/bin/env bash
# The real window while its first run downloads a large file: is it ever frozen? A second device puts the
# file into the cloud; the window, signed in with an empty sync folder, starts and fetches it. The probe
# plugin of the host tests keeps the window drawing and measures the time between frames for as long as
# the run shows its progress. Goal: no gap longer than 50 ms.
#
#   bench/frame_gap.sh DEVSTACK_ENV_FILE [BUILD_DIR] [SIZE_MB]
#
# Runs under its own X server (xvfb-run) unless DISPLAY is set; uses Qt's software renderer.
set -euo pipefail
env_file=$(realpath "${1:?the dev stack env file}")
build=$(realpath "${2:-build/dev}")
size_mb=${3:-1024}
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$env_file" "$build" "$size_mb"
fi

set -a; . "$env_file"; set +a
. "$(dirname "$(realpath "$0")")/../tests/host/emulator_account.sh"
work=$(mktemp -d /tmp/vellumix-frame-gap.XXXXXX)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

email="frames-$RANDOM$RANDOM@example.com"
password="Geheim-$RANDOM-Passwort"
create_emulator_account "$email" "$password" || fail "could not create the account at the Auth emulator"

# A device with its own home: `device NAME command...` runs the CLI there.
device() {
    local name=$1; shift
    HOME=$work/$name XDG_CONFIG_HOME=$work/$name/.config XDG_DATA_HOME=$work/$name/.local/share \
        XDG_CACHE_HOME=$work/$name/.cache VELLUMIX_PASSWORD=$password "$@"
}
mkdir -p "$work/window" "$work/other" "$work/window-folder" "$work/other-folder"
# The window's device first, while the cloud is empty: signed in, one folder, nothing to fetch yet.
device window "$build/bin/vellumix-cli" login --email "$email" >/dev/null
device window "$build/bin/vellumix-cli" folders add "$work/window-folder" >/dev/null
# The other device adds the large file.
head -c "${size_mb}M" /dev/urandom >"$work/other-folder/gross.bin"
device other "$build/bin/vellumix-cli" login --email "$email" >/dev/null
device other "$build/bin/vellumix-cli" folders add "$work/other-folder" >/dev/null
echo "cloud holds a ${size_mb} MB file; starting the window"

report=$work/probe.txt
started=$(date +%s.%N)
# Started directly (not through a function) so that $! is the program itself, whose peak memory is read.
HOME=$work/window XDG_CONFIG_HOME=$work/window/.config XDG_DATA_HOME=$work/window/.local/share \
    XDG_CACHE_HOME=$work/window/.cache QT_QUICK_BACKEND=software QT_PLUGIN_PATH="$build/test-plugins" \
    QT_QPA_GENERIC_PLUGINS=vellumixprobe VELLUMIX_PROBE_REPORT="$report" VELLUMIX_PROBE_FRAMES=1 \
    "$build/bin/vellumix" >"$work/window.log" 2>&1 &
pid=$!
target=$work/window-folder/gross.bin
want=$((size_mb * 1024 * 1024))
deadline=$((SECONDS + 600))
until [ -f "$target" ] && [ "$(stat -c %s "$target")" -eq "$want" ]; do
    kill -0 "$pid" 2>/dev/null || { cat "$work/window.log" >&2; fail "the window ended during the download"; }
    [ $SECONDS -lt $deadline ] || fail "no complete download after 600 s"
    sleep 0.2
done
arrived=$(date +%s.%N)
sleep 1.5
peak_kb=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$pid/status")
after_kb=$(sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$pid/status")
"$build/bin/x11_close_window" Vellumix 30 || fail "the window could not be closed"
wait "$pid" || fail "the window ended with an error"
pid=

value() { sed -n "s/^$1=//p" "$report"; }
frames=$(value runFrames)
gap=$(value runMaxFrameGapMs)
over=$(value runFrameGapsOver50Ms)
[ -n "$frames" ] && [ "$frames" -gt 0 ] || fail "the probe saw no frame during the run"
printf 'window start to file in place: %.1f s\n' "$(echo "$arrived - $started" | bc)"
echo "frames during the run:         $frames"
echo "longest gap between frames:    $gap ms (goal <= 50 ms)"
echo "gaps over 50 ms:               $over"
echo "window peak RSS:               $((peak_kb / 1024)) MB, $((after_kb / 1024)) MB after the run"
sed -n 's/^longGap=/  long gap: /p' "$report"
