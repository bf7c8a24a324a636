#!/usr/bin/env bash
# The program on weston's headless Wayland compositor, photographed.
#   tools/desktopcheck/run-weston.sh BUILD_DIR OUT_DIR [SCALE]
set -euo pipefail
B=$(realpath "$1"); OUT=$(realpath "$2"); SCALE=${3:-1}
mkdir -p "$OUT"
RT=$(mktemp -d); chmod 700 "$RT"
HOME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR=$RT
sock=wayland-quorvel-$$
weston --backend=headless-backend.so --use-pixman --socket="$sock" --width=1920 --height=1080 \
       --scale="$SCALE" --idle-time=0 --debug >"$RT/weston.log" 2>&1 &
weston=$!
trap 'kill $app 2>/dev/null || true; kill $weston 2>/dev/null || true; rm -rf "$RT" "$HOME_DIR"' EXIT
for _ in $(seq 100); do [ -S "$RT/$sock" ] && break; sleep 0.1; done
app=
WAYLAND_DISPLAY=$sock QT_QPA_PLATFORM=wayland QUORVEL_HOME=$HOME_DIR LC_ALL=en_US.UTF-8 \
  "$B/bin/quorvel" >"$RT/quorvel.log" 2>&1 &
app=$!
# the start page up: its first picture takes well under 5 s
for _ in $(seq 50); do grep -q "language" "$HOME_DIR/Setup.ini" 2>/dev/null && break; sleep 0.1; done
sleep 2
(cd "$OUT" && WAYLAND_DISPLAY=$sock weston-screenshooter)
ls -t "$OUT"/wayland-screenshot-*.png | head -1
