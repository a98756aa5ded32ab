#!/usr/bin/env bash
# range_search_bench in the routed-net fixture's client namespace: a sweep of 203.0.113.0/24, where
# the printer, the printer not supported and the refusing host answer and the router drops the 250
# other addresses. Counts the packets that reach those 250 (the router's counter "dropped") in each
# round and in its busiest second, sampled every 0.25 s. Run as root; sets the fixture up and tears
# it down.
# Usage: bench/range_search.sh BUILD_DIR [ROUNDS]
set -euo pipefail
build=$(realpath -- "${1:?usage: range_search.sh BUILD_DIR [ROUNDS]}")
rounds=${2:-3}
here=$(dirname "$(realpath "$0")")
fixture=$here/../tests/fixtures/routed-net.sh
export KM_FIXTURE_DIR=$build/routed-net KM_SNMP_NET_SUFFIX=-bench
client=kmtest-rclient$KM_SNMP_NET_SUFFIX
router=kmtest-router$KM_SNMP_NET_SUFFIX

trap '"$fixture" stop >/dev/null 2>&1' EXIT
"$fixture" start "$build/bin/escl_responder" >/dev/null

dropped() { ip netns exec "$router" nft list counter inet kmtest dropped | awk '/packets/ { print $2 }'; }

for round in $(seq "$rounds"); do
  samples=$(mktemp)
  (
    while :; do
      printf '%s %s\n' "$(date +%s.%N)" "$(dropped)"
      sleep 0.25
    done
  ) >"$samples" &
  sampler=$!
  before=$(dropped)
  ip netns exec "$client" "$build/bin/range_search_bench" --rounds 1 | sed "s/^round 1/round $round/"
  sleep 0.3
  kill "$sampler"
  wait "$sampler" 2>/dev/null || true
  after=$(dropped)
  # The most packets counted within any 1 s between two samples.
  busiest=$(awk '{ t[NR] = $1; n[NR] = $2 }
    END { for (i = 1; i <= NR; i++) for (j = i + 1; j <= NR && t[j] - t[i] <= 1.0; j++)
            if (n[j] - n[i] > m) m = n[j] - n[i]; print m + 0 }' "$samples")
  rm -f "$samples"
  echo "round $round: $((after - before)) packets to the 250 silent addresses, at most $busiest in one second"
done
