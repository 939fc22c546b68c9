#!/usr/bin/env bash
# check-install.sh BUILD: the desktop entry that `cmake --install` writes runs the program where
# that install put it, whatever the prefix: KWin serves its screenshot service only to the
# program whose own file is the first word of the entry's Exec. A staged install (DESTDIR, as
# the package build does) names the program where the package puts it.
set -euo pipefail
build=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
id=dev.dorvik.vantorel
tmp=$(mktemp -d /tmp/vantorel-install-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
exec_line() { sed -n 's/^Exec=//p' "$1"; }

echo "a whole install into a prefix, as scripts/run does"
cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" || { cat "$tmp/install.log" >&2; fail "the install failed"; }
entry=$tmp/prefix/share/applications/$id.desktop
[ -f "$entry" ] || fail "no desktop entry in $tmp/prefix/share/applications"
[ "$(exec_line "$entry")" = "$tmp/prefix/bin/vantorel" ] || fail "Exec runs '$(exec_line "$entry")', not $tmp/prefix/bin/vantorel"
[ -x "$tmp/prefix/bin/vantorel" ] || fail "the install has no bin/vantorel"
desktop-file-validate "$entry" || fail "the installed entry is not valid"
grep -qxF "$tmp/prefix/share/applications/$id.desktop" "$build/install_manifest.txt" \
  || fail "the install's manifest does not list the entry"

echo "the entry alone: a prefix with a space, a relative prefix, a staged package install"
# where the install runs | prefix | DESTDIR | the entry written | its Exec line
while IFS='|' read -r cwd prefix destdir written expected; do
  rm -rf "$tmp/out"
  mkdir -p "$tmp/out"
  (cd "$tmp/$cwd" && DESTDIR=$destdir cmake --install "$build" --component desktop-entry --prefix "$prefix" >"$tmp/install.log") \
    || { cat "$tmp/install.log" >&2; fail "the install into '$prefix' (DESTDIR '$destdir') failed"; }
  [ -f "$written" ] || fail "the install into '$prefix' (DESTDIR '$destdir') wrote no $written"
  [ "$(exec_line "$written")" = "$expected" ] || fail "prefix '$prefix': Exec is '$(exec_line "$written")', not '$expected'"
  desktop-file-validate "$written" || fail "prefix '$prefix': the entry is not valid"
  [ "$(find "$tmp/out" -type f | wc -l)" = 1 ] || fail "prefix '$prefix' wrote more than the entry: $(find "$tmp/out" -type f)"
done <<CASES
out|$tmp/out/my apps||$tmp/out/my apps/share/applications/$id.desktop|"$tmp/out/my apps/bin/vantorel"
out|relative||$tmp/out/relative/share/applications/$id.desktop|$tmp/out/relative/bin/vantorel
.|/usr|$tmp/out/stage|$tmp/out/stage/usr/share/applications/$id.desktop|/usr/bin/vantorel
CASES
echo "passed"
