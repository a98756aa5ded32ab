#!/usr/bin/env bash
# A library that a source loads at run time and that cannot be loaded: the search goes on, and the
# source's state names the library and the package that has it. Run in a network namespace of its
# own, so that the search's broadcasts stay inside it.
# Usage: kmdev_library_missing.sh KMDEV
set -uo pipefail
kmdev=${1:?usage: $0 KMDEV}
# shellcheck source=tests/fixtures/checks.sh
. "$(dirname "$(realpath "$0")")/../fixtures/checks.sh"

broken=$(mktemp -d)
trap 'rm -rf "$broken"' EXIT
# Found first through LD_LIBRARY_PATH, and no ELF file.
printf 'not a library\n' >"$broken/libusb-1.0.so.0"

out=$(LD_LIBRARY_PATH=$broken unshare -n "$kmdev" search --json --period 1 2>/dev/null)
status=$?
# 1: nothing found, and a source could not search.
if [ "$status" = 1 ]; then pass "the search ends, finding nothing"; else fail "exit status $status, not 1"; fi
if python3 -c '
import json, sys
usb = json.loads(sys.stdin.read())["sources"]["usb"]
assert usb["state"] == "unavailable", usb
problem = usb["problems"][0]
assert (problem["problem"], problem["subject"], problem["detail"]) == (
    "library-missing", "libusb-1.0.so.0", "libusb-1.0-0"), problem' <<<"$out"; then
  pass "the USB source names the library and its package"
else
  fail "USB source: $out"
fi
finish
