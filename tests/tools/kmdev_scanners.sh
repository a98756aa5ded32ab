#!/usr/bin/env bash
# The scanners SANE lists, against SANE's own peers: its test backend, listed by scanimage side by
# side with kmdev scanners; its net backend asking a saned on loopback that never answers; a
# libsane that crashes and one that cannot be loaded. Each run in a network namespace of its own.
# Usage: kmdev_scanners.sh KMDEV CRASHING_SANE_DIR
set -uo pipefail
kmdev=${1:?usage: $0 KMDEV CRASHING_SANE_DIR}
crashing=${2:?usage: $0 KMDEV CRASHING_SANE_DIR}
# shellcheck source=tests/fixtures/checks.sh
. "$(dirname "$(realpath "$0")")/../fixtures/checks.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/test" "$work/net" "$work/broken"
echo test >"$work/test/dll.conf"
# Not the test backend's default of 2: the listing reads this directory.
echo "number_of_devices 3" >"$work/test/test.conf"
echo net >"$work/net/dll.conf"
printf 'connect_timeout = 30\n127.0.0.1\n' >"$work/net/net.conf"
printf 'not a library\n' >"$work/broken/libsane.so.1"

# The field of a source's first problem, or its state: json_field JSON PYTHON-EXPRESSION
json_field() { python3 -c "import json, sys; d = json.loads(sys.stdin.read()); print($2)" <<<"$1"; }

# scanimage and kmdev list the same devices, in SANE's words.
want=$(SANE_CONFIG_DIR=$work/test scanimage -L 2>/dev/null | sort)
out=$(SANE_CONFIG_DIR=$work/test unshare -n "$kmdev" scanners --json)
status=$?
got=$(json_field "$out" '"\n".join(sorted("device `%s'"'"' is a %s %s %s" % (s["device"], s["maker"], s["model"], s["type"]) for s in d["scanners"]))')
if [ "$(wc -l <<<"$want")" = 3 ] && [ "$got" = "$want" ]; then
  pass "kmdev scanners lists what scanimage -L lists"
else
  fail "kmdev scanners: $got; scanimage -L: $want"
fi
# 2: listed, none supported.
if [ "$status" = 2 ] && [ "$(json_field "$out" 'd["source"]["state"]')" = ok ]; then
  pass "the listing works, and no test device is supported"
else
  fail "exit status $status: $out"
fi

# The search's own source finds them, and the report holds its findings.
out=$(SANE_CONFIG_DIR=$work/test unshare -n "$kmdev" search --json --period 1 2>/dev/null)
if [ "$(json_field "$out" 'sorted(w["uri"] for x in d["devices"] for w in x["ways"] if w["type"] == "scanners")')" = \
  "['sane:test:0', 'sane:test:1', 'sane:test:2']" ] && [ "$(json_field "$out" 'd["sources"]["scanners"]["state"]')" = ok ]; then
  pass "kmdev search finds each device SANE lists"
else
  fail "kmdev search: $out"
fi
out=$(SANE_CONFIG_DIR=$work/test unshare -n "$kmdev" report --seconds 1 2>/dev/null)
if [ "$(json_field "$out" '[(f["way"], f["maker"]) for f in d["scanners"]["findings"]][0]')" = "('scanner', 'Noname')" ]; then
  pass "kmdev report holds the scanners' findings"
else
  fail "kmdev report: $out"
fi

# A saned that takes the connection and never answers: the listing is killed at its deadline and
# named; the search decides after its periods without waiting for it. With a scheduler that takes
# the connection and never answers too, Ctrl-C still ends the search at once.
cat >"$work/hang.sh" <<'HANG'
ip link set lo up
python3 -c '
import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 6566))
s.listen(8)
u = socket.socket(socket.AF_UNIX)
u.bind(sys.argv[1])
u.listen(8)
print("listening", flush=True)
held = []
while True:
    held.append(s.accept())
    held.append(u.accept())
' "$1/cups.sock" >"$1/listening" &
for _ in $(seq 50); do grep -q listening "$1/listening" 2>/dev/null && break; sleep 0.1; done
SANE_CONFIG_DIR=$1/net "$2" scanners --json >"$1/scanners.json" 2>/dev/null
echo $? >"$1/scanners.status"
SANE_CONFIG_DIR=$1/net "$2" search --json --period 1 >"$1/search.json" 2>/dev/null
# ThreadSanitizer would sleep a second before the exit (its atexit_sleep_ms): not the search's time.
TSAN_OPTIONS=${TSAN_OPTIONS:+$TSAN_OPTIONS:}atexit_sleep_ms=0 \
  SANE_CONFIG_DIR=$1/net CUPS_SERVER=$1/cups.sock "$2" search --json >/dev/null 2>&1 &
search=$!
sleep 0.5
start=$(date +%s%N)
kill -INT "$search"
wait "$search"
echo "$? $((($(date +%s%N) - start) / 1000000))" >"$1/interrupted"
kill %1
HANG
unshare -n bash "$work/hang.sh" "$work" "$kmdev"
out=$(cat "$work/scanners.json")
if [ "$(cat "$work/scanners.status")" = 1 ] &&
  [ "$(json_field "$out" '[(p["problem"], p["subject"], p["detail"]) for p in d["source"]["problems"]]')" = \
    "[('scanners-no-answer', 'net', '4')]" ] && [ "$(json_field "$out" 'd["source"]["state"]')" = no-answer ] &&
  grep -q "backend “net” did not finish within 4 seconds" <<<"$out"; then
  pass "a backend that hangs is named, and the listing ends at its deadline"
else
  fail "hanging backend: exit $(cat "$work/scanners.status"): $out"
fi
out=$(cat "$work/search.json")
# Decided before the listing's deadline: the source still searching, so without its problem.
if [ "$(json_field "$out" 'd["sources"]["scanners"]["state"]')" = ok ]; then
  pass "the search decides without waiting for the hanging listing"
else
  fail "search with a hanging backend: $out"
fi

# Both stalled peers' deadlines (the scheduler's 2 s, the listing's 4 s) are still to come: the
# search waited for neither.
read -r status elapsed <"$work/interrupted"
if [ "$status" = 130 ] && [ "$elapsed" -lt 1400 ]; then
  pass "Ctrl-C ends the search while the scheduler and a backend hang (${elapsed} ms)"
else
  fail "Ctrl-C with a hanging scheduler and backend: exit $status after $elapsed ms"
fi

# A libsane that crashes, and one that cannot be loaded: the source names each, kmdev goes on.
out=$(LD_LIBRARY_PATH=$crashing unshare -n "$kmdev" scanners --json 2>/dev/null)
status=$?
if [ "$status" = 1 ] &&
  [ "$(json_field "$out" '(d["source"]["state"], d["source"]["problems"][0]["problem"])')" = "('failed', 'scanners-failed')" ]; then
  pass "a crashing listing is a problem of the source"
else
  fail "crashing listing: exit $status: $out"
fi
out=$(LD_LIBRARY_PATH=$work/broken unshare -n "$kmdev" search --json --period 1 2>/dev/null)
if [ "$(json_field "$out" '(d["sources"]["scanners"]["state"], [(p["problem"], p["subject"], p["detail"]) for p in d["sources"]["scanners"]["problems"]])')" = \
  "('unavailable', [('library-missing', 'libsane.so.1', 'libsane1')])" ]; then
  pass "a libsane that cannot be loaded is named with its package"
else
  fail "missing libsane: $out"
fi
finish
