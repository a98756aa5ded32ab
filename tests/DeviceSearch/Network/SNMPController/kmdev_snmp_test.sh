#!/usr/bin/env bash
# kmdev snmp against the snmp-net fixture's agents; runs inside the namespace kmtest-snmp.
# Usage: kmdev_snmp_test.sh KMDEV
set -uo pipefail

readonly kmdev=$1
readonly a=192.0.2.11 b=192.0.2.12 nobody=192.0.2.99
readonly sys_name=1.3.6.1.2.1.1.5.0 sys_location=1.3.6.1.2.1.1.6.0 sys_contact=1.3.6.1.2.1.1.4.0
readonly if_number=1.3.6.1.2.1.2.1.0 sys_up_time=1.3.6.1.2.1.1.3.0 sys_descr=1.3.6.1.2.1.1.1.0

# shellcheck source=tests/fixtures/checks.sh
. "$(dirname "$(realpath "$0")")/../../../fixtures/checks.sh"
isolate_snmp_client

snmp_value() { # host oid: net-snmp's reading, without the quotes around strings
  local out
  out=$(snmpget -v1 -c public -t 1 -r 1 -Oqv "$1" "$2") || return 1
  out=${out#\"}
  echo "${out%\"}"
}

# expect WHAT STATUS STDOUT STDERR-PATTERN -- kmdev arguments...
# STDOUT is the exact output (one of several, separated by a line "|"); an empty STDERR-PATTERN
# wants no output on stderr.
expect() {
  local what=$1 status=$2 expected=$3 err_pattern=$4
  shift 5
  local out err rc alternative matched=false
  out=$("$kmdev" "$@" 2>"$client_dir/stderr")
  rc=$?
  err=$(cat "$client_dir/stderr")
  while IFS= read -r -d '|' alternative; do
    alternative=${alternative#$'\n'}
    alternative=${alternative%$'\n'}
    [ "$out" = "$alternative" ] && matched=true
  done <<<"$expected|"
  if [ "$rc" -ne "$status" ]; then
    fail "$what: exit $rc, expected $status (stdout: $out; stderr: $err)"
  elif ! $matched; then
    fail "$what: stdout is '$out', expected '$expected'"
  elif [ -z "$err_pattern" ] && [ -n "$err" ]; then
    fail "$what: unexpected stderr: $err"
  elif [ -n "$err_pattern" ] && ! grep -qE -- "$err_pattern" <<<"$err"; then
    fail "$what: stderr does not match '$err_pattern': $err"
  else
    pass "$what"
  fi
}

name_a=$(snmp_value "$a" "$sys_name") && location_a=$(snmp_value "$a" "$sys_location") &&
  interfaces_a=$(snmp_value "$a" "$if_number") && name_b=$(snmp_value "$b" "$sys_name") ||
  { echo "FAIL: snmpget cannot read the agents"; exit 1; }

expect "get prints one line per variable in the order asked" 0 \
  "$sys_location = $location_a
$sys_name = $name_a
$if_number = $interfaces_a" "" -- snmp get "$a" "$sys_location:string" "$sys_name:string" "$if_number:int"
expect "get --json" 0 \
  "{\"address\":\"$a\",\"variables\":[{\"oid\":\"$if_number\",\"type\":\"int\",\"value\":$interfaces_a}]}" \
  "" -- snmp get --json "$a" "$if_number:int"
expect "get of a missing variable is an SNMP error (exit 4)" 4 "" "SNMP error" \
  -- snmp get "$a" 1.3.6.1.2.1.1.99.0:string
expect "get where nothing answers is no answer (exit 3)" 3 "" "no answer from $nobody \\(1 attempt of 0.300 s" \
  -- snmp get --timeout 0.3 --retries 0 "$nobody" "$sys_name:string"
expect "get with an unknown community is no answer (exit 3)" 3 "" "no answer from $a \\(2 attempts of 0.300 s" \
  -- snmp get --timeout 0.3 --community not-configured "$a" "$sys_name:string"
expect "get with the read-only community" 0 "$sys_name = $name_a" "" \
  -- snmp get --community public "$a" "$sys_name:string"
echo public >"$client_dir/community"
expect "the community from a file" 0 "$sys_name = $name_a" "" \
  -- snmp get --timeout 0.3 --community-file "$client_dir/community" "$a" "$sys_name:string"
KM_SNMP_COMMUNITY=not-configured expect "the community from the environment" 3 "" "no answer" \
  -- snmp get --timeout 0.3 --retries 0 "$a" "$sys_name:string"
expect "an unreadable community file is a usage error" 64 "" "cannot read the community" \
  -- snmp get --community-file "$client_dir/none" "$a" "$sys_name:string"

# TimeTicks and the strings around it, as most numeric objects are not INTEGERs.
up_time=$(snmp_value "$a" "$sys_up_time")  # "d:h:m:s.cc" with -Oqv; only its presence matters
descr_a=$(snmp_value "$a" "$sys_descr")
out=$("$kmdev" snmp get "$a" "$sys_name:string" "$sys_up_time:int" "$sys_descr:string" 2>"$client_dir/stderr")
rc=$?
if [ "$rc" -eq 0 ] && [ -n "$up_time" ] && grep -qxE "$sys_up_time = [0-9]+" <<<"$out" &&
    grep -qxF "$sys_name = $name_a" <<<"$out" && [ "$(sed -n 3p <<<"$out")" = "$sys_descr = $descr_a" ]; then
  pass "get of a string, TimeTicks and a string fills every column"
else
  fail "get of a string, TimeTicks and a string: exit $rc, stdout '$out', stderr '$(cat "$client_dir/stderr")'"
fi
expect "a variable of another type than asked is reported for itself (exit 7)" 7 \
  "$sys_name = $name_a
$if_number = (none)" "gave no string value for $if_number" -- snmp get "$a" "$sys_name:string" "$if_number:string"
expect "a malformed variable is a usage error (exit 64)" 64 "" "OID:int or OID:string" \
  -- snmp get "$a" "$sys_name"
expect "an object identifier outside 0..65535 is a usage error" 64 "" "not an object identifier" \
  -- snmp get "$a" "1.3.70000:int"

expect "set with the read-write community" 0 "$sys_contact = set by kmdev" "" \
  -- snmp set --tries 1 "$b" "$sys_contact" string "set by kmdev"
contact=$(snmp_value "$b" "$sys_contact")
if [ "$contact" = "set by kmdev" ]; then pass "snmpget reads the value set"; else
  fail "snmpget reads '$contact' after the set"; fi
expect "set with the read-only community is not accepted (exit 1)" 1 "" "did not accept" \
  -- snmp set --community public --tries 1 "$b" "$sys_contact" string "refused"
"$kmdev" snmp set --tries 1 "$b" "$sys_contact" string "" >/dev/null 2>&1

expect "discover lists both agents with their answers" 0 \
  "$a
  $sys_name = $name_a
$b
  $sys_name = $name_b
|
$b
  $sys_name = $name_b
$a
  $sys_name = $name_a" "" -- snmp discover "$sys_name:string"
expect "find-node prints the address of the node" 0 "$name_b $b" "" -- snmp find-node "$name_b"
expect "--tries belongs to set" 64 "" "unknown option --tries" -- snmp find-node --tries 2 node-b
if "$kmdev" snmp get --help | grep -q "4 when the agent answered with an SNMP error"; then pass "--help names exit 4"; else
  fail "--help does not describe exit 4"; fi

# Text with control characters (C0 and C1) from the agent is printed escaped, and as valid JSON.
"$kmdev" snmp set --tries 1 "$b" "$sys_contact" string $'\e[31mred\x01\xc2\x9b' >/dev/null 2>&1
expect "text from the agent is escaped" 0 "$sys_contact = \\e[31mred\\x01\\u009b" "" -- snmp get "$b" "$sys_contact:string"
json=$("$kmdev" snmp get --json "$b" "$sys_contact:string")
if python3 -c 'import json, sys; v = json.loads(sys.argv[1]); assert v["variables"][0]["value"] == "\x1b[31mred\x01\x9b"' "$json"
then pass "--json escapes control characters"; else fail "--json for control characters: $json"; fi
"$kmdev" snmp set --tries 1 "$b" "$sys_contact" string "" >/dev/null 2>&1

finish
