/*
 * Builds the two errors a failed clip export can end in, each pairing a case with a fixed or
 * composed text.
 */
#include "Kormaq/capture/ClipExporterError.h"

namespace kormaq {

// The case doubles as the base error's numeric code, 0 or 1, so renumbering the enum changes
// reported codes.
ClipExporterError::ClipExporterError(Case errorCase, const QString& description)
    : platform::Error(QString::fromLatin1(domain), static_cast<int>(errorCase), description)
    , case_(errorCase) {}

ClipExporterError ClipExporterError::writingFailed(const std::optional<platform::Error>& underlying) {
    return ClipExporterError(
        Case::writingFailed,
        QStringLiteral("Failed to export MP4 clip: ") +
            (underlying ? underlying->localizedDescription() : QStringLiteral("Unknown writer failure")));
}

ClipExporterError ClipExporterError::outputFileNotFound() {
    return ClipExporterError(
        Case::outputFileNotFound,
        QStringLiteral("Clip export reported success, but the output file could not be found."));
}

} // namespace kormaq
