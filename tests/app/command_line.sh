#!/usr/bin/env bash
# kmsearch's command line: help and version without a window, and one line and status 1 where no
# window can be opened. Usage: command_line.sh KMSEARCH VERSION
set -uo pipefail
kmsearch=${1:?usage: $0 KMSEARCH VERSION}
version=${2:?usage: $0 KMSEARCH VERSION}
# shellcheck source=tests/fixtures/checks.sh
. "$(dirname "$(realpath "$0")")/../fixtures/checks.sh"

# Without any display, so that a program that tried to open its window would fail instead.
# status | the line the output must hold | environment | arguments
cases=(
  "0|usage: kmsearch [--help] [--version] [QT OPTIONS]||--help"
  "0|usage: kmsearch [--help] [--version] [QT OPTIONS]||-h"
  "0|kmsearch $version||--version"
  "1|kmsearch: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); 'kmdev search' runs the same search in a terminal||"
  "1|kmsearch: cannot open a window: |DISPLAY=:65000|"
)
for row in "${cases[@]}"; do
  IFS='|' read -r want text environment arguments <<<"$row"
  # shellcheck disable=SC2086 # the environment and the arguments are words
  out=$(timeout 20 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM $environment "$kmsearch" $arguments 2>&1)
  status=$?
  if [ "$status" = "$want" ] && grep -qF -- "$text" <<<"$out"; then
    pass "$environment kmsearch $arguments"
  else
    fail "$environment kmsearch $arguments: exit $status (expected $want), no '$text' in: $out"
  fi
done
finish
