#!/usr/bin/env bash
# Runs every benchmark of a benchmark tree for a moment, so that the benchmark commands stay proven.
# The figures are not judged here. Usage: bench/smoke.sh BUILD_DIR
set -euo pipefail
build=$(realpath -- "${1:?usage: smoke.sh BUILD_DIR}")
here=$(dirname "$(realpath "$0")")

"$build/bin/ber_bench" --benchmark_min_time=0.01 >/dev/null
echo "ber_bench: ran"

if [ -x "$build/bin/startup_app" ]; then
  "$here/startup.sh" "$build" 1 >/dev/null
  echo "startup.sh: ran"
fi

# avahi_bench and search_stall_bench run inside the mDNS test network, set up and torn down here.
fixture=$here/../tests/fixtures/avahi-net.sh
export KM_FIXTURE_DIR=$build/avahi-net
trap '"$fixture" stop >/dev/null 2>&1' EXIT
"$fixture" start >/dev/null
"$fixture" exec client -- "$build/bin/avahi_bench" --services 5 --rounds 1 >/dev/null
echo "avahi_bench: ran"
"$fixture" exec client -- "$build/bin/search_stall_bench" --services 5 >/dev/null
echo "search_stall_bench: ran"

# decision_bench runs inside the WS-Discovery test network, set up and torn down here.
wsd_fixture=$here/../tests/fixtures/wsd-net.sh
trap '"$fixture" stop >/dev/null 2>&1; KM_FIXTURE_DIR=$build/wsd-net "$wsd_fixture" stop >/dev/null 2>&1' EXIT
KM_FIXTURE_DIR=$build/wsd-net "$wsd_fixture" start "$build/bin/wsd_responder" >/dev/null
ip netns exec "kmtest-wclient${KM_SNMP_NET_SUFFIX:-}" "$build/bin/decision_bench" --sources wsd --period 1 --rounds 1 >/dev/null
echo "decision_bench --sources wsd: ran"

# probe.sh sets up the routed network itself.
"$here/probe.sh" "$build" 2 >/dev/null
echo "probe.sh: ran"

# queues.sh starts its own scheduler.
"$here/queues.sh" "$build" 2 5 >/dev/null
echo "queues.sh: ran"
"$here/desktop_decision.sh" "$build" 1 5 1 >/dev/null
echo "desktop_decision.sh: ran"

# range_search.sh sets up the routed network itself.
"$here/range_search.sh" "$build" 1 >/dev/null
echo "range_search.sh: ran"

# address_search.sh sets up its silent network itself.
"$here/address_search.sh" "$build" 1 >/dev/null
echo "address_search.sh: ran"

# wide_area.sh sets up the routed network and the DNS server itself.
"$here/wide_area.sh" "$build" 2 10 >/dev/null
echo "wide_area.sh: ran"
