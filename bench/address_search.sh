#!/usr/bin/env bash
# address_search_bench in a namespace of its own whose route to 198.18.0.0/24 (RFC 2544's benchmark
# range) leads to a peer that drops every packet: the addresses are silent, as a switched-off device
# is. Run as root; sets the namespaces up and tears them down.
# Usage: bench/address_search.sh BUILD_DIR [ROUNDS] [HOSTS]
set -euo pipefail
build=$(realpath -- "${1:?usage: address_search.sh BUILD_DIR [ROUNDS] [HOSTS]}")
rounds=${2:-3}
hosts=${3:-16}
suffix=${KM_SNMP_NET_SUFFIX:-}
client=kmtest-aclient$suffix
sink=kmtest-asink$suffix

stop() {
  ip netns delete "$client" 2>/dev/null || true
  ip netns delete "$sink" 2>/dev/null || true
}
trap stop EXIT
stop
ip netns add "$client"
ip netns add "$sink"
ip -n "$client" link set lo up
ip -n "$sink" link set lo up
ip link add a0 netns "$client" type veth peer name a1 netns "$sink"
ip -n "$client" addr add 10.99.0.2/24 dev a0
ip -n "$sink" addr add 10.99.0.1/24 dev a1
ip -n "$client" link set a0 up
ip -n "$sink" link set a1 up
ip -n "$client" route add 198.18.0.0/24 via 10.99.0.1
ip netns exec "$sink" nft -f - <<NFT
table inet kmtest {
  chain prerouting {
    type filter hook prerouting priority raw; policy accept;
    ip daddr 198.18.0.0/24 drop
  }
}
NFT

ip netns exec "$client" "$build/bin/address_search_bench" --rounds "$rounds" --hosts "$hosts"
