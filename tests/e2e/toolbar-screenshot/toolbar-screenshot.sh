#!/bin/bash
# Shows the capture toolbar with the pen chosen on a private X server and checks the picture:
# the panel is on screen with both of its rows drawn.
#   toolbar-screenshot.sh [OUT.png]   (default: a temporary file)
# With an output path it also serves to refresh docs/capture-toolbar.png.
source "${E2E_LIB:-$(dirname "$0")/../e2e-lib.sh}"
e2e_setup
HELPER=${TOOLBAR_SCREENSHOT_BIN:-$VANTOREL_BINARY_DIR/tests/e2e/toolbar-screenshot/toolbar_screenshot}
[ -x "$HELPER" ] || fail "helper not built: $HELPER"
OUT=${1:-$E2E_HOME/toolbar.png}
start_xvfb 800x400x24

"$HELPER" "$OUT" pen >"$E2E_HOME/helper.log" 2>&1 || { cat "$E2E_HOME/helper.log" >&2; fail "helper failed"; }
[ -s "$OUT" ] || fail "no picture written"

# 464×72 panel with a 16-pixel margin.
size=$(identify -format '%wx%h' "$OUT")
[ "$size" = "496x104" ] || fail "unexpected picture size $size"
# The button row and the options row both differ from the desktop around them: compare the
# mean of each row's strip with the margin's.
mean() { convert "$OUT" -crop "$1" +repage -colorspace gray -format '%[fx:mean]' info:; }
margin=$(mean 496x12+0+0)
buttons=$(mean 440x20+30+26)
options=$(mean 340x20+30+60)
note "means: margin $margin, buttons $buttons, options $options"
awk -v m="$margin" -v b="$buttons" -v o="$options" 'BEGIN { d1 = m - b; d2 = m - o; if (d1 < 0) d1 = -d1; if (d2 < 0) d2 = -d2; exit !(d1 > 0.08 && d2 > 0.08) }' \
  || fail "the toolbar's rows do not stand out from the desktop"
echo "ok: $OUT"
