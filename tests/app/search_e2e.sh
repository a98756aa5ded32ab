#!/usr/bin/env bash
# The application's search end to end over the avahi-net fixture, run through `avahi-net.sh exec
# client`: kmdev search and the window, first with nothing published, then with a supported model
# published from the other side of the network.
# Usage: search_e2e.sh KMDEV APP_SEARCH_E2E
set -uo pipefail
kmdev=${1:?usage: $0 KMDEV APP_SEARCH_E2E}
app=${2:?usage: $0 KMDEV APP_SEARCH_E2E}
[ -n "${KM_AVAHI_PUBLISHER_BUS:-}" ] || { echo "run through avahi-net.sh exec client" >&2; exit 2; }
export QT_QPA_PLATFORM=offscreen

failures=0
check() { # what command... : the command must succeed
  local what=$1 out
  shift
  if out=$("$@" 2>&1); then echo "PASS: $what"; else echo "FAIL: $what: $out"; failures=$((failures + 1)); fi
}

out=$("$kmdev" search --period 1 --json)
status=$?
check "kmdev search finds nothing (exit 2, two periods)" test "$status:$out" = '2:{"found":[],"offers":[],"periods":2}'
check "the window shows the not-found sheet after two periods" "$app" not-found

log=$(mktemp)
DBUS_SYSTEM_BUS_ADDRESS=$KM_AVAHI_PUBLISHER_BUS avahi-publish -s "Office MFP" _pdl-datastream._tcp 9100 \
  "usb_MDL=KM-MFP 5500" "usb_MFG=Kelmot" "note=Room 2" >"$log" 2>&1 &
publisher=$!
trap 'kill $publisher 2>/dev/null; wait $publisher 2>/dev/null; rm -f "$log"' EXIT
for _ in $(seq 100); do
  grep -q Established "$log" && break
  sleep 0.2
done
grep -q Established "$log" || { cat "$log"; exit 1; }

out=$("$kmdev" search --period 2 --json)
status=$?
check "kmdev search finds the published model after one period (exit 0)" test "$status" = 0
check "kmdev search offers both editions" grep -q '"found":\["KM-MFP 5500"\].*"edition":"FineReader Pro".*"edition":"FineReader Sprint".*"periods":1' <<<"$out"
check "the window shows the download screen after one period" "$app" download

echo "$failures failed"
[ "$failures" = 0 ]
