#!/usr/bin/env bash
# How long wide-area DNS-SD takes to browse and resolve N services published in the DNS: dnsmasq
# behind the routed network's router (tests/fixtures/wide-area-net.sh) serving N services on 50
# hosts; `kmdev dnssd browse _ipp._tcp --domain` (PTR, then SRV, TXT, A and AAAA of each, start-up
# and c-ares included) against `dig` asking the PTR alone, from the client's namespace. As root;
# needs dnsmasq, dig and hyperfine.
# Usage: bench/wide_area.sh BUILD_DIR [RUNS] [SERVICES]
set -euo pipefail
build=$(realpath -- "${1:?usage: wide_area.sh BUILD_DIR [RUNS] [SERVICES]}")
runs=${2:-20}
services=${3:-200}
here=$(dirname "$(realpath "$0")")
fixtures=$here/../tests/fixtures
export KM_SNMP_NET_SUFFIX=-bench
dir=$(mktemp -d)
trap 'KM_FIXTURE_DIR=$dir/wide "$fixtures/wide-area-net.sh" stop; KM_FIXTURE_DIR=$dir/routed "$fixtures/routed-net.sh" stop; rm -rf "$dir"' EXIT
KM_FIXTURE_DIR=$dir/routed "$fixtures/routed-net.sh" start "$build/bin/escl_responder" >/dev/null
KM_FIXTURE_DIR=$dir/wide KM_WIDE_AREA_SERVICES=$services "$fixtures/wide-area-net.sh" start >/dev/null
client() { ip netns exec kmtest-aclient-bench "$@"; }
browse="$build/bin/kmdev dnssd browse _ipp._tcp --domain bench.example.test --json"
resolved=$(client $browse | grep -o '"port":631' | wc -l)
[ "$resolved" = "$services" ] || {
  echo "wide_area.sh: kmdev resolved $resolved of $services services" >&2
  exit 1
}
client hyperfine --style basic --warmup 2 --runs "$runs" -N "$browse" "dig +short PTR _ipp._tcp.bench.example.test"
