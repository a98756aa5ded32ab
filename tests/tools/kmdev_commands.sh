#!/usr/bin/env bash
# kmdev's command table: each verb is its own row with its own options, so an option of one verb
# is refused by another, and help and usage name the right row.
# Usage: kmdev_commands.sh KMDEV VERSION
set -uo pipefail
kmdev=${1:?usage: $0 KMDEV VERSION}
version=${2:?usage: $0 KMDEV VERSION}
# shellcheck source=tests/fixtures/checks.sh
. "$(dirname "$(realpath "$0")")/../fixtures/checks.sh"

# status | text the output must hold | arguments
cases=(
  "64|kmdev usb watch: unknown option --verbose|usb watch --verbose"
  "0|usage: kmdev usb list [--verbose] [--json]|usb list --verbose --help"
  "64|kmdev snmp find-node: unknown option --tries|snmp find-node --tries 2 node-b"
  "0|usage: kmdev snmp set [SNMP OPTIONS] [--tries N]|snmp set --tries 2 --help"
  "64|kmdev dnssd resolve-uri URI|dnssd"
  "64|kmdev dnssd: unknown action 'frobnicate'|dnssd frobnicate"
  "0|Browses TYPE|dnssd browse --help"
  "0|kmdev dnssd lookup NAME TYPE|dnssd --help"
  "64|kmdev netif: unknown option --verbose|netif --verbose"
  "64|unknown command 'frobnicate'|frobnicate"
  "64|must be a whole number|search --period 0"
  "0|kmdev snmp find-node [SNMP OPTIONS] NAME|--help"
  "64|kmdev probe: unknown option --period|probe --period 3 192.0.2.1"
  "64|must be a whole number from 1 to 60|probe --timeout 0 192.0.2.1"
  "0|Exits 0 when a supported model answered|probe --help"
  "0|kmdev $version|--version"
)
check_table kmdev "$kmdev" "${cases[@]}"
finish
