#pragma once

class QQmlEngine;

namespace kormaq {

/// The QML module Kormaq.Views (the brand views, and the windows' views as they come).
class ViewsModule {
public:
    ViewsModule() = delete;

    /// Makes `import Kormaq.Views` work in `engine`: every engine that shows our views calls it
    /// once before loading. Main thread.
    static void addTo(QQmlEngine& engine);

    /// The import path of the module's resources.
    static const char* importPath();
};

} // namespace kormaq
