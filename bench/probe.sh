#!/usr/bin/env bash
# kmdev probe of the routed-net fixture's printer (IPP, eSCL and SNMP at once) beside ipptool's one
# Get-Printer-Attributes of the same printer, from the client namespace: wall time (hyperfine, RUNS
# runs each) and instructions (callgrind, one run each). Run as root; sets the fixture up and tears
# it down.
# Usage: bench/probe.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(realpath -- "${1:?usage: probe.sh BUILD_DIR [RUNS]}")
runs=${2:-20}
here=$(dirname "$(realpath "$0")")
fixture=$here/../tests/fixtures/routed-net.sh
printer=203.0.113.10
export KM_FIXTURE_DIR=$build/routed-net KM_SNMP_NET_SUFFIX=-bench
client=kmtest-rclient$KM_SNMP_NET_SUFFIX

trap '"$fixture" stop >/dev/null 2>&1' EXIT
"$fixture" start "$build/bin/escl_responder" >/dev/null

probe=("$build/bin/kmdev" probe "$printer" --json)
ipptool=(ipptool -T 3 -t "ipp://$printer:631/ipp/print" get-printer-attributes.test)
in_client() { ip netns exec "$client" "$@"; }

# Both must succeed, or the figures would time failures.
in_client "${probe[@]}" >/dev/null
in_client "${ipptool[@]}" >/dev/null

hyperfine --style basic --warmup 2 --runs "$runs" --export-json "$build/probe-bench.json" \
  -n "kmdev probe" "ip netns exec $client ${probe[*]}" \
  -n "ipptool get-printer-attributes" "ip netns exec $client ${ipptool[*]}"

instructions() { # command... -> instruction count of the whole process tree
  local out
  out=$(mktemp -d)
  in_client valgrind --tool=callgrind --trace-children=yes --callgrind-out-file="$out/cg.%p" "$@" >/dev/null 2>&1
  cat "$out"/cg.* | awk '/^summary:/ { n += $2 } END { print n }'
  rm -rf "$out"
}
printf 'instructions: kmdev probe %s, ipptool %s\n' "$(instructions "${probe[@]}")" "$(instructions "${ipptool[@]}")"
