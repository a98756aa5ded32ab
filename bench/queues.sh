#!/usr/bin/env bash
# How long the queue source takes to list N print queues of a scheduler of the bench's own
# (tests/fixtures/cupsd.sh), with `kmdev queues` (load, connect, CUPS-Get-Printers, parse) against
# `lpstat -v` on the same scheduler. Needs cupsd, lpadmin and hyperfine.
# Usage: bench/queues.sh BUILD_DIR [RUNS] [QUEUES]
set -euo pipefail
build=$(realpath -- "${1:?usage: queues.sh BUILD_DIR [RUNS] [QUEUES]}")
runs=${2:-20}
queues=${3:-50}
here=$(dirname "$(realpath "$0")")
dir=$(mktemp -d)
trap '"$here/../tests/fixtures/cupsd.sh" stop "$dir"; rm -rf "$dir"' EXIT
"$here/../tests/fixtures/cupsd.sh" start "$dir"
export CUPS_SERVER=$dir/cups.sock
for i in $(seq "$queues"); do
  lpadmin -p "bench$i" -E -v "socket://printer$i.invalid" 2>/dev/null
done
[ "$("$build/bin/kmdev" queues --json | grep -o '"name":' | wc -l)" = "$queues" ] || {
  echo "queues.sh: kmdev queues does not list $queues queues" >&2
  exit 1
}
hyperfine --style basic --warmup 2 --runs "$runs" -N \
  "$build/bin/kmdev queues --json" "lpstat -v"
