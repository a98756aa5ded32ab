#!/usr/bin/env bash
# The window on Qt's Wayland platform in a headless weston of its own: the flow reaches the download
# screen with the offers of the models found, and no text is clipped. Exits 77 (skipped) where
# weston cannot start. Usage: wayland.sh APP_FLOW_TESTS
set -uo pipefail
flow=${1:?usage: $0 APP_FLOW_TESTS}
command -v weston >/dev/null || { echo "SKIP: weston is not installed"; exit 77; }
runtime=$(mktemp -d)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=kmsearch-test QT_QPA_PLATFORM=wayland
weston --backend=headless-backend.so --socket="$WAYLAND_DISPLAY" --idle-time=0 >"$runtime/weston.log" 2>&1 &
weston=$!
trap 'kill "$weston" 2>/dev/null; wait "$weston" 2>/dev/null; rm -rf "$runtime"' EXIT
for _ in $(seq 100); do
  [ -S "$runtime/$WAYLAND_DISPLAY" ] && break
  kill -0 "$weston" 2>/dev/null || break
  sleep 0.1
done
if [ ! -S "$runtime/$WAYLAND_DISPLAY" ]; then
  echo "SKIP: weston did not start: $(tail -3 "$runtime/weston.log")"
  exit 77
fi
# Qt's Wayland platform opens Mesa's EGL driver for its OpenGL buffer integration and unloads it at
# the end, leaving 128 bytes the driver allocated: with the driver unloaded, a sanitizer build's leak
# report cannot name it, so no suppression could match. Loaded from the start, it stays until the
# process ends and tests/lsan.supp names it. A machine without Mesa ignores the preload.
if [ -n "${LSAN_OPTIONS:-}" ]; then
  export LD_PRELOAD=libEGL_mesa.so.0${LD_PRELOAD:+:$LD_PRELOAD}
fi
# Tests that need no window activation, which Wayland leaves to the compositor.
"$flow" offersFollowTheFoundModels downloadButtonsOpenTheirAddressOnEveryClick noTextIsClippedAtALargeFont
