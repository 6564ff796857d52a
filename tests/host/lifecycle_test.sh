#!/usr/bin/env bash
# The real program over a user's whole life, in a real X session against the dev stack: first start on
# the login screen, sign-in typed into the window, a folder added (the home folder refused), close, start
# again straight into the sync screen with the last run shown (also with the stack unreachable, never
# showing an empty folder list), sign out, a second account on the same computer that sees nothing of the
# first and backs up its own files, the first account back with its state, start again on the login screen. A probe plugin loaded into the
# unchanged program reports which screen each rendered frame shows and where the controls are; xdotool
# types and clicks like a user. Every start must show a first frame and end with exit code 0 on close.
set -euo pipefail
program=$1
closer=$2
probe_dir=$3
env_file=${VELLUMIX_DEVSTACK_ENV:?the dev stack env file}
screenshots=${VELLUMIX_SCREENSHOT_DIR:-}

set -a; . "$env_file"; set +a
. "$(dirname "$0")/emulator_account.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache
mkdir -p "$HOME"
export QT_QUICK_BACKEND=software QT_PLUGIN_PATH=$probe_dir QT_QPA_GENERIC_PLUGINS=vellumixprobe
export VELLUMIX_PROBE_REPORT=$work/probe.txt

cli=$(dirname "$program")/vellumix-cli
fail() { echo "FAIL: $*" >&2; [ -f "$VELLUMIX_PROBE_REPORT" ] && sed 's/^/  probe: /' "$VELLUMIX_PROBE_REPORT" >&2; exit 1; }
probe() { sed -n "s/^$1=//p" "$VELLUMIX_PROBE_REPORT" 2>/dev/null; }

# Waits until the probe reports the screen, up to $2 seconds.
wait_screen() {
    local wanted=$1 deadline=$((SECONDS + ${2:-60}))
    until [ "$(probe screen)" = "$wanted" ]; do
        kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for the $wanted screen"
        [ $SECONDS -lt $deadline ] || fail "no $wanted screen after ${2:-60} s (showing: $(probe screen))"
        sleep 0.1
    done
}

# Waits until the probe reports a line matching the pattern, up to $2 seconds.
wait_probe() {
    local pattern=$1 deadline=$((SECONDS + ${2:-30}))
    until grep -q -- "$pattern" "$VELLUMIX_PROBE_REPORT" 2>/dev/null; do
        kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for $pattern"
        [ $SECONDS -lt $deadline ] || fail "the probe never reported $pattern"
        sleep 0.1
    done
}

# What the last run was, as the sync screen shows it: a time once a run has succeeded.
shows_last_run() { [[ "$(probe value.lastSyncTile)" =~ ^[0-9] ]]; }

sign_in() {
    type_into emailField "$1"
    type_into passwordField "$2"
    click submitButton
    wait_screen sync 60
}

click() {
    local at
    at=$(probe "control.$1") || true
    [ -n "$at" ] || fail "control $1 is not shown"
    xdotool mousemove $at click 1
    sleep 0.2
}

type_into() {
    click "$1"
    xdotool type --delay 5 "$2"
}

start_program() {
    local name=$1
    rm -f "$VELLUMIX_PROBE_REPORT"
    VELLUMIX_PROBE_SCREENSHOTS=${screenshots:+$screenshots/lifecycle-$name} "$program" >"$work/$name.log" 2>&1 &
    pid=$!
    local deadline=$((SECONDS + 60))
    until [ "$(probe firstFrameMs)" != "" ] && [ "$(probe firstFrameMs)" != "-1" ]; do
        kill -0 "$pid" 2>/dev/null || { wait "$pid" || true; cat "$work/$name.log" >&2; fail "$name: the program ended before its first frame"; }
        [ $SECONDS -lt $deadline ] || fail "$name: no first frame after 60 s"
        sleep 0.1
    done
    echo "$name: first frame after $(probe firstFrameMs) ms"
}

close_program() {
    local name=$1 status=0
    "$closer" Vellumix 30 || fail "$name: the window could not be closed"
    wait "$pid" || status=$?
    [ "$status" -eq 0 ] || { cat "$work/$name.log" >&2; fail "$name: exit code $status on close"; }
    echo "$name: closed with exit code 0, screens seen: $(probe screensSeen)"
}

