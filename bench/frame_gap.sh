#!/usr/bin/env bash
# The real window while its first run downloads a large file: is it ever frozen? A second device puts the
# file into the cloud; the window, signed in with an empty sync folder, starts and fetches it. The probe
# plugin of the host tests keeps the window drawing and measures the time between frames for as long as
# the run shows its progress. Goal: no gap longer than 50 ms.
#
#   bench/frame_gap.sh DEVSTACK_ENV_FILE [BUILD_DIR] [SIZE_MB]
#   bench/frame_gap.sh --index FILES DEVSTACK_ENV_FILE [BUILD_DIR]
#
# With --index, the window instead starts over an index and a cloud of FILES files that are all in step
# (set up by `sync_bench --cli-index`, about a minute for 100,000), so its run changes nothing but goes
# through every file on the UI thread.
#
# Runs under its own X server (xvfb-run) unless DISPLAY is set; uses Qt's software renderer.
set -euo pipefail
index_files=0
if [ "${1:-}" = --index ]; then
    index_files=${2:?the number of files}
    shift 2
fi
env_file=$(realpath "${1:?the dev stack env file}")
build=$(realpath "${2:-build/dev}")
size_mb=${3:-1024}
if [ -z "${DISPLAY:-}" ]; then
    if [ "$index_files" -gt 0 ]; then
        exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" --index "$index_files" "$env_file" "$build"
    fi
    exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$env_file" "$build" "$size_mb"
fi

set -a; . "$env_file"; set +a
. "$(dirname "$(realpath "$0")")/../tests/host/emulator_account.sh"
work=$(mktemp -d /tmp/vellumix-frame-gap.XXXXXX)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Starts the window in $work/window with the probe; $pid is the program itself.
report=$work/probe.txt
start_window() {
    HOME=$work/window XDG_CONFIG_HOME=$work/window/.config XDG_DATA_HOME=$work/window/.local/share \
        XDG_CACHE_HOME=$work/window/.cache QT_QUICK_BACKEND=software QT_PLUGIN_PATH="$build/test-plugins" \
        QT_QPA_GENERIC_PLUGINS=vellumixprobe VELLUMIX_PROBE_REPORT="$report" VELLUMIX_PROBE_FRAMES=1 \
        "$build/bin/vellumix" >"$work/window.log" 2>&1 &
    pid=$!
}
value() { sed -n "s/^$1=//p" "$report"; }
close_window() {
    "$build/bin/x11_close_window" Vellumix 30 || fail "the window could not be closed"
    wait "$pid" || fail "the window ended with an error"
    pid=
}
print_frames() {
    frames=$(value runFrames)
    [ -n "$frames" ] && [ "$frames" -gt 0 ] || fail "the probe saw no frame during the run"
    echo "frames during the run:         $frames"
    echo "longest gap between frames:    $(value runMaxFrameGapMs) ms (goal <= 50 ms)"
    echo "gaps over 50 ms:               $(value runFrameGapsOver50Ms)"
    sed -n 's/^longGap=/  long gap: /p' "$report"
}

if [ "$index_files" -gt 0 ]; then
    "$build/bin/sync_bench" --cli-index "$index_files" --work "$work/index" --env "$env_file" --repeat 1
    email=$(cat "$work/index/cli-index-account")
    cp -a "$work/index/cli-index-home" "$work/window"
    # The bench's home holds the session; the window also wants the account it signed in with.
    HOME=$work/window XDG_CONFIG_HOME=$work/window/.config XDG_DATA_HOME=$work/window/.local/share \
        VELLUMIX_PASSWORD=geheim123 "$build/bin/vellumix-cli" login --email "$email" >/dev/null
    echo "index of $index_files files in step with the cloud; starting the window"
    start_window
    # The run has ended once the probe counted frames in it and the count stays the same for two seconds.
    deadline=$((SECONDS + 300))
    last=-1
    while :; do
        kill -0 "$pid" 2>/dev/null || { cat "$work/window.log" >&2; fail "the window ended during the run"; }
        [ $SECONDS -lt $deadline ] || fail "no run ended after 300 s"
        sleep 2
        now=$(value runFrames 2>/dev/null || true)
        [ -n "$now" ] && [ "$now" -gt 0 ] && [ "$now" = "$last" ] && break
        last=${now:--1}
    done
    peak_kb=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$pid/status")
    close_window
    print_frames
    echo "window peak RSS:               $((peak_kb / 1024)) MB"
    exit 0
fi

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

started=$(date +%s.%N)
start_window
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
close_window
printf 'window start to file in place: %.1f s\n' "$(echo "$arrived - $started" | bc)"
print_frames
echo "window peak RSS:               $((peak_kb / 1024)) MB, $((after_kb / 1024)) MB after the run"
