#pragma once

#include "platform/media/MediaTime.h"

#include <QRectF>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace kormaq {

/// A display as the shareable content lists it (points, global desktop coordinates).
struct CaptureDisplay {
    std::uint32_t displayID = 0;
    QRectF frame;
    friend bool operator==(const CaptureDisplay&, const CaptureDisplay&) = default;
};

/// Which content the stream covers: the whole application on a display (its sound from every
/// process of the application), or the one window (its own process tree only).
struct ContentFilterChoice {
    enum class Kind { ApplicationOnDisplay, SingleWindow };
    Kind kind = Kind::SingleWindow;
    std::optional<CaptureDisplay> display;
    /// The matching application's bundle identifier for ApplicationOnDisplay.
    QString applicationId;
};

/// The fixed settings of a window's capture stream.
struct StreamConfiguration {
    static constexpr std::uint32_t pixelFormatBGRA = 0x42475241; // 'BGRA'

    int width = 2;
    int height = 2;
    std::uint32_t pixelFormat = pixelFormatBGRA;
    bool capturesAudio = true;
    int sampleRate = 48000;
    int channelCount = 2;
    bool excludesCurrentProcessAudio = true;
    bool ignoreShadowsSingleWindow = true;
    bool ignoreShadowsDisplay = true;
    bool showsCursor = true;
    platform::MediaTime minimumFrameInterval = platform::MediaTime::make(1, 60);
    /// Points, relative to the chosen display; only when a display was chosen.
    std::optional<QRectF> sourceRect;

    /// The first display the window overlaps, else the first display, else none.
    static std::optional<CaptureDisplay> chooseDisplay(const QRectF& windowFrame,
                                                       const std::vector<CaptureDisplay>& displays);
    /// The application-on-display filter when a display was chosen and an application with
    /// exactly the window's bundle identifier is shareable; the single-window filter otherwise.
    static ContentFilterChoice chooseFilter(const std::optional<CaptureDisplay>& display,
                                            const QStringList& applicationIds, const QString& applicationId);
    /// Size from the main screen's scale (2 without a main screen), at least 2 by 2 pixels.
    static StreamConfiguration make(const QRectF& liveWindowFrame, std::optional<double> mainScreenScale,
                                    const std::optional<CaptureDisplay>& display);
};

} // namespace kormaq
