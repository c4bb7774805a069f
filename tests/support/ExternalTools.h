#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace kormaq::test {

/// What an outside program answered.
struct ProcessResult {
    int exitCode = -1; ///< -1 when it crashed or did not finish in time
    QByteArray out;
    QByteArray err;
};

/// Runs a program to its end (at most a minute) and collects its output.
ProcessResult run(const QString& program, const QStringList& arguments);

/// The first stream of `type` ("video", "audio") in ffprobe's JSON "streams" array, or an empty object.
QJsonObject streamOfType(const QJsonArray& streams, const QString& type);

} // namespace kormaq::test
