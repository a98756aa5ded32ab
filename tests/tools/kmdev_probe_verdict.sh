#!/usr/bin/env bash
# A device whose ways name different models is judged alike by kmdev probe and kmdev search
# --address: in a network namespace of the test's own, eSCL answers on the loopback with an
# unsupported model ahead of SNMP with a supported one, so the device is supported as the latter.
# Usage: kmdev_probe_verdict.sh KMDEV ESCL_RESPONDER
set -uo pipefail
kmdev=${1:?usage: $0 KMDEV ESCL_RESPONDER}
responder=${2:?usage: $0 KMDEV ESCL_RESPONDER}

# shellcheck source=tests/fixtures/checks.sh
. "$(dirname "$(realpath "$0")")/../fixtures/checks.sh"

if [ -z "${KM_VERDICT_IN_NETNS:-}" ]; then
  for tool in unshare ip ss snmpd; do
    command -v "$tool" >/dev/null || { echo "SKIP: '$tool' not found"; exit 77; }
  done
  unshare -rn true 2>/dev/null || { echo "SKIP: no network namespace for an unprivileged user"; exit 77; }
  KM_VERDICT_IN_NETNS=1 exec unshare -rn "$0" "$@"
fi

ip link set lo up || exit 1
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/kmtest-no-bus
dir=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait "${pids[@]}" 2>/dev/null; rm -rf "$dir"' EXIT

cat >"$dir/ScannerCapabilities.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<scan:ScannerCapabilities xmlns:scan="http://schemas.hp.com/imaging/escl/2011/05/03" xmlns:pwg="http://www.pwg.org/schemas/2010/12/sm">
  <pwg:Version>2.63</pwg:Version>
  <pwg:MakeAndModel>Kelmot KM-Other 1</pwg:MakeAndModel>
</scan:ScannerCapabilities>
XML
mkdir "$dir/persist"
cat >"$dir/snmpd.conf" <<CONF
[snmp] persistentDir $dir/persist
[snmp] mibs :
agentAddress udp:127.0.0.1:161
rocommunity tamarind default
override 1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1 octet_str "MFG:Kelmot;MDL:KM-MFP 5500;SN:V1;"
CONF

"$responder" 80 "$dir/ScannerCapabilities.xml" >"$dir/escl.log" 2>&1 &
pids+=($!)
SNMP_PERSISTENT_DIR=$dir/persist SNMPCONFPATH=$dir snmpd -f -Lf "$dir/snmpd.log" -C -c "$dir/snmpd.conf" &
pids+=($!)
for _ in $(seq 100); do
  [ -n "$(ss -Hltn 'sport = :80')" ] && [ -n "$(ss -Hlun 'sport = :161')" ] && break
  sleep 0.1
done

out=$("$kmdev" probe 127.0.0.1 --json 2>&1)
# SNMP's supported model ends the probe, whether eSCL's answer came before it or was cancelled.
expect "kmdev probe --json: supported as the SNMP answer's model, though eSCL comes first" 0 $? "$out" \
  '"model":"KM-MFP 5500","serial":"V1","supported":true' '"type":"escl"'
if ! grep -qE '"model":"KM-Other 1","type":"escl"|"reason":"cancelled","type":"escl"' <<<"$out"; then
  fail "eSCL neither answered its own model nor was cancelled: $out"
fi

out=$("$kmdev" probe 127.0.0.1 2>&1)
expect "kmdev probe: the same verdict in text" 0 $? "$out" 'model   KM-MFP 5500 (supported)'

out=$("$kmdev" search --json --period 1 --address 127.0.0.1 2>/dev/null)
expect "kmdev search --address: found as the same model" 0 $? "$out" '"found":["KM-MFP 5500"]' \
  '"devices":[{"model":"KM-MFP 5500","supported":true' \
  '"address":{"seen":[{"maker":"Kelmot","model":"KM-MFP 5500","supported":true}]'

finish
