#!/usr/bin/env bash
# A build with the tests off refuses an include that breaks the layer rule. A copy of the source
# tree (links to its files) gains one file in capture-core, the bottom layer, that includes a
# platform header; configured with the tests and benchmarks off, building capture-core's own
# library fails, naming that include.
# Usage: build_refuses_breach.sh <source dir> <cmake> <generator>
set -euo pipefail
source_dir=$1 cmake=$2 generator=$3
work=$(mktemp -d /tmp/vantorel-layers-XXXXXX)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/source/tests/layers"
for entry in CMakeLists.txt cmake resources; do
  ln -s "$source_dir/$entry" "$work/source/$entry"
done
ln -s "$source_dir/tests/layers/check_layers.py" "$work/source/tests/layers/check_layers.py"
# Folders copied, files linked: the new file lands in the copy alone.
cp -as "$source_dir/Vantorel" "$work/source/Vantorel"
printf '#pragma once\n#include "platform/UserDefaults.h"\n' >"$work/source/Vantorel/capture-core/LayerBreach.h"

"$cmake" -S "$work/source" -B "$work/build" -G "$generator" -DVANTOREL_TESTS=OFF -DVANTOREL_BENCH=OFF \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; echo "FAIL: the copy did not configure"; exit 1; }
if "$cmake" --build "$work/build" --target vantorel_capture_core >"$work/build.log" 2>&1; then
  cat "$work/build.log"
  echo "FAIL: the build went through an upward include"
  exit 1
fi
cat "$work/build.log"
expected='Vantorel/capture-core/LayerBreach.h:2: includes "platform/UserDefaults.h" of layer platform'
grep -qF "$expected" "$work/build.log" || { echo "FAIL: the build failed without naming the include"; exit 1; }
echo "the build refused the upward include"
