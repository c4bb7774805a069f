#pragma once

#include "platform/dispatch/Error.h"

#include <QString>

#include <optional>

namespace kormaq {

/// The error of a recording whose file could not be completed.
class ClipExporterError : public platform::Error {
public:
    enum class Case { writingFailed = 0, outputFileNotFound = 1 };

    static constexpr const char* domain = "Kormaq.ClipExporterError";

    /// "Failed to export MP4 clip: " and the underlying error's text, or "Unknown writer failure".
    static ClipExporterError writingFailed(const std::optional<platform::Error>& underlying = std::nullopt);
    /// "Clip export reported success, but the output file could not be found."
    static ClipExporterError outputFileNotFound();

    Case errorCase() const noexcept { return case_; }

    ClipExporterError* clone() const override { return new ClipExporterError(*this); }
    void raise() const override { throw *this; }

private:
    ClipExporterError(Case errorCase, const QString& description);

    Case case_;
};

} // namespace kormaq
