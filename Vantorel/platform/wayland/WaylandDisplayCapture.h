#pragma once

#include <functional>
#include <map>
#include <vector>

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include "platform/DisplayCaptureBackend.h"
#include "platform/PlatformError.h"
#include "platform/wayland/OutputMatching.h"

// What the display captures of Wayland sessions share: the screens as Qt lists them (each
// with a display id made from its name, the same for the whole run), their frames, and the
// errors. Each desktop's backend adds how it reads the pixels.
class WaylandDisplayCapture : public DisplayCaptureBackend {
public:
    // Gives the interface text for a source text; the error descriptions go through it.
    using TextLookup = std::function<QString(const QString&)>;

    explicit WaylandDisplayCapture(TextLookup lookup);

    std::vector<CaptureScreen> screens() override;
    CaptureCore::Rect currentFrame(const CaptureScreen& screen) override;
    // The desktop's capture service refuses openly; it does not hand over blank screens.
    void checkCapturedImages(const std::vector<QImage>& images) override;

    // The display id of the screen or output called `name`: the same number for the same name
    // for as long as the process runs, never 0.
    static std::uint32_t displayIDFor(const QString& name);

    // `image` as an opaque premultiplied ARGB32 image of exactly `pixelSize` (scaled smoothly
    // when its size differs), or a null image when it cannot be made.
    static QImage toScreenImage(QImage image, QSize pixelSize);

    // Where a screen of Qt geometry `geometry` and device pixel ratio `ratio` lies in the
    // desktop's layout. An X client's layout is the X server's device pixels: Qt keeps a
    // screen's origin there and divides only its size by the screen's scale, so the size is
    // multiplied back. A native Wayland client's layout is Qt's own.
    static QRect layoutGeometry(const QRect& geometry, double ratio, bool xClient);

protected:
    // The screens' names and geometries in Qt coordinates and in the desktop's layout, in
    // screen order.
    struct QtScreen {
        QString name;
        QRect geometry;
        std::uint32_t displayID = 0;
        // Where it lies in the desktop's layout (layoutGeometry).
        QRect layoutGeometry;
    };
    static std::vector<QtScreen> qtScreens();
    // The screens that show one of the compositor's `outputs` (each with a name, its place in
    // the compositor's layout and its size in pixels), as displays at their pixel sizes;
    // `outputNames` is set to each such screen's output name.
    template <typename Output>
    static std::vector<ShareableDisplay> matchedDisplays(
        const std::vector<Output>& outputs, std::map<std::uint32_t, QString>& outputNames)
    {
        const std::vector<QtScreen> screens = qtScreens();
        std::vector<OutputMatching::Place> screenPlaces;
        for (const QtScreen& screen : screens)
            screenPlaces.push_back({screen.name, screen.geometry.topLeft()});
        std::vector<OutputMatching::Place> outputPlaces;
        for (const Output& output : outputs)
            outputPlaces.push_back({output.name, output.logicalRect.topLeft()});
        const auto matches = OutputMatching::match(screenPlaces, outputPlaces);

        outputNames.clear();
        std::vector<ShareableDisplay> displays;
        for (size_t i = 0; i < screens.size(); ++i) {
            if (!matches[i])
                continue;
            const Output& output = outputs[*matches[i]];
            outputNames[screens[i].displayID] = output.name;
            displays.push_back({screens[i].displayID, QRect(output.logicalRect.topLeft(), output.pixelSize)});
        }
        return displays;
    }

    PlatformError notPermittedError(std::shared_ptr<const PlatformError> underlying = nullptr) const;
    PlatformError failedError(std::shared_ptr<const PlatformError> underlying = nullptr) const;
    // An underlying error carrying the desktop's own words (not shown, kept for the logs and
    // the failure text's chain).
    static std::shared_ptr<const PlatformError> detail(const QString& domain, const QString& message);

private:
    TextLookup m_lookup;
};
