#!/usr/bin/env bash
# check-package.sh CHECK: one check of the package scripts/package left in $VANTOREL_PACKAGE_DIR.
#   lintian        no errors (warnings are reported, not fatal)
#   desktop-entry  the desktop entry passes desktop-file-validate and starts the program
#   appstream      the AppStream data passes appstreamcli validate --no-net
#   dependencies   apt can satisfy every dependency (apt-get install --simulate)
#   contents       the package holds what an installed program has, Tesseract only in its module
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
deb=$(ls "$VANTOREL_PACKAGE_DIR"/vantorel_*.deb 2>/dev/null | grep -v dbgsym | head -n 1)
[ -n "$deb" ] || fail "no package in $VANTOREL_PACKAGE_DIR"
tree=$(mktemp -d /tmp/vantorel-deb-XXXXXX)
trap 'rm -rf "$tree"' EXIT
dpkg -x "$deb" "$tree"
id=dev.dorvik.vantorel

case $1 in
lintian)
  lintian --fail-on error --no-tag-display-limit "$deb"
  ;;
desktop-entry)
  entry=$tree/usr/share/applications/$id.desktop
  desktop-file-validate "$entry"
  exec_line=$(sed -n 's/^Exec=//p' "$entry")
  program=${exec_line%% *}
  # The entry names the installed program, found on the PATH the package installs into.
  [ "$program" = vantorel ] || [ "$program" = /usr/bin/vantorel ] || fail "Exec runs '$exec_line'"
  [ -x "$tree/usr/bin/vantorel" ] || fail "the package has no /usr/bin/vantorel"
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -f "$tree/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "the entry's icon '$icon' is not installed"
  ;;
appstream)
  appstreamcli validate --no-net --explain "$tree/usr/share/metainfo/$id.metainfo.xml"
  ;;
dependencies)
  apt-get install --simulate "$deb" >"$tree/apt.log" 2>&1 || { cat "$tree/apt.log" >&2; fail "the dependencies do not resolve"; }
  grep -q '^Inst vantorel \|^Conf vantorel \|vantorel is already the newest' "$tree/apt.log" \
    || { cat "$tree/apt.log" >&2; fail "apt would not install the package"; }
  ;;
contents)
  for f in usr/bin/vantorel usr/share/vantorel/Info.json usr/share/applications/$id.desktop \
    usr/share/metainfo/$id.metainfo.xml usr/share/icons/hicolor/scalable/apps/vantorel.svg \
    usr/share/man/man1/vantorel.1.gz; do
    [ -f "$tree/$f" ] || fail "the package has no /$f"
  done
  # What the launcher and the program load or start from libexec/vantorel/: the program's
  # module, the verification helper, and the text recognition helper, which alone links
  # Tesseract (the program does not). The launcher links no Qt: a hand-over loads none of it.
  program=$tree/usr/libexec/vantorel/vantorel-app.so
  [ -f "$program" ] || fail "the package has no /usr/libexec/vantorel/vantorel-app.so"
  ! readelf -d "$tree/usr/bin/vantorel" | grep -E 'NEEDED.*libQt' || fail "/usr/bin/vantorel links Qt"
  [ -x "$tree/usr/libexec/vantorel/vantorel-verification-helper" ] \
    || fail "the package has no /usr/libexec/vantorel/vantorel-verification-helper"
  ocr_helper=$tree/usr/libexec/vantorel/vantorel-ocr-helper
  [ -x "$ocr_helper" ] || fail "the package has no /usr/libexec/vantorel/vantorel-ocr-helper"
  readelf -d "$ocr_helper" | grep -q 'NEEDED.*libtesseract' || fail "the text recognition helper does not link Tesseract"
  ! readelf -d "$program" | grep -E 'NEEDED.*(libtesseract|liblept)' \
    || fail "the program's module links Tesseract itself"
  for size in 16 22 24 32 48 64 128 256 512; do
    png=$tree/usr/share/icons/hicolor/${size}x${size}/apps/vantorel.png
    [ -f "$png" ] || fail "no ${size} px icon"
    [ "$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print(*struct.unpack(">II", d[16:24]))' "$png")" = "$size $size" ] \
      || fail "the ${size} px icon is not ${size}x${size}"
  done
  # The installed information file is the one compiled in, and holds the build's addresses.
  python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert d["CFBundleIdentifier"]=="dev.dorvik.vantorel"; assert "VantorelHostedAIURL" in d' \
    "$tree/usr/share/vantorel/Info.json" || fail "the information file is not the program's"
  ;;
*) fail "unknown check $1" ;;
esac
echo "passed: $1"
