#!/usr/bin/env bash
# Starts the host program with a private HOME, waits for its window, asks it to close like a window
# manager would, and expects exit code 0.
set -euo pipefail
program=$1
closer=$2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache
export QT_QUICK_BACKEND=software
unset VELLUMIX_SERVICE_BASE_URL FIREBASE_AUTH_EMULATOR_HOST VELLUMIX_FIREBASE_OPTIONS

"$program" &
pid=$!
if ! "$closer" Vellumix 60; then
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  exit 1
fi
status=0
wait "$pid" || status=$?
echo "vellumix exited with $status"
exit "$status"
