/*
 * Runs outside programs synchronously for tests and picks streams out of ffprobe's JSON.
 */
#include "tests/support/ExternalTools.h"

#include <QProcess>

namespace kormaq::test {

ProcessResult run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    ProcessResult result;
    // A program that cannot start also ends here, with exitCode -1 and empty output; destroying
    // the QProcess kills one that is still running.
    if (!process.waitForFinished(60000))
        return result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QJsonObject streamOfType(const QJsonArray& streams, const QString& type) {
    for (const auto& s : streams)
        if (s.toObject().value(QStringLiteral("codec_type")).toString() == type)
            return s.toObject();
    return {};
}

} // namespace kormaq::test
