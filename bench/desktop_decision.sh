#!/usr/bin/env bash
# How much the queue and scanner sources delay the search's decisions (decision_bench --sources
# desktop) with a scheduler of the bench's own holding N print queues and SANE configured with a
# net backend whose saned takes the connection and never answers: the listing hangs to its
# deadline. Runs in a network namespace of its own (unshare -n), where the saned stand-in listens
# on loopback. Needs cupsd, lpadmin, python3 and unshare.
# Usage: bench/desktop_decision.sh BUILD_DIR [ROUNDS] [QUEUES] [PERIOD_SECONDS]
set -euo pipefail
build=$(realpath -- "${1:?usage: desktop_decision.sh BUILD_DIR [ROUNDS] [QUEUES] [PERIOD_SECONDS]}")
rounds=${2:-3}
queues=${3:-50}
period=${4:-5}
here=$(dirname "$(realpath "$0")")
dir=$(mktemp -d)
trap '"$here/../tests/fixtures/cupsd.sh" stop "$dir/cups"; rm -rf "$dir"' EXIT
"$here/../tests/fixtures/cupsd.sh" start "$dir/cups"
export CUPS_SERVER=$dir/cups/cups.sock SANE_CONFIG_DIR=$dir/sane
for i in $(seq "$queues"); do
  lpadmin -p "bench$i" -E -v "socket://printer$i.invalid" 2>/dev/null
done
mkdir "$dir/sane"
echo net >"$dir/sane/dll.conf"
printf 'connect_timeout = 60\n127.0.0.1\n' >"$dir/sane/net.conf"
cat >"$dir/run.sh" <<'RUN'
ip link set lo up
python3 -c '
import socket
s = socket.socket()
s.bind(("127.0.0.1", 6566))
s.listen(8)
print("listening", flush=True)
held = []
while True:
    held.append(s.accept())
' >"$1/listening" &
for _ in $(seq 50); do grep -q listening "$1/listening" 2>/dev/null && break; sleep 0.1; done
"$2/bin/decision_bench" --sources desktop --rounds "$3" --period "$4"
status=$?
kill %1
exit $status
RUN
unshare -n bash "$dir/run.sh" "$dir" "$build" "$rounds" "$period"
