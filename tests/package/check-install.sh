#!/usr/bin/env bash
# check-install.sh BUILD: the desktop entry that `cmake --install` writes runs the program where
# that install puts it, whatever the prefix: KWin serves its screenshot service only to the
# program whose own file is the first word of the entry's Exec. A staged install (DESTDIR, as
# the package build does) names the program where the package puts it.
set -euo pipefail
build=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
id=dev.dorvik.vantorel
tmp=$(mktemp -d /tmp/vantorel-install-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
exec_line() { sed -n 's/^Exec=//p' "$1"; }

# The entry alone (its own component): a whole install copies every program, and the end-to-end
# test e2e_launch_prefix runs one.
echo "a prefix, a prefix with a space, a relative prefix, a staged package install"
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
  grep -qxF "${written#"$destdir"}" "$build/install_manifest_desktop-entry.txt" \
    || fail "prefix '$prefix': the install's manifest does not list the entry"
done <<CASES
out|$tmp/out/prefix||$tmp/out/prefix/share/applications/$id.desktop|$tmp/out/prefix/bin/vantorel
out|$tmp/out/my apps||$tmp/out/my apps/share/applications/$id.desktop|"$tmp/out/my apps/bin/vantorel"
out|relative||$tmp/out/relative/share/applications/$id.desktop|$tmp/out/relative/bin/vantorel
.|/usr|$tmp/out/stage|$tmp/out/stage/usr/share/applications/$id.desktop|/usr/bin/vantorel
CASES
echo "passed"
