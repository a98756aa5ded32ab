#!/usr/bin/env bash
# The installed programs work from their prefix, and a lone copy of kmdev with the library on its
# library path falls back to the built-in settings. Runs inside the snmp-net fixture's namespace.
# Usage: install_test.sh BUILD_DIR
set -uo pipefail

readonly build=$1
readonly agent=192.0.2.11 sys_name=1.3.6.1.2.1.1.5.0

# shellcheck source=tests/fixtures/checks.sh
. "$(dirname "$(realpath "$0")")/../fixtures/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

check() { # WHAT EXPECTED-STATUS EXPECTED-STDOUT -- command...
  local what=$1 status=$2 expected=$3 out rc
  shift 4
  out=$("$@" 2>"$work/stderr")
  rc=$?
  if [ "$rc" -ne "$status" ] || [ "$out" != "$expected" ]; then
    fail "$what: exit $rc (expected $status), stdout '$out' (expected '$expected'), stderr: $(cat "$work/stderr")"
  else
    pass "$what"
  fi
}

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; echo "FAIL: cmake --install"; exit 1; }

expected_name="$sys_name = node-a"
check "installed kmdev reaches the agent with the default community" 0 "$expected_name" \
  -- "$prefix/bin/kmdev" snmp get "$agent" "$sys_name:string"

# The installed program reads the prefix's resources: a community changed there is the one it sends.
settings=$prefix/share/kmsearch/Settings.plist
cp "$settings" "$work/Settings.plist"
sed -i 's|<string>tamarind</string>|<string>not-configured</string>|' "$settings"
check "installed kmdev takes the community from its prefix" 3 "" \
  -- "$prefix/bin/kmdev" snmp get "$agent" "$sys_name:string"
cp "$work/Settings.plist" "$settings"

mkdir "$work/lone"
libdir=$(dirname "$(find "$prefix" -name 'libkmdevice.so*' -print -quit)")
cp "$prefix/bin/kmdev" "$work/lone/"
check "a lone kmdev falls back to the built-in community" 0 "$expected_name" \
  -- env LD_LIBRARY_PATH="$libdir" "$work/lone/kmdev" snmp get "$agent" "$sys_name:string"

# The window: kmsearch finds its interface files under the prefix and keeps running (no display
# needed offscreen) until stopped.
if [ -x "$prefix/bin/kmsearch" ]; then
  QT_QPA_PLATFORM=offscreen timeout 5 "$prefix/bin/kmsearch" >"$work/kmsearch.out" 2>&1
  rc=$?
  if [ "$rc" -eq 124 ] && ! grep -q "cannot load" "$work/kmsearch.out"; then
    pass "installed kmsearch starts and shows its window"
  else
    fail "installed kmsearch exited $rc: $(cat "$work/kmsearch.out")"
  fi
fi

finish
