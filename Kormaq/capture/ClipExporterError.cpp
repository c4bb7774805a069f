#include "Kormaq/capture/ClipExporterError.h"

namespace kormaq {

ClipExporterError::ClipExporterError(Case errorCase, std::optional<QString> underlying,
                                     const QString& description)
    : platform::Error(QString::fromLatin1(domain), static_cast<int>(errorCase), description)
    , case_(errorCase)
    , underlying_(std::move(underlying)) {}

ClipExporterError ClipExporterError::writingFailed(const std::optional<platform::Error>& underlying) {
    std::optional<QString> text;
    if (underlying)
        text = underlying->localizedDescription();
    return ClipExporterError(Case::writingFailed, text,
                             QStringLiteral("Failed to export MP4 clip: ") +
                                 text.value_or(QStringLiteral("Unknown writer failure")));
}

ClipExporterError ClipExporterError::outputFileNotFound() {
    return ClipExporterError(
        Case::outputFileNotFound, std::nullopt,
        QStringLiteral("Clip export reported success, but the output file could not be found."));
}

} // namespace kormaq
