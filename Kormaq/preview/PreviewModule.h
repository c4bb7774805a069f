#pragma once

class QQmlEngine;

namespace kormaq {

/// The QML module Kormaq.Preview: the preview and trim view.
class PreviewModule {
public:
    PreviewModule() = delete;

    /// Makes `import Kormaq.Preview` (and the Kormaq.Views it draws with) work in `engine`: every
    /// engine that shows the preview calls it once before loading. Main thread.
    static void addTo(QQmlEngine& engine);
};

} // namespace kormaq
