#pragma once

#include <QCoroTask>
#include <QUrl>

namespace kormaq {

/// What the coordinator asks of the clip library. Main thread.
class ClipLibraryInterface {
public:
    virtual ~ClipLibraryInterface() = default;

    /// The folder for new recordings.
    virtual QUrl effectiveOutputDirectory() const = 0;
    /// Puts the file at the top of the saved clips; never fails.
    virtual QCoro::Task<> addClip(QUrl url) = 0;
};

} // namespace kormaq
