#pragma once

#include <QException>
#include <QString>

#include <exception>

namespace platform {

/// An error with a domain, a numeric code and a text meant for the user.
/// Derives from QException so that it crosses a QFuture (and so a co_await) intact.
class Error : public QException {
public:
    Error(QString domain, int code, QString localizedDescription);

    const QString& domain() const noexcept { return domain_; }
    int code() const noexcept { return code_; }
    const QString& localizedDescription() const noexcept { return description_; }

    const char* what() const noexcept override { return what_.constData(); }
    Error* clone() const override { return new Error(*this); }
    void raise() const override { throw *this; }

private:
    QString domain_;
    int code_;
    QString description_;
    QByteArray what_;
};

/// The user-facing text of any exception: the localized description of our errors,
/// what() of anything else.
QString localizedDescription(const std::exception& error);
QString localizedDescription(const std::exception_ptr& error);

} // namespace platform
