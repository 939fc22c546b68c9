#pragma once

#include <QImage>

// A screen-like picture for the benchmarks: a gradient backdrop with windows, title bars and
// lines of text, which compresses like a real desktop rather than like noise or a flat fill.
QImage desktopPicture(int width, int height);
