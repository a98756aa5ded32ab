#!/usr/bin/env bash
# The Debian package holds what a user needs, with dependencies computed from its binaries, and its
# programs run from the unpacked tree. Usage: deb_test.sh PACKAGE.deb
set -uo pipefail
readonly deb=$1

# shellcheck source=tests/fixtures/checks.sh
. "$(dirname "$(realpath "$0")")/../fixtures/checks.sh"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libglib2.0-0 libplist3 libusb-1.0-0 libavahi-compat-libdnssd1 libqt6widgets6; do
  if grep -qE "(^|, )$library( |,|$)" <<<"$depends"; then pass "Depends names $library"; else
    fail "Depends lacks $library: $depends"; fi
done

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for file in ./usr/bin/kmsearch ./usr/bin/kmdev "./usr/lib/$multiarch/libkmdevice.so.0" \
    ./usr/share/kmsearch/Info.plist ./usr/share/kmsearch/ModelInfo.plist ./usr/share/kmsearch/Settings.plist \
    ./usr/share/kmsearch/ui/MainWindow.ui ./usr/share/kmsearch/translations/Localizable_de.qm \
    ./usr/share/applications/kmsearch.desktop ./usr/share/icons/hicolor/scalable/apps/kmsearch.svg \
    ./usr/share/metainfo/io.kelmot.kmsearch.metainfo.xml ./usr/lib/udev/rules.d/70-kmdevice-usb.rules \
    ./usr/share/doc/kmsearch/copyright; do
  if grep -qxF "$file" <<<"$contents"; then pass "the package holds $file"; else fail "the package lacks $file"; fi
done

dpkg-deb -x "$deb" "$root"
export LD_LIBRARY_PATH=$root/usr/lib/$multiarch
if "$root/usr/bin/kmdev" --help | grep -q "kmdev netif"; then pass "unpacked kmdev --help"; else
  fail "unpacked kmdev --help"; fi
if out=$("$root/usr/bin/kmdev" netif 2>&1); then pass "unpacked kmdev netif"; else
  fail "unpacked kmdev netif: $out"; fi

finish
