#!/usr/bin/env bash
# The application's search end to end over the avahi-net fixture, run through `avahi-net.sh exec
# client`: kmdev search and the window, first with nothing published, then with a supported model
# published from the other side of the network.
# Usage: search_e2e.sh KMDEV APP_SEARCH_E2E
set -uo pipefail
kmdev=${1:?usage: $0 KMDEV APP_SEARCH_E2E}
app=${2:?usage: $0 KMDEV APP_SEARCH_E2E}
export QT_QPA_PLATFORM=offscreen
# shellcheck source=tests/fixtures/checks.sh
. "$(dirname "$(realpath "$0")")/../fixtures/checks.sh"

# json_holds STATUS EXPECTED-STATUS DOCUMENT PYTHON-CONDITION: the status is as expected and the
# condition holds for the JSON document, read as j.
json_holds() {
  [ "$1" = "$2" ] && python3 -c "import json, sys; j = json.load(sys.stdin); sys.exit(0 if ($4) else 1)" <<<"$3"
}

check() { # what command... : the command must succeed
  local what=$1 out
  shift
  if out=$("$@" 2>&1); then pass "$what"; else fail "$what: $out"; fi
}

out=$("$kmdev" search --period 1 --json)
status=$?
# Services that earlier tests left in the daemon's cache may be seen, or listed under "devices".
check "kmdev search finds nothing with every source working (exit 2, two periods): $status $out" \
  json_holds "$status" 2 "$out" 'j["found"] == [] and j["periods"] == 2 and j["sources"]["network"]["state"] == "ok"'
out=$("$app" not-found 2>&1)
status=$?
check "the window shows the not-found sheet after two periods" test "$status" = 0
check "the sheet names no daemon problem" test "$(grep -c avahi-daemon <<<"$out")" = 0

publish_service "Office MFP" _pdl-datastream._tcp 9100 "usb_MDL=KM-MFP 5500" "usb_MFG=Kelmot" "note=Room 2"

out=$("$kmdev" search --period 2 --json)
status=$?
check "kmdev search finds the published model after one period (exit 0)" test "$status" = 0
check "kmdev search offers both editions" grep -q '"found":\["KM-MFP 5500"\].*"edition":"FineReader Pro".*"edition":"FineReader Sprint".*"periods":1' <<<"$out"
out=$("$app" download 2>&1)
status=$?
check "the window shows the download screen after one period" test "$status" = 0
check "the download screen names the device" grep -q '^found: Found: <b>KM-MFP 5500</b>' <<<"$out"

finish