# An account made directly at the Auth emulator, as if registered on another device.
email="lifecycle-$RANDOM$RANDOM@example.com"
password="Geheim-$RANDOM-Passwort"
create_emulator_account "$email" "$password" || fail "could not create the account at the Auth emulator"

second_email="lifecycle-ben-$RANDOM$RANDOM@example.com"
create_emulator_account "$second_email" "$password" || fail "could not create the second account"
documents=$HOME/Dokumente
mkdir -p "$documents/Steuer"
echo "Brief" >"$documents/brief.txt"
echo "Bescheid" >"$documents/Steuer/2026.txt"

# 1. First start: the login screen. Sign in through the window: the sync screen. The home folder is
#    refused as a sync folder; a folder in it is added (by vellumix-cli, which the window follows).
start_program first-start
wait_screen login
sign_in "$email" "$password"
refused=$("$cli" folders add "$HOME" 2>&1) && fail "the home folder was taken as a sync folder"
grep -q "Benutzerordner" <<<"$refused" || fail "the home folder's refusal does not say why: $refused"
"$cli" folders add "$documents" >"$work/add.log" 2>&1 || { cat "$work/add.log" >&2; fail "the folder could not be added"; }
wait_probe '^control.syncFolderTile0=' 30
close_program first-start

user_file=$(find "$HOME" -name identity_user.json | head -n 1)
[ -n "$user_file" ] || fail "no remembered account after signing in"

# 2. Start again: straight into the sync screen, never the login screen.
start_program remembered
wait_screen sync 30
case ",$(probe screensSeen)," in *,login,*) fail "remembered: the login screen was shown";; esac
wait_probe '^value.lastSyncTile=[0-9]' 30
close_program remembered

# 3. Start again with the stack unreachable: still the sync screen, and the account stays remembered.
(
    export VELLUMIX_SERVICE_BASE_URL=http://127.0.0.1:9 FIREBASE_AUTH_EMULATOR_HOST=127.0.0.1:9
    start_program offline
    wait_screen sync 30
    case ",$(probe screensSeen)," in *,login,*) fail "offline: the login screen was shown";; esac
    # The last run as it was, never an empty folder list while the folders are read.
    wait_probe '^value.lastSyncTile=[0-9]' 30
    wait_probe '^control.syncFolderTile0=' 30
    case ",$(probe controlsSeen)," in *,noFolderBox,*) fail "offline: a frame showed no folder";; esac
    close_program offline
)
[ -f "$user_file" ] || fail "the remembered account was lost while the stack was unreachable"

# 4. Start again and sign out: the login screen.
start_program sign-out
wait_screen sync 30
click signOutButton
wait_screen login 30
[ ! -f "$user_file" ] || fail "the account is still remembered after signing out"

# 4a. A second account signs in on the same computer: none of the first account's folders or figures,
#     and its own folder's files reach its own cloud.
sign_in "$second_email" "$password"
wait_probe '^control.noFolderBox=' 30
grep -q '^control.syncFolderTile0=' "$VELLUMIX_PROBE_REPORT" && fail "the second account sees the first one's folder"
shows_last_run && fail "the second account sees the first one's last run"
state=$("$cli" --json status) || true
grep -q '"folders":\[\]' <<<"$state" || fail "the second account has folders: $state"
"$cli" --json folders add "$documents" >"$work/second.json" 2>"$work/second.err" || { cat "$work/second.err" >&2; fail "the second account could not add the folder"; }
grep -q '"uploaded":2' "$work/second.json" || fail "the second account's files were not uploaded: $(cat "$work/second.json")"
grep -q '"fileCount":2' "$work/second.json" || fail "the second account's cloud does not hold its files: $(cat "$work/second.json")"
wait_probe '^control.syncFolderTile0=' 30
click signOutButton
wait_screen login 30

# 4b. The first account again: its folder and its last run are back.
sign_in "$email" "$password"
wait_probe '^control.syncFolderTile0=' 30
wait_probe '^value.lastSyncTile=[0-9]' 30
click signOutButton
wait_screen login 30
close_program sign-out

# 5. Start again: the login screen.
start_program signed-out
wait_screen login 30
case ",$(probe screensSeen)," in *,sync,*) fail "signed-out: the sync screen was shown";; esac
close_program signed-out
echo "life cycle passed"
