#!/usr/bin/env bash
# kmdev remembered and forget over the user's file of remembered devices: listing, the count of
# silent searches, forgetting one whatever its letter case, and a garbled file left as it is.
# Usage: kmdev_remembered.sh KMDEV
set -uo pipefail
kmdev=${1:?usage: $0 KMDEV}
# shellcheck source=tests/fixtures/checks.sh
. "$(dirname "$(realpath "$0")")/../fixtures/checks.sh"

XDG_CONFIG_HOME=$(mktemp -d)
export XDG_CONFIG_HOME
trap 'rm -rf "$XDG_CONFIG_HOME"' EXIT
file=$XDG_CONFIG_HOME/kmdevice/addresses.plist

out=$("$kmdev" remembered 2>&1)
expect "nothing remembered" 0 $? "$out" "No device is remembered ($file)."

mkdir -p "$(dirname "$file")"
cat >"$file" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array>
<dict><key>address</key><string>printer.kmtest</string><key>model</key><string>KM-MFP 7700</string>
<key>silentSearches</key><integer>3</integer></dict>
<dict><key>address</key><string>192.0.2.5</string><key>model</key><string>KM-Scan 3200</string></dict>
</array></plist>
PLIST

out=$("$kmdev" remembered 2>&1)
expect "each device with its silent searches" 0 $? "$out" "printer.kmtest" "KM-MFP 7700" "192.0.2.5"
if grep 'printer.kmtest' <<<"$out" | grep -qF "'kmdev forget'" && ! grep '192.0.2.5' <<<"$out" | grep -qF "forget"; then
  pass "only the device silent in 3 searches is marked to forget"
else
  fail "marks to forget: $out"
fi
out=$("$kmdev" remembered --json)
expect_json "the JSON list" "r['file'] == '$file' and [(d['address'], d['model'], d['silentSearches'], d['forgettable'])
  for d in r['remembered']] == [('printer.kmtest', 'KM-MFP 7700', 3, True), ('192.0.2.5', 'KM-Scan 3200', 0, False)]"

# status | text the output must hold | arguments
cases=(
  "64|usage: kmdev forget HOST|forget"
  "64|kmdev remembered: unknown option --seconds|remembered --seconds 3"
  "1|kmdev forget: other.kmtest is not remembered|forget other.kmtest"
  "0|Forgot PRINTER.kmtest.|forget PRINTER.kmtest"
  "1|kmdev forget: printer.kmtest is not remembered|forget printer.kmtest"
)
check_table kmdev "$kmdev" "${cases[@]}"
out=$("$kmdev" remembered --json)
expect_json "the other device stays" "[d['address'] for d in r['remembered']] == ['192.0.2.5']"

printf '<plist><array><dict><key>address' >"$file"
cp "$file" "$file.before"
out=$("$kmdev" forget 192.0.2.5 2>&1)
expect "a garbled file" 1 $? "$out" "is not remembered"
if cmp -s "$file" "$file.before"; then pass "a garbled file is left as it is"; else fail "the garbled file was rewritten"; fi
finish
