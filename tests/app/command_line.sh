#!/usr/bin/env bash
# kmsearch's command line: help and version without a window, and one line and status 1 where no
# window can be opened. Usage: command_line.sh KMSEARCH VERSION
set -uo pipefail
kmsearch=${1:?usage: $0 KMSEARCH VERSION}
version=${2:?usage: $0 KMSEARCH VERSION}
# shellcheck source=tests/fixtures/checks.sh
. "$(dirname "$(realpath "$0")")/../fixtures/checks.sh"

# status | the line the output must hold | environment and arguments
cases=(
  "0|usage: kmsearch [--help] [--version] [QT OPTIONS]|$kmsearch --help"
  "0|usage: kmsearch [--help] [--version] [QT OPTIONS]|$kmsearch -h"
  "0|kmsearch $version|$kmsearch --version"
  "1|kmsearch: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); 'kmdev search' runs the same search in a terminal|$kmsearch"
  "1|kmsearch: cannot open a window: no platform plugin could connect to a display|DISPLAY=:65000 $kmsearch"
)
# Without any display, so that a program that tried to open its window would fail instead.
check_table "" "timeout 20 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM" "${cases[@]}"
finish
