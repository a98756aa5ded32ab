#!/usr/bin/env bash
# The search where the client side's avahi-daemon misbehaves: stopped (SIGSTOP: it holds its name on
# the bus and answers nothing) and killed in the middle of a run. Nothing may wait for the daemon:
# kmdev search decides on time and names the network source, Ctrl-C and Quit end the programs at once,
# and a daemon that goes away mid-run leaves valid output and no crash. Run from outside the
# namespaces, alone (it stops the fixture's daemon).
# Usage: search_faults.sh AVAHI_NET_SH KMDEV APP_SEARCH_E2E JSON_CHECK
set -uo pipefail
net=${1:?usage: $0 AVAHI_NET_SH KMDEV APP_SEARCH_E2E JSON_CHECK}
kmdev=${2:?}
app=${3:?}
json_check=${4:?}
export QT_QPA_PLATFORM=offscreen
# shellcheck source=tests/fixtures/checks.sh
. "$(dirname "$(realpath "$0")")/../fixtures/checks.sh"

pidfile=$KM_FIXTURE_DIR/client/run/avahi-daemon/pid
out=$(mktemp)
cleanup() {
  [ -s "$pidfile" ] && kill -CONT "$(cat "$pidfile")" 2>/dev/null
  "$net" start-daemon client >/dev/null 2>&1
  rm -f "$out"
}
trap cleanup EXIT

now() { date +%s%N; }
elapsed_ms() { echo $((($(now) - $1) / 1000000)); }
in_client() { "$net" exec client "$@"; }

# Runs a command in the client namespace in the background, sends it SIGINT after a second, and
# prints its status and how long it took to go after the signal.
interrupt_after_1s() {
  set -m
  in_client "$@" >/dev/null 2>&1 &
  local pid=$! start status
  sleep 1
  start=$(now)
  kill -INT -- -"$pid" 2>/dev/null || kill -INT "$pid"
  wait "$pid"
  status=$?
  set +m
  echo "$status $(elapsed_ms "$start")"
}

# --- a daemon that does not answer
kill -STOP "$(cat "$pidfile")"

start=$(now)
in_client "$kmdev" search --period 2 --json >"$out" 2>/dev/null
status=$?
ms=$(elapsed_ms "$start")
if [ "$status" = 1 ]; then pass "kmdev search exits 1"; else fail "kmdev search exited $status"; fi
if ((ms < 8000)); then pass "kmdev search decides on time (${ms} ms)"; else fail "kmdev search took ${ms} ms"; fi
if grep -q '"network":{"problems":\[{[^]]*"problem":"network-no-answer"[^]]*\],"seen":\[\],"state":"no-answer"}' "$out"; then
  pass "the network source is named as not answering"
else
  fail "no network state no-answer in: $(cat "$out")"
fi

read -r status ms < <(interrupt_after_1s "$kmdev" search --period 30)
if [ "$status" = 130 ] && ((ms < 2000)); then pass "Ctrl-C ends kmdev search with 130 (${ms} ms)"
else fail "Ctrl-C: status $status after ${ms} ms"; fi

if in_client "$app" not-found >"$out" 2>&1 && grep -q '^sheet: The network could not be searched: avahi-daemon does not answer' "$out"; then
  pass "the window decides and its sheet names the network source"
else
  fail "the window: $(cat "$out")"
fi

# Quit is chosen 1 s in; the process must be gone soon after.
start=$(now)
in_client "$app" quit >"$out" 2>&1
status=$?
ms=$(elapsed_ms "$start")
if [ "$status" = 0 ] && ((ms < 3500)); then pass "Quit ends the application (${ms} ms in all)"
else fail "Quit: status $status after ${ms} ms: $(cat "$out")"; fi

kill -CONT "$(cat "$pidfile")"

# --- a daemon killed in the middle of a run, then started again
killed_midway() { # what command...: runs it, kills the daemon 2 s in, restarts it 1 s later
  local what=$1 status
  shift
  in_client "$@" >"$out" 2>/dev/null &
  local pid=$!
  sleep 2
  kill -KILL "$(cat "$pidfile")"
  sleep 1
  "$net" start-daemon client >/dev/null 2>&1 || fail "$what: the daemon did not start again"
  wait "$pid"
  status=$?
  if ((status < 128)); then pass "$what: ends by itself (status $status)"; else fail "$what: died with status $status"; fi
}
killed_midway "kmdev report" "$kmdev" report --seconds 5
if "$json_check" <"$out" >/dev/null && ! grep -q '"name":""' "$out"; then pass "kmdev report: valid JSON, every service named"
else fail "kmdev report: $(head -c 2000 "$out")"; fi
killed_midway "kmdev search" "$kmdev" search --period 3 --json
if "$json_check" <"$out" >/dev/null; then pass "kmdev search: valid JSON"; else fail "kmdev search: $(cat "$out")"; fi
killed_midway "kmdev network-search" "$kmdev" network-search --type _ipp._tcp --seconds 5 --json
if "$json_check" <"$out" >/dev/null; then pass "kmdev network-search: valid JSON"; else fail "kmdev network-search: $(cat "$out")"; fi

finish
