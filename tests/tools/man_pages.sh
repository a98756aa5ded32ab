#!/usr/bin/env bash
# The manual pages render without warnings and name every command, option and setting the programs
# have. Usage: man_pages.sh KMDEV KMSEARCH SOURCE_DIR
set -uo pipefail
kmdev=${1:?usage: $0 KMDEV KMSEARCH SOURCE_DIR}
kmsearch=${2:?usage: $0 KMDEV KMSEARCH SOURCE_DIR}
source_dir=${3:?usage: $0 KMDEV KMSEARCH SOURCE_DIR}
# shellcheck source=tests/fixtures/checks.sh
. "$(dirname "$(realpath "$0")")/../fixtures/checks.sh"

# Not hyphenated, so that names stay whole for grep.
render() { LC_ALL=C.UTF-8 MANWIDTH=200 MANROFFOPT=-rHY=0 man --warnings -l "$source_dir/resources/man/$1" 2>"$work/warnings"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for page in kmdev.1 kmsearch.1; do
  render "$page" >"$work/$page.txt"
  if [ -s "$work/$page.txt" ] && [ ! -s "$work/warnings" ]; then pass "$page renders"; else
    fail "$page: $(cat "$work/warnings")"; fi
done

# Each command as --help lists it ("  kmdev usb list [--verbose] [--json]"), and its options.
while read -r synopsis; do
  if grep -qF -- "$synopsis" "$work/kmdev.1.txt"; then pass "kmdev.1 has $synopsis"; else fail "kmdev.1 lacks $synopsis"; fi
done < <("$kmdev" --help | sed -n 's/^  \(kmdev .*\)$/\1/p')
for option in --help --version --json --timeout --retries --community-file --community; do
  if grep -qE -- "^ +(-[a-z], )?$option( |$)" "$work/kmdev.1.txt"; then pass "kmdev.1 describes $option"; else
    fail "kmdev.1 does not describe $option"; fi
done
for option in --help --version; do
  if "$kmsearch" --help | grep -qF -- "$option" && grep -qE -- "^ +-[a-z], $option" "$work/kmsearch.1.txt"; then
    pass "kmsearch.1 describes $option"; else fail "kmsearch.1 does not describe $option"; fi
done

# Every setting of the shipped Settings.plist, in both pages.
for key in $(sed -n 's|.*<key>\(.*\)</key>.*|\1|p' "$source_dir/resources/Settings.plist"); do
  for page in kmdev.1 kmsearch.1; do
    if grep -qw -- "$key" "$work/$page.txt"; then pass "$page names $key"; else fail "$page lacks $key"; fi
  done
done
finish
