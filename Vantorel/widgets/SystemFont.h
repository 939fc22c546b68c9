#pragma once

#include <QFont>

// The desktop's general font at `pointSize` points and `weight`.
QFont systemFont(double pointSize, QFont::Weight weight);
