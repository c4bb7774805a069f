#pragma once

#include "Kormaq/core/CaptureServiceDelegate.h"
#include "Kormaq/core/CaptureServiceInterface.h"
#include "Kormaq/core/ClipLibraryInterface.h"
#include "Kormaq/core/GlobalShortcutManagerDelegate.h"
#include "Kormaq/core/PermissionInterface.h"
#include "Kormaq/core/ShortcutManagerInterface.h"
#include "Kormaq/core/WeakDelegate.h"
#include "platform/capture/SoundApplications.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

namespace kormaq {
class CaptureCoordinator;
}

namespace platform {
class SessionEvents;
}

namespace kormaq::test {

class FakeWindowChooser;

/// A door an asynchronous fake waits behind until the test opens it, so that a test
/// decides exactly when a pending operation completes.
class Gate : public QObject {
    Q_OBJECT
public:
    bool isOpen() const { return open_; }
    void open() {
        open_ = true;
        emit opened();
    }
    QCoro::Task<> wait();

signals:
    void opened();

private:
    bool open_ = false;
};

/// A capture service that records calls, fails on request and can hold its asynchronous
/// operations behind gates. Like the real one, it stops reporting a recording as soon as a
/// stop of it has begun.
class FakeCaptureService final : public CaptureServiceInterface {
public:
    void setDelegate(CaptureServiceDelegate* delegate) override { delegate_.set(delegate); }
    CaptureServiceDelegate* delegate() const { return delegate_.get(); }

    QCoro::Task<> startCapture(CapturedWindowInfo window) override;
    void stopCapture() override;
    bool isCapturing() const override { return capturing_; }
    bool isRecordingManualClip() const override { return recordingUrl_.has_value(); }
    void startManualRecording(const QUrl& url) override;
    QCoro::Task<QUrl> stopManualRecording() override;

    /// Tells the delegate the stream ended by itself, as the real service does after stopping.
    void simulateUnexpectedStop(const QString& reason);

    // What the test asks for.
    std::optional<QString> startCaptureFailure;
    std::optional<QString> startRecordingFailure;
    std::optional<QString> stopRecordingFailure;
    Gate* startGate = nullptr;
    Gate* stopGate = nullptr;

    // What happened.
    std::vector<CapturedWindowInfo> startedWindows;
    QStringList recordingUrls;
    int stopCaptureCalls = 0;
    int discardedRecordings = 0;
    int stopRecordingCalls = 0;

private:
    WeakDelegate<CaptureServiceDelegate> delegate_;
    bool capturing_ = false;
    std::optional<QUrl> recordingUrl_;
};

/// A clip library with a folder of the test's choice that remembers what it was given.
class FakeClipLibrary final : public ClipLibraryInterface {
public:
    explicit FakeClipLibrary(QUrl outputDirectory)
        : outputDirectory_(std::move(outputDirectory)) {}

    QUrl effectiveOutputDirectory() const override { return outputDirectory_; }
    QCoro::Task<> addClip(QUrl url) override;

    Gate* addGate = nullptr;
    std::vector<QUrl> addedClips;

private:
    QUrl outputDirectory_;
};

class FakePermissionManager final : public PermissionInterface {
public:
    explicit FakePermissionManager(bool granted)
        : granted(granted) {}

    bool hasScreenRecordingPermission() const override { return granted; }
    void checkPermissions() override { ++checkCalls; }

    bool granted;
    int checkCalls = 0;
};

class FakeShortcutManager final : public ShortcutManagerInterface {
public:
    void setDelegate(GlobalShortcutManagerDelegate* delegate) override { delegate_.set(delegate); }
    GlobalShortcutManagerDelegate* delegate() const { return delegate_.get(); }

private:
    WeakDelegate<GlobalShortcutManagerDelegate> delegate_;
};

/// A real coordinator over the fakes above, with a clip folder of its own, for tests of what
/// sits on top of the coordinator. Fixtures may inherit it to use the parts by name.
struct FakeCaptureStack {
    /// How the user names the window: from the desktop's window list (X11), or in the desktop's
    /// own chooser (Wayland), which gives the coordinator a windowChoice over `windowChooser`
    /// and `soundPrograms`.
    enum class WindowSource { List, Chooser };

    explicit FakeCaptureStack(bool permission = true, WindowSource source = WindowSource::List);
    ~FakeCaptureStack();

    QTemporaryDir folder;
    FakeClipLibrary library;
    FakePermissionManager permissions;
    FakeShortcutManager shortcuts;
    /// Owned by the coordinator.
    FakeCaptureService* captureService = nullptr;
    /// Owned by the coordinator: a test emits sleep, wake and display changes on it.
    platform::SessionEvents* sessionEvents = nullptr;
    /// With WindowSource::Chooser; null otherwise.
    std::shared_ptr<FakeWindowChooser> windowChooser;
    /// The programs playing sound, read each time the coordinator's windowChoice lists them.
    std::vector<platform::SoundApplication> soundPrograms;
    std::unique_ptr<CaptureCoordinator> coordinator;
};

} // namespace kormaq::test
