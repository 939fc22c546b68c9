#!/usr/bin/env bash
# check-program-libraries.sh PROGRAM: fails when PROGRAM needs Tesseract or Leptonica at start.
# They belong to the text recognition helper, vantorel-ocr-helper, which the program starts.
set -euo pipefail
needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || { echo "FAIL: no libraries listed for $1" >&2; exit 1; }
if grep -E '^(libtesseract|liblept|libleptonica)' <<<"$needed"; then
  echo "FAIL: $1 links the libraries above; they belong to vantorel-ocr-helper" >&2
  exit 1
fi
echo "passed: $(wc -l <<<"$needed") libraries, none of them Tesseract's"
