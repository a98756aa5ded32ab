#!/usr/bin/env bash
# The three Debian packages hold what Debian policy puts in each, with dependencies computed from
# their binaries; unpacked together, the programs run, the manual pages render, and a program
# builds against the development package's CMake package.
# Usage: deb_test.sh LIBRARY.deb DEVELOPMENT.deb APPLICATION.deb (as scripts/package prints them)
set -uo pipefail
readonly library=$1 development=$2 application=$3

# shellcheck source=tests/fixtures/checks.sh
. "$(dirname "$(realpath "$0")")/../fixtures/checks.sh"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
version=$(dpkg-deb -f "$application" Version)

field_names() { # DEB FIELD NAME...: the field lists each name
  local deb=$1 field=$2 value
  shift 2
  value=$(dpkg-deb -f "$deb" "$field")
  for name in "$@"; do
    if grep -qE "(^|, )$name( |,|$)" <<<"$value"; then pass "$(basename "$deb") $field names $name"; else
      fail "$(basename "$deb") $field lacks $name: $value"; fi
  done
}
holds() { # DEB FILE...: the package holds each file, and nothing of the other packages' share
  local deb=$1 contents
  shift
  contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
  for file in "$@"; do
    if grep -qxF "$file" <<<"$contents"; then pass "$(basename "$deb") holds $file"; else
      fail "$(basename "$deb") lacks $file"; fi
  done
}
lacks() { # DEB PATTERN: no file of the package matches
  if dpkg-deb -c "$1" | awk '{print $6}' | grep -qE "$2"; then fail "$(basename "$1") holds $2"; else
    pass "$(basename "$1") holds no $2"; fi
}

field_names "$library" Package libkmdevice0
field_names "$library" Depends libc6 libglib2.0-0 libplist3 libusb-1.0-0
field_names "$library" Recommends libsane1
holds "$library" "./usr/lib/$multiarch/libkmdevice.so.0" "./usr/lib/$multiarch/libkmdevice.so.$version" \
  "./usr/lib/$multiarch/kmdevice/kmdevice-exchange" ./usr/share/doc/libkmdevice0/copyright
lacks "$library" '\.h$|/bin/|libkmdevice\.so$'
if dpkg-deb --ctrl-tarfile "$library" | tar -xO ./triggers | grep -qx 'activate-noawait ldconfig' &&
  ! dpkg-deb --ctrl-tarfile "$library" | tar -t | grep -qE 'post(inst|rm)'; then
  pass "ldconfig runs through a trigger, from no maintainer script"
else fail "the library's control files: $(dpkg-deb --ctrl-tarfile "$library" | tar -t | tr '\n' ' ')"; fi
if dpkg-deb --ctrl-tarfile "$library" | tar -xO ./shlibs | grep -qx "libkmdevice 0 libkmdevice0 (= $version)"; then
  pass "shlibs names libkmdevice0"; else fail "shlibs: $(dpkg-deb --ctrl-tarfile "$library" | tar -xO ./shlibs)"; fi

field_names "$development" Package libkmdevice-dev
field_names "$development" Depends "libkmdevice0 \\(= $version\\)" libglib2.0-dev
holds "$development" "./usr/lib/$multiarch/libkmdevice.so" ./usr/include/kmdevice/platform/Value.h \
  "./usr/lib/$multiarch/cmake/kmdevice/kmdeviceConfig.cmake" ./usr/share/doc/libkmdevice-dev/copyright
lacks "$development" '/bin/|libkmdevice\.so\.'

field_names "$application" Package kmsearch
field_names "$application" Depends "libkmdevice0 \\(= $version\\)" libqt6widgets6
field_names "$application" Recommends avahi-daemon libnss-mdns qt6-translations-l10n qt6-wayland xdg-utils
icons=()
for size in 16 24 32 48 64 128 256; do icons+=("./usr/share/icons/hicolor/${size}x$size/apps/kmsearch.png"); done
holds "$application" ./usr/bin/kmsearch ./usr/bin/kmdev \
  ./usr/share/kmsearch/Info.plist ./usr/share/kmsearch/ModelInfo.plist ./usr/share/kmsearch/Settings.plist \
  ./usr/share/kmsearch/ui/MainWindow.ui ./usr/share/kmsearch/translations/Localizable_de.qm \
  ./usr/share/applications/kmsearch.desktop ./usr/share/icons/hicolor/scalable/apps/kmsearch.svg "${icons[@]}" \
  ./usr/share/metainfo/io.kelmot.kmsearch.metainfo.xml ./usr/lib/udev/rules.d/70-kmdevice-usb.rules \
  ./usr/share/man/man1/kmdev.1.gz ./usr/share/man/man1/kmsearch.1.gz ./usr/share/doc/kmsearch/copyright
