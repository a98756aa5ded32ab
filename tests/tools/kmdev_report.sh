#!/usr/bin/env bash
# kmdev report over the mDNS test network, run through `avahi-net.sh exec client`: one valid JSON
# document with the parts a bug report needs, the published services of every type the search
# browses with their TXT records as sent, and no community string anywhere; Ctrl-C during its SNMP
# discovery ends it at once with 130.
# Usage: kmdev_report.sh KMDEV JSON_CHECK
set -uo pipefail
kmdev=${1:?usage: $0 KMDEV JSON_CHECK}
json_check=${2:?usage: $0 KMDEV JSON_CHECK}
# shellcheck source=tests/fixtures/checks.sh
. "$(dirname "$(realpath "$0")")/../fixtures/checks.sh"

check() { # what command... : the command must succeed
  local what=$1 out
  shift
  if out=$("$@" 2>&1); then pass "$what"; else fail "$what: $out"; fi
}

# The information property list's type, then the setting's default types.
search_types=(_pdl-datastream._tcp _ipp._tcp _ipps._tcp _printer._tcp _uscan._tcp _uscans._tcp _scanner._tcp)
for type in "${search_types[@]}"; do
  publish_service "Report MFP" "$type" 9100 "usb_MDL=KM-MFP 5500" "usb_MFG=Kelmot"
done

out=$("$kmdev" report --seconds 3)
status=$?
check "kmdev report exits 0 (got $status)" test "$status" = 0
check "kmdev report is one JSON object with every part" \
  "$json_check" versions settings interfaces network usb snmp timings <<<"$out"
check "the network search worked and its findings are there" python3 -c '
import json, sys
network = json.loads(sys.stdin.read())["network"]
assert network["source"]["state"] == "ok", network["source"]
assert any(f["name"] == "Report MFP" and f["model"] == "KM-MFP 5500" for f in network["findings"]), network["findings"]' <<<"$out"
# "usb_MDL=KM-MFP 5500" as sent: its length octet, then the text, in hex.
txt_entry=$(printf '%s' "usb_MDL=KM-MFP 5500" | od -An -tx1 | tr -d ' \n')
check "the service's TXT record is there as sent" grep -q "\"txt\":\"[0-9a-f]*13$txt_entry" <<<"$out"
check "the USB part holds the devices and why others were left out" grep -q '"usb":{"devices":\[.*"dropped":' <<<"$out"
check "no community string" test "$(grep -c -e tamarind -e juniper -e KMSNMPCommunity -e KMSNMPAlternateCommunity <<<"$out")" = 0
check "the service is recorded under every type the search browses" python3 -c '
import json, sys
report = json.loads(sys.stdin.read())
types = {s["type"].rstrip(".") for s in report["network"]["services"] if s["name"] == "Report MFP"}
missing = set(sys.argv[1:]) - types
sys.exit("missing: %s" % sorted(missing) if missing else 0)' "${search_types[@]}" <<<"$out"

# Ctrl-C during the search's SNMP discovery. A copy of kmdev whose resources make the discovery
# wait 30 s, so that the signal surely lands in that wait; nothing answers SNMP on this network.
copy=$(mktemp -d)
trap 'rm -rf "$copy"; kill "${publishers[@]}" 2>/dev/null; wait "${publishers[@]}" 2>/dev/null; rm -f "${publish_logs[@]}"' EXIT
cp "$kmdev" "$copy/kmdev"
cp -rL "$(dirname "$kmdev")/resources" "$copy/resources"
python3 - "$copy/resources/Settings.plist" <<'PY'
import plistlib, sys
with open(sys.argv[1], "rb") as f:
    settings = plistlib.load(f)
settings["KMSNMPWaitMilliseconds"] = 30000
with open(sys.argv[1], "wb") as f:
    plistlib.dump(settings, f)
PY
# With job control, a background job keeps SIGINT's default disposition instead of ignoring it.
set -m
"$copy/kmdev" report --seconds 30 >/dev/null 2>&1 &
report=$!
set +m
# The discovery's socket is the command's only UDP socket.
for _ in $(seq 200); do
  ss -Huanp 2>/dev/null | grep -q "pid=$report," && break
  sleep 0.1
done
check "the SNMP discovery started" bash -c "ss -Huanp | grep -q 'pid=$report,'"
start=$(date +%s%N)
kill -INT "$report"
wait "$report"
status=$?
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
check "Ctrl-C during the SNMP discovery exits 130 (got $status)" test "$status" = 130
# A generous bound: without the cancel, the discovery would wait out its 30 s.
check "Ctrl-C during the SNMP discovery ends it at once (${elapsed_ms} ms)" test "$elapsed_ms" -lt 5000

finish
