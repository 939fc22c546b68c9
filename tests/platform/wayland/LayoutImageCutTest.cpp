#include <gtest/gtest.h>

#include "platform/wayland/WaylandDisplayCapture.h"
#include "platform/wayland/portal/LayoutImageCut.h"

namespace {

using Rects = std::vector<QRect>;

TEST(LayoutImageCut, CutsEachScreenAtThePicturesScale)
{
    struct Case {
        const char* name;
        Rects screens;
        QSize image;
        std::optional<Rects> expected;
    };
    const Case cases[] = {
        // GNOME's default mode: X coordinates are device pixels, the picture too.
        {"layout in pixels", {{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}}, {4480, 1440},
            Rects {{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}}},
        // A native client on a compositor that renders the picture at the largest scale (2).
        {"logical layout, picture at scale 2", {{0, 0, 1920, 1080}, {1920, 0, 1280, 720}}, {6400, 2160},
            Rects {{0, 0, 3840, 2160}, {3840, 0, 2560, 1440}}},
        {"primary on the right, negative origin", {{0, 0, 1920, 1080}, {-1280, 0, 1280, 1024}}, {3200, 1080},
            Rects {{1280, 0, 1920, 1080}, {0, 0, 1280, 1024}}},
        {"stacked", {{0, 0, 1920, 1080}, {0, 1080, 1920, 1080}}, {1920, 2160},
            Rects {{0, 0, 1920, 1080}, {0, 1080, 1920, 1080}}},
        {"fractional scale rounds to whole pixels", {{0, 0, 1000, 500}, {1000, 0, 333, 500}}, {1999, 750},
            Rects {{0, 0, 1500, 750}, {1500, 0, 499, 750}}},
        {"one screen only of two in the picture", {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}, {1920, 1080},
            std::nullopt},
        {"aspect off by more than rounding", {{0, 0, 1920, 1080}}, {1920, 1090}, std::nullopt},
        {"no screens", {}, {1920, 1080}, std::nullopt},
        {"empty picture", {{0, 0, 1920, 1080}}, {0, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LayoutImageCut::cut(c.screens, c.image), c.expected);
    }
}

// The portal's picture of an X client's desktop is in device pixels: a screen Qt scales by 2 is
// cut at its device size, from its origin.
TEST(LayoutImageCut, AnXClientsScreensAreCutByTheirDevicePixels)
{
    struct Case {
        const char* name;
        QRect geometry;
        double ratio;
        bool xClient;
        QRect expected;
    };
    const Case cases[] = {
        {"X client, scale 2", {1920, 0, 1280, 720}, 2, true, {1920, 0, 2560, 1440}},
        {"X client, scale 1", {0, 0, 1920, 1080}, 1, true, {0, 0, 1920, 1080}},
        {"X client, scale 1.5 rounds", {0, 0, 1281, 721}, 1.5, true, {0, 0, 1922, 1082}},
        {"native Wayland client keeps Qt's layout", {1920, 0, 1280, 720}, 2, false, {1920, 0, 1280, 720}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WaylandDisplayCapture::layoutGeometry(c.geometry, c.ratio, c.xClient), c.expected);
    }
    // GNOME's two monitors, the second at scale 2, as Qt gives them: each cut is its own monitor.
    const Rects screens {WaylandDisplayCapture::layoutGeometry({0, 0, 1920, 1080}, 1, true),
        WaylandDisplayCapture::layoutGeometry({1920, 0, 1280, 720}, 2, true)};
    EXPECT_EQ(LayoutImageCut::cut(screens, {4480, 1440}), (Rects {{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}}));
}

}  // namespace
