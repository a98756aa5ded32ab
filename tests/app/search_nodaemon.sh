#!/usr/bin/env bash
# The application's search where avahi-daemon is installed but not running: run through
# `avahi-net.sh exec nodaemon`, a system bus without the daemon. kmdev search must not claim "none
# found" (exit 2) but fail (exit 1) naming avahi-daemon; the window's sheet must say why; Ctrl-C
# during the search gives the shell's status for an interrupt.
# Usage: search_nodaemon.sh KMDEV APP_SEARCH_E2E
set -uo pipefail
kmdev=${1:?usage: $0 KMDEV APP_SEARCH_E2E}
app=${2:?usage: $0 KMDEV APP_SEARCH_E2E}
export QT_QPA_PLATFORM=offscreen
# shellcheck source=tests/fixtures/checks.sh
. "$(dirname "$(realpath "$0")")/../fixtures/checks.sh"

check() { # what command... : the command must succeed
  local what=$1 out
  shift
  if out=$("$@" 2>&1); then pass "$what"; else fail "$what: $out"; fi
}

out=$("$kmdev" search --period 1 2>&1)
status=$?
check "kmdev search exits 1, not 2 (got $status)" test "$status" = 1
check "kmdev search names avahi-daemon and how to start it" grep -q 'network: .*avahi-daemon is not running.*systemctl enable --now avahi-daemon' <<<"$out"

out=$("$kmdev" search --period 1 --json 2>/dev/null)
check "kmdev search --json: the network source's state is not ok" grep -q '"network":{"problems":\[{[^]]*"problem":"network-no-daemon"[^]]*\],"seen":\[\],"state":"no-daemon"}' <<<"$out"

out=$("$app" not-found 2>&1)
check "the sheet says the network could not be searched" grep -q '^sheet: The network could not be searched: avahi-daemon is not running' <<<"$out"

# Job control on, so that the background search does not start with SIGINT ignored.
set -m
"$kmdev" search --period 30 >/dev/null 2>&1 &
pid=$!
sleep 1  # lets the search start; a SIGINT before that ends it with 130 as well
kill -INT "$pid"
wait "$pid"
status=$?
set +m
check "Ctrl-C during kmdev search exits 130 (got $status)" test "$status" = 130

finish
