#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kormaq::test {

/// A home of its own for the application under test, as a user's who has been through the
/// walkthrough: settings that say so, and clips going to ~/Videos.
class ApplicationHome {
public:
    /// Whether the folder could be made.
    bool isValid() const { return dir_.isValid(); }
    /// Writes the settings file and user-dirs.dirs, and makes ~/Videos.
    ::testing::AssertionResult prepare();

    QString path() const { return dir_.path(); }
    QString filePath(const QString& relative) const { return dir_.filePath(relative); }

    /// Points HOME and XDG_CONFIG_HOME of `environment` here.
    void applyTo(QProcessEnvironment& environment) const;

private:
    QTemporaryDir dir_;
};

} // namespace kormaq::test
