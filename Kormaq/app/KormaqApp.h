#pragma once

namespace kormaq {

/// The application's entry: one instance per session, in the tray, with its delegate.
class KormaqApp {
public:
    KormaqApp() = delete;

    /// Runs the application; returns its exit status.
    static int main(int argc, char* argv[]);
};

} // namespace kormaq
