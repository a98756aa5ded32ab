#!/usr/bin/env bash
# Start-up of the application beside a minimal Qt Widgets window, both started the same way under
# one Xvfb server: wall time to the first shown window and peak resident memory, medians of N runs.
# Usage: bench/startup.sh BUILD_DIR [RUNS]
set -euo pipefail
build=${1:?usage: startup.sh BUILD_DIR [RUNS]}
runs=${2:-15}
export QT_QPA_PLATFORM=xcb

measure() {  # program -> "seconds kilobytes" per run; time(1)'s own clock counts in 10 ms steps
  local start end
  for _ in $(seq "$runs"); do
    start=$EPOCHREALTIME
    /usr/bin/time -f '%M' -o /tmp/km-startup-time "$1" > /dev/null
    end=$EPOCHREALTIME
    echo "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }') $(cat /tmp/km-startup-time)"
  done
}
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

report() {
  local app=$1 minimal=$2
  app_s=$(awk '{print $1}' <<< "$app" | median); app_kb=$(awk '{print $2}' <<< "$app" | median)
  min_s=$(awk '{print $1}' <<< "$minimal" | median); min_kb=$(awk '{print $2}' <<< "$minimal" | median)
  printf 'application: %s s, %s KiB peak\nminimal:     %s s, %s KiB peak\n' "$app_s" "$app_kb" "$min_s" "$min_kb"
  awk -v a="$app_s" -v m="$min_s" -v ak="$app_kb" -v mk="$min_kb" \
    'BEGIN { printf "ratio:       time %.2f, memory %.2f\n", a / m, ak / mk }'
}

# The application starts its search at once, SNMP broadcasts included: where possible it runs in a
# network namespace of its own with only loopback, so that no packet leaves for the local networks.
if [ -z "${KM_STARTUP_ISOLATED:-}" ] && unshare --net true 2>/dev/null; then
  exec env KM_STARTUP_ISOLATED=1 unshare --net -- "$0" "$@"
fi
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
measure "$build/bin/startup_minimal" > /dev/null  # warm the caches for both
app=$(measure "$build/bin/startup_app")
minimal=$(measure "$build/bin/startup_minimal")
report "$app" "$minimal"
