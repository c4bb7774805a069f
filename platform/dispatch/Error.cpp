/*
 * Builds errors that carry their user-facing text, and extracts such text from any exception,
 * unwrapping Qt's wrapper on the way.
 */
#include "platform/dispatch/Error.h"

#include <QUnhandledException>

namespace platform {

// The UTF-8 copy is stored because what() returns a pointer into it.
Error::Error(QString domain, int code, QString localizedDescription)
    : domain_(std::move(domain))
    , code_(code)
    , description_(std::move(localizedDescription))
    , what_(description_.toUtf8()) {}

QString localizedDescription(const std::exception& error) {
    if (const auto* ours = dynamic_cast<const Error*>(&error))
        return ours->localizedDescription();
    // QtConcurrent wraps exceptions not derived from QException; the inner one has the useful
    // text.
    if (const auto* unhandled = dynamic_cast<const QUnhandledException*>(&error)) {
        if (unhandled->exception())
            return localizedDescription(unhandled->exception());
    }
    return QString::fromUtf8(error.what());
}

// Rethrowing is how the type is recovered; the pointer must not be null.
QString localizedDescription(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return localizedDescription(e);
    } catch (...) {
        return QStringLiteral("An unknown error occurred.");
    }
}

} // namespace platform