lacks "$application" '\.h$|libkmdevice\.so'

# lintian's hardening tags are at the info level, the desktop file's categories at the hint level.
out=$(lintian --display-info --display-level '>=pedantic' "$library" "$development" "$application" 2>&1)
tags=$(grep -E ': (hardening-|desktop-entry-)' <<<"$out")
if [ -z "$tags" ]; then pass "lintian: no hardening or desktop entry tag"; else fail "lintian: $tags"; fi

for deb in "$library" "$development" "$application"; do dpkg-deb -x "$deb" "$root"; done
# Each binary as dpkg-buildflags' hardening builds it: relro with bindnow, position-independent and
# stack-protected. Whether a call could have been fortified and was not is lintian's to judge (above):
# a call whose buffer size the compiler cannot know stays the plain one.
for binary in "$root/usr/bin/kmsearch" "$root/usr/bin/kmdev" "$root/usr/lib/$multiarch/libkmdevice.so.$version" \
  "$root/usr/lib/$multiarch/kmdevice/kmdevice-exchange"; do
  name=${binary#"$root"}
  headers=$(readelf -lhd "$binary" 2>&1)
  symbols=$(readelf --dyn-syms -W "$binary" 2>&1)
  found=()
  grep -q GNU_RELRO <<<"$headers" && found+=(relro)
  grep -qE 'BIND_NOW|FLAGS_1.*NOW' <<<"$headers" && found+=(bindnow)
  grep -qE 'Type: +DYN' <<<"$headers" && found+=(pie)
  grep -q __stack_chk_fail <<<"$symbols" && found+=(stack-protector)
  if [ "${found[*]}" = "relro bindnow pie stack-protector" ]; then pass "$name is hardened"; else
    fail "$name has only: ${found[*]}"; fi
done
export LD_LIBRARY_PATH=$root/usr/lib/$multiarch
if "$root/usr/bin/kmdev" --help | grep -q "kmdev netif"; then pass "unpacked kmdev --help"; else
  fail "unpacked kmdev --help"; fi
if out=$("$root/usr/bin/kmdev" netif 2>&1); then pass "unpacked kmdev netif"; else
  fail "unpacked kmdev netif: $out"; fi
# Loopback only; whether something answers there or not, each way ran the exchange's program.
out=$("$root/usr/bin/kmdev" probe 127.0.0.1 --timeout 1 --json 2>&1)
if grep -q '"type":"escl"' <<<"$out" && ! grep -qE 'unavailable|unreadable' <<<"$out"; then
  pass "unpacked kmdev probe runs the library's exchange program"; else fail "unpacked kmdev probe: $out"; fi
for program in kmdev kmsearch; do
  if [ "$("$root/usr/bin/$program" --version)" = "$program $version" ]; then pass "unpacked $program --version"; else
    fail "unpacked $program --version: $("$root/usr/bin/$program" --version 2>&1)"; fi
done
for page in kmdev kmsearch; do
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >"$root/$page.txt")
  if [ -z "$out" ] && grep -q "^NAME" "$root/$page.txt" && grep -q "^EXIT STATUS" "$root/$page.txt"; then
    pass "man -l $page.1.gz renders"; else fail "man -l $page.1.gz: $out"; fi
done

# A program of the user's own, built against the unpacked development package.
mkdir -p "$root/consumer"
cat >"$root/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(consumer CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(kmdevice REQUIRED)
add_executable(consumer main.cpp)
target_link_libraries(consumer PRIVATE kmdevice::kmdevice)
CMAKE
cat >"$root/consumer/main.cpp" <<'CPP'
#include "platform/Utf8.h"
int main() { return km::isValidUtf8("ok") ? 0 : 1; }
CPP
if cmake -S "$root/consumer" -B "$root/consumer/build" -DCMAKE_PREFIX_PATH="$root/usr" >"$root/cmake.log" 2>&1 &&
  cmake --build "$root/consumer/build" >>"$root/cmake.log" 2>&1 && "$root/consumer/build/consumer"; then
  pass "a program builds against libkmdevice-dev and runs with libkmdevice0"
else fail "the program against libkmdevice-dev: $(tail -20 "$root/cmake.log")"; fi

finish
