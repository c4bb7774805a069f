/*
 * Derives a window's stream settings from plain geometry and id lists, keeping no state and asking
 * the desktop nothing. The display from chooseDisplay() is passed to both chooseFilter() and
 * make(), so the filter and the crop origin refer to the same display. Without a display, the
 * filter is the single window and no crop is set.
 */
#include "Kormaq/capture/StreamConfiguration.h"

#include <algorithm>

namespace kormaq {

std::optional<CaptureDisplay>
StreamConfiguration::chooseDisplay(const QRectF& windowFrame, const std::vector<CaptureDisplay>& displays) {
    if (displays.empty())
        return std::nullopt;
    // List order decides, not overlap area: a window 10 points on the first display and 500 on the
    // second gets the first.
    const auto hit = std::find_if(displays.begin(), displays.end(),
                                  [&](const CaptureDisplay& d) { return d.frame.intersects(windowFrame); });
    return hit != displays.end() ? *hit : displays.front();
}

ContentFilterChoice StreamConfiguration::chooseFilter(const std::optional<CaptureDisplay>& display,
                                                      const QStringList& applicationIds,
                                                      const QString& applicationId) {
    if (display && applicationIds.contains(applicationId, Qt::CaseSensitive))
        return {ContentFilterChoice::Kind::ApplicationOnDisplay, display, applicationId};
    return {ContentFilterChoice::Kind::SingleWindow, display, QString()};
}

StreamConfiguration StreamConfiguration::make(const QRectF& liveWindowFrame,
                                              std::optional<double> mainScreenScale,
                                              const std::optional<CaptureDisplay>& display) {
    // The scale is narrowed to single precision first, as the size rule asks.
    const float scale = mainScreenScale ? static_cast<float>(*mainScreenScale) : 2.0f;
    StreamConfiguration config;
    // The cast truncates: 801 points at scale 1.5 is 1201.5 and gives 1201 pixels.
    config.width = std::max(2, static_cast<int>(liveWindowFrame.width() * static_cast<double>(scale)));
    config.height = std::max(2, static_cast<int>(liveWindowFrame.height() * static_cast<double>(scale)));
    if (display) {
        // A window at x 1500 on a display starting at 1440 gives 60; a negative offset becomes 0
        // while the size stays whole.
        config.sourceRect = QRectF(std::max(0.0, liveWindowFrame.x() - display->frame.x()),
                                   std::max(0.0, liveWindowFrame.y() - display->frame.y()),
                                   liveWindowFrame.width(), liveWindowFrame.height());
    }
    return config;
}

} // namespace kormaq
