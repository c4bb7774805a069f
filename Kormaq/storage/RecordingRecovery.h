#pragma once

#include <QCoroTask>
#include <QList>
#include <QUrl>

namespace kormaq {

/// Makes clips of the working files a run that ended without finishing its recording (a crash,
/// a kill, a power cut) left in the clips folder.
class RecordingRecovery {
public:
    /// Any thread but the main one; blocks. Each working file no running recording holds: its
    /// complete fragments indexed in place and the file named as a clip (its time from its
    /// name, else from its last change), or removed when it holds no picture. The clips made.
    static QList<QUrl> recoverBlocking(const QUrl& directory);
    /// Main thread, resumes there; the work runs on the background pool.
    static QCoro::Task<QList<QUrl>> recover(QUrl directory);
};

} // namespace kormaq
