#!/usr/bin/env bash
# The print queues source against a scheduler of the test's own: a queue names its device, whose
# model leads to the download offer; a scheduler that is stopped (SIGSTOP) or gone is the source's
# state, and the search still decides. kmdev runs in a network namespace of its own, so that its
# other sources' broadcasts stay there.
# Usage: kmdev_queues.sh KMDEV
set -uo pipefail
kmdev=${1:?usage: $0 KMDEV}
here=$(dirname "$(realpath "$0")")
# shellcheck source=tests/fixtures/checks.sh
. "$here/../fixtures/checks.sh"
command -v lpadmin >/dev/null && [ -x /usr/sbin/cupsd ] || { echo "SKIP: needs cupsd and lpadmin"; exit 77; }

dir=$(mktemp -d)
trap '"$here/../fixtures/cupsd.sh" stop "$dir"; rm -rf "$dir"' EXIT
"$here/../fixtures/cupsd.sh" start "$dir" || exit 1
export CUPS_SERVER=$dir/cups.sock

# A model's own description, so that the queue names the device as a driver made for it would.
cat >"$dir/model.ppd" <<'PPD'
*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "KMMFP.PPD"
*Manufacturer: "Kelmot"
*Product: "(KM-MFP 5500)"
*ModelName: "Kelmot KM-MFP 5500"
*ShortNickName: "Kelmot KM-MFP 5500"
*NickName: "Kelmot KM-MFP 5500"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*OpenUI *PageSize: PickOne
*DefaultPageSize: A4
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageSize
*DefaultImageableArea: A4
*ImageableArea A4/A4: "0 0 595 842"
*DefaultPaperDimension: A4
*PaperDimension A4/A4: "595 842"
PPD
lpadmin -p office -E -v "usb://Kelmot/KM-MFP%205500?serial=S1" -P "$dir/model.ppd" 2>/dev/null
lpadmin -p other -E -v "socket://kmprinter.invalid" -P "$dir/model.ppd" 2>/dev/null

search() { unshare -n "$kmdev" search --json --period "${1:-1}" 2>/dev/null; }

out=$(search)
status=$?
if [ "$status" = 0 ]; then pass "a queue's model is found"; else fail "exit status $status, not 0"; fi
if python3 -c '
import json, sys
result = json.loads(sys.stdin.read())
queues = result["sources"]["queues"]
assert queues["state"] == "ok" and not queues.get("problems"), queues
ways = sorted(w["uri"] for d in result["devices"] for w in d["ways"] if w["type"] == "queues")
assert len(ways) == 2 and all("/printers/" in w for w in ways), ways
assert result["found"] == ["KM-MFP 5500", "KM-MFP 5500"], result["found"]' <<<"$out"; then
  pass "both queues are listed, each as its own device"
else
  fail "queues: $out"
fi
# lpstat sees the same queues as the source.
names=$(lpstat -v | sed -n 's/^device for \([^:]*\):.*/\1/p' | sort | tr '\n' ' ')
if [ "$names" = "office other " ]; then pass "lpstat lists the same queues"; else fail "lpstat: $names"; fi

# Stopped: it takes the connection and never answers. The source gives up by its deadline, within
# the decision's first period.
kill -STOP "$(cat "$dir/cupsd.pid")"
out=$(search 3)
status=$?
kill -CONT "$(cat "$dir/cupsd.pid")"
if [ "$status" = 1 ] && python3 -c '
import json, sys
queues = json.loads(sys.stdin.read())["sources"]["queues"]
assert queues["state"] == "no-answer", queues
assert queues["problems"][0]["problem"] == "queues-no-answer" and queues["problems"][0]["subject"].endswith("cups.sock"), queues' <<<"$out"; then
  pass "a stopped scheduler is named, and the search decides"
else
  fail "stopped scheduler, exit $status: $out"
fi

# Gone: nothing listens on its socket.
"$here/../fixtures/cupsd.sh" stop "$dir"
out=$(search)
if python3 -c '
import json, sys
queues = json.loads(sys.stdin.read())["sources"]["queues"]
assert queues["state"] == "ok", queues
assert queues["problems"][0]["problem"] == "queues-no-scheduler", queues' <<<"$out"; then
  pass "a computer without a scheduler has no queues, and says so"
else
  fail "no scheduler: $out"
fi
finish
