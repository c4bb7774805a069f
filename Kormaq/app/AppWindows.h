#pragma once

#include <QUrl>

namespace kormaq {

/// The application's windows as the menu, the panel and the views open them.
/// Implemented by the application delegate. Main thread.
class AppWindows {
public:
    virtual ~AppWindows() = default;

    virtual void presentOnboarding() = 0;
    virtual void presentWindowPicker() = 0;
    virtual void presentClipPreview(const QUrl& url) = 0;
    virtual void presentSettings() = 0;
};

} // namespace kormaq
