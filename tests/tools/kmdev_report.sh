#!/usr/bin/env bash
# kmdev report over the mDNS test network, run through `avahi-net.sh exec client`: one valid JSON
# document with the parts a bug report needs, the published service's TXT record as sent, and no
# community string anywhere.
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

publish_service "Report MFP" _pdl-datastream._tcp 9100 "usb_MDL=KM-MFP 5500" "usb_MFG=Kelmot"

out=$("$kmdev" report --seconds 3)
status=$?
check "kmdev report exits 0 (got $status)" test "$status" = 0
check "kmdev report is one JSON object with every part" \
  "$json_check" versions settings interfaces network usb snmp timings <<<"$out"
check "the network search worked" grep -q '"source":{"seen":\[[^]]*\],"state":"ok"}' <<<"$out"
# "usb_MDL=KM-MFP 5500" as sent: its length octet, then the text, in hex.
txt_entry=$(printf '%s' "usb_MDL=KM-MFP 5500" | od -An -tx1 | tr -d ' \n')
check "the service's TXT record is there as sent" grep -q "\"txt\":\"[0-9a-f]*13$txt_entry" <<<"$out"
check "the USB part holds the devices and why others were left out" grep -q '"usb":{"devices":\[.*"dropped":' <<<"$out"
check "no community string" test "$(grep -c -e tamarind -e juniper -e KMSNMPCommunity -e KMSNMPAlternateCommunity <<<"$out")" = 0

finish
