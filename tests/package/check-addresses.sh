#!/usr/bin/env bash
# check-addresses.sh SOURCE_DIR: every outside address is a build setting. The program's source
# names no host of the maker's (the information file carries them, from
# cmake/OutsideAddresses.cmake), and the README's packagers' table lists every such setting.
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
cd "$1"
# Logging categories ("com.vantorel.app.…") are names, not addresses.
found=$(grep -rnoE '[A-Za-z0-9.-]*vantorel\.app[^" )]*' Vantorel | grep -vE ':com\.vantorel\.app(\.[a-z]+)*$' || true)
[ -z "$found" ] || fail "addresses in the source: $found"
grep -rnE 'https?://[A-Za-z0-9.-]*vantorel' Vantorel && fail "an address of the maker's in the source"
settings=$(sed -n 's/^set(\(VANTOREL_[A-Z_]*\) .* CACHE .*/\1/p' cmake/OutsideAddresses.cmake)
[ -n "$settings" ] || fail "no settings in cmake/OutsideAddresses.cmake"
for setting in $settings; do
  grep -q "^| \`$setting\` |" README.md || fail "$setting is not in the README's packagers' table"
  grep -q "@${setting}[_A-Z]*@" resources/Info.json.in || fail "$setting is not written into the information file"
done
echo "passed"
