/*
 * Drives a CaptureCoordinator through choosing, recording, stopping, sleeping and failing, with
 * fakes in place of its collaborators. Harness wires it up and collects the errors, saved clips
 * and log lines it reports. Most of the behaviour sits in a table of transitions: each row runs
 * some events, lets pending work finish, then states the final state, selection, messages and
 * logs. Gates hold a start or a save half done, so that rows can put another event in between.
 * Separate tests cover missing callbacks, change signals, window measurements and a session that
 * cannot observe sleep.
 */
#include "Kormaq/capture/CaptureCoordinator.h"
#include "platform/desktop/SessionEvents.h"
#include "tests/support/CapturingLogSink.h"
#include "tests/support/FakeCollaborators.h"
#include "tests/support/FakeWindowChooser.h"
#include "tests/support/TestEnvironment.h"

#include <QCoroTask>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace kormaq;
using namespace kormaq::test;
using platform::LogLevel;

namespace {

const CapturedWindowInfo trailer{4711,
                                 QStringLiteral("Trailer"),
                                 QStringLiteral("Safari"),
                                 QStringLiteral("org.webkit.safari"),
                                 QRectF(10, 20, 640, 360),
                                 true};
const CapturedWindowInfo player{
    42,  QStringLiteral("Movie"), QStringLiteral("Player"), QStringLiteral("player"), QRectF(0, 0, 800, 600),
    true};

// Messages are compared as whole strings, so a change of wording in the coordinator has to be
// repeated here.
const QString permissionRequired = QStringLiteral("Screen recording permission is required.");
const QString selectFirst = QStringLiteral("Cannot record: Please select a video window first.");
const QString windowGone =
    QStringLiteral("Selected window was closed or is no longer available. Please select a window.");

/// The coordinator wired to fakes, with everything it reports collected.
struct Harness {
    // The service and the session events move into the coordinator, so their raw pointers are
    // taken first and stay valid only as long as it lives. The library's folder lies two levels
    // below the temporary one and is not created here, which lets a case see that recording makes
    // it.
    explicit Harness(bool permission = true, std::shared_ptr<FakeWindowChooser> chooser = nullptr)
        : library(QUrl::fromLocalFile(folder.filePath(QStringLiteral("clips/nested"))))
        , permissions(permission) {
        auto ownedService = std::make_unique<FakeCaptureService>();
        service = ownedService.get();
        auto ownedSessionEvents = std::make_unique<platform::SessionEvents>();
        sessionEvents = ownedSessionEvents.get();
        coordinator = std::make_unique<CaptureCoordinator>(
            CaptureCoordinator::Collaborators{std::move(ownedService),
                                              &library,
                                              &permissions,
                                              &shortcuts,
                                              std::move(ownedSessionEvents),
                                              {},
                                              std::move(chooser),
                                              {}});
        coordinator->onCaptureError = [this](const QString& message) { errors.append(message); };
        coordinator->onClipSaved = [this](const QUrl& url) { saved.push_back(url); };
    }

    // Waits for the start to end, so the next line of a case sees its outcome, whether it
    // succeeded or failed.
    void choose(const CapturedWindowInfo& window) {
        kormaq::test::await(coordinator->selectWindowAndStartCapture(window));
    }
    /// Begins a start that waits behind `startGate` until the case opens it.
    void beginChoosing(const CapturedWindowInfo& window) {
        // The task is stored and not awaited, which gives control back to the case while the start
        // is held. Several starts can wait behind the same gate.
        service->startGate = &startGate;
        pendingStarts.push_back(coordinator->selectWindowAndStartCapture(window));
    }
    // Returns without waiting for a save to end. A case that needs the save under way, or done,
    // settles first.
    void toggle() { coordinator->toggleRecording(); }
    /// Lets queued work and pending tasks run.
    void settle() { QTest::qWait(20); }
    bool logged(const char* category, LogLevel level, const QString& message) const {
        return log->contains(category, level, message.toStdString());
    }

    // Declared first, so it exists before the coordinator is built and outlasts it. Lines logged
    // during construction are therefore caught too.
    mutable CapturingLogSink::Capture log;
    // Must stay above library, whose initializer already asks this folder for a path.
    QTemporaryDir folder;
    FakeCaptureService* service = nullptr;
    platform::SessionEvents* sessionEvents = nullptr;
    FakeClipLibrary library;
    FakePermissionManager permissions;
    FakeShortcutManager shortcuts;
    // The service is given pointers to the gates, so they stand above coordinator: members are
    // destroyed in reverse order, and the service it owns goes first.
    Gate stopGate;
    Gate startGate;
    // Holds plain pointers to library, permissions and shortcuts, so these too have to be declared
    // before it.
    std::unique_ptr<CaptureCoordinator> coordinator;
    std::vector<QCoro::Task<>> pendingStarts;
    QStringList errors;
    std::vector<QUrl> saved;
};

struct LogLine {
    const char* category;
    LogLevel level;
    // Built after the events have run, because some messages contain a file name that is known
    // only then.
    std::function<QString(const Harness&)> message;
};

// For messages that are fixed in advance. The harness is ignored.
LogLine line(const char* category, LogLevel level, QString message) {
    return {category, level, [message](const Harness&) { return message; }};
}

// One row of the table. The defaults describe a quiet run with permission granted, no messages and
// no clips, so a row names only what differs. The rows use designated initializers, which must
// follow the order of these fields.
struct Transition {
    const char* name;
    bool permission = true;
    std::function<void(Harness&)> events;
    /// Expected state: kind, plus the window or reason where the case carries one.
    CaptureState::Kind kind;
    // Left empty, it means that the state must carry no window, not that the window goes
    // unchecked.
    std::optional<CapturedWindowInfo> stateWindow;
    // Compared only if the final state is CaptureUnavailable.
    QString reason;
    // Kept apart from stateWindow because the two can differ: after a failed start the state
    // carries no window, yet trailer is still selected.
    std::optional<CapturedWindowInfo> selectedWindow;
    // The full list in order. Left empty, the case fails on any reported error.
    QStringList messages;
    int savedClips = 0;
    // Lines that must be present. Further log lines do not fail the case.
    std::vector<LogLine> logs;
    std::function<void(const Harness&)> extra;
};

// GoogleTest finds this by name and shows the case's name on a failure, where it would otherwise
// dump the bytes of the struct.
void PrintTo(const Transition& t, std::ostream* os) {
    *os << t.name;
}

class CaptureCoordinatorTransitions : public ::testing::TestWithParam<Transition> {};

TEST_P(CaptureCoordinatorTransitions, EndsInStateWithExactMessagesAndLogLines) {
    const Transition& t = GetParam();
    Harness h(t.permission);
    // Stops here if there is no temporary folder, since the paths of the library and its clips are
    // built on it.
    ASSERT_TRUE(h.folder.isValid());
    if (t.events)
        t.events(h);
    // Saves, queued stops and released starts end in later turns of the event loop, so nothing is
    // checked before this.
    h.settle();

    const CaptureState& state = h.coordinator->state();
    EXPECT_EQ(state.kind(), t.kind) << state.name().toStdString();
    if (t.stateWindow) {
        // Ends the test before the next line would dereference null.
        ASSERT_NE(state.window(), nullptr);
        EXPECT_EQ(*state.window(), *t.stateWindow);
    } else {
        EXPECT_EQ(state.window(), nullptr);
    }
    if (const auto* unavailable = state.as<CaptureState::CaptureUnavailable>()) {
        EXPECT_EQ(unavailable->reason, t.reason);
    }
    EXPECT_EQ(h.coordinator->selectedWindow(), t.selectedWindow);
    EXPECT_EQ(h.errors, t.messages);
    EXPECT_EQ(static_cast<int>(h.saved.size()), t.savedClips);
    // A saved clip must reach both the library and the callback, in the same order.
    EXPECT_EQ(h.library.addedClips, h.saved);
    for (const auto& expected : t.logs) {
        const QString message = expected.message(h);
        EXPECT_TRUE(h.logged(expected.category, expected.level, message))
            << expected.category << ": " << message.toStdString();
    }
    if (t.extra)
        t.extra(h);
}

// value() gives an empty string for an index that is not there, so a case in which no recording
// began fails on the text and does not crash.
QString recordingName(const Harness& h, int index = 0) {
    return QFileInfo(h.service->recordingUrls.value(index)).fileName();
}

// Rows are independent, as each one gets a Harness of its own. Within a row the order of the
// events matters: a failure or a gate has to be set on the fake before the call it is meant to
// affect.
const Transition transitions[] = {
    {.name = "CreatedWithPermission", .kind = CaptureState::Kind::WaitingForWindowSelection},
    {.name = "CreatedWithoutPermission", .permission = false, .kind = CaptureState::Kind::NotConfigured},
    {.name = "ChosenWithoutPermission",
     .permission = false,
     .events = [](Harness& h) { h.choose(trailer); },
     .kind = CaptureState::Kind::NotConfigured,
     .messages = {permissionRequired},
     .extra = [](const Harness& h) { EXPECT_TRUE(h.service->startedWindows.empty()); }},
    {.name = "PermissionLostLeavesRunningCaptureAndSelection",
     .events =
         [](Harness& h) {
             // The second choice is refused before it touches the running capture. The state
             // becomes NotConfigured, but trailer stays selected, the service goes on capturing
             // and its count of starts stays at 1.
             h.choose(trailer);
             h.permissions.granted = false;
             h.choose(player);
         },
     .kind = CaptureState::Kind::NotConfigured,
     .selectedWindow = trailer,
     .messages = {permissionRequired},
     .extra =
         [](const Harness& h) {
             EXPECT_TRUE(h.service->isCapturing());
             EXPECT_EQ(h.service->startedWindows.size(), 1u);
         }},
    {.name = "ChosenAndStarted",
     .events = [](Harness& h) { h.choose(trailer); },
     .kind = CaptureState::Kind::Capturing,
     .stateWindow = trailer,
     .selectedWindow = trailer,
     .logs = {line("Capture", LogLevel::Info,
                   QStringLiteral("Capture started for window Safari \u2014 Trailer"))}},
    {.name = "ChosenAndStartFails",
     .events =
         [](Harness& h) {
             h.service->startCaptureFailure = QStringLiteral("The window is gone.");
             h.choose(trailer);
         },
     .kind = CaptureState::Kind::CaptureUnavailable,
     .reason = QStringLiteral("The window is gone."),
     .selectedWindow = trailer,
     .messages = {QStringLiteral("Failed to capture window: The window is gone.")},
     .logs = {line("Capture", LogLevel::Error,
                   QStringLiteral("Failed to start capture: The window is gone."))}},
    {.name = "RecordAfterFailedStart",
     .events =
         [](Harness& h) {
             // The toggle comes after a start that failed. trailer is still selected, but with no
             // capture running the answer is the same message as for no window at all, added after
             // the first one.
             h.service->startCaptureFailure = QStringLiteral("The window is gone.");
             h.choose(trailer);
             h.toggle();
         },
     .kind = CaptureState::Kind::CaptureUnavailable,
     .reason = QStringLiteral("The window is gone."),
     .selectedWindow = trailer,
     .messages = {QStringLiteral("Failed to capture window: The window is gone."), selectFirst}},
    {.name = "StopCaptureWhileRecordingDiscardsIt",
     .events =
         [](Harness& h) {
             // Stopping the capture is no way to save: the recording is thrown away, so no clip
             // and no error is reported.
             h.choose(trailer);
             h.toggle();
             h.coordinator->stopCapture();
         },
     .kind = CaptureState::Kind::WaitingForWindowSelection,
     .extra = [](const Harness& h) { EXPECT_EQ(h.service->discardedRecordings, 1); }},
    {.name = "RecordWithoutWindow",
     .events = [](Harness& h) { h.toggle(); },
     .kind = CaptureState::Kind::WaitingForWindowSelection,
     .messages = {selectFirst},
     .extra = [](const Harness& h) { EXPECT_TRUE(h.service->recordingUrls.isEmpty()); }},
    {.name = "RecordRefusedByService",
     .events =
         [](Harness& h) {
             h.choose(trailer);
             // Set after the window was chosen, so the capture itself runs. A refused recording
             // then leaves the state at Capturing, ready for another try.
             h.service->startRecordingFailure = QStringLiteral("The disk is full.");
             h.toggle();
         },
     .kind = CaptureState::Kind::Capturing,
     .stateWindow = trailer,
     .selectedWindow = trailer,
     .messages = {QStringLiteral("Failed to start recording: The disk is full.")},
     .logs = {line("Capture", LogLevel::Error,
                   QStringLiteral("Failed starting manual recording: The disk is full."))}},
    {.name = "RecordStarts",
     .events =
         [](Harness& h) {
             h.choose(trailer);
             h.toggle();
         },
     .kind = CaptureState::Kind::RecordingClip,
     .stateWindow = trailer,
     .selectedWindow = trailer,
     .logs = {{"Capture", LogLevel::Info,
               [](const Harness& h) {
                   return QStringLiteral("Started manual recording to ") + recordingName(h);
               }}},
     .extra =
         [](const Harness& h) {
             // The folder was made, the name follows the recording prefix and the clock.
             const QFileInfo file(h.service->recordingUrls.value(0));
             EXPECT_TRUE(file.dir().exists());
             // Compared with the folder the library reports, so the recording must land in the
             // place where clips are kept.
             EXPECT_EQ(file.dir().path(), h.library.effectiveOutputDirectory().toLocalFile());
             // The pattern takes a four-digit year and five two-digit groups for month, day, hour,
             // minute and second.
             EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^Kormaq-Recording-\d{4}(-\d\d){5}\.mp4$)"))
                             .match(file.fileName())
                             .hasMatch())
                 << file.fileName().toStdString();
             const auto* recording = h.coordinator->state().as<CaptureState::RecordingClip>();
             ASSERT_NE(recording, nullptr);
             // Five seconds of slack cover the settling time and a slow machine. The two clock
             // readings cannot be expected to be equal.
             EXPECT_LE(qAbs(recording->startTime.secsTo(QDateTime::currentDateTime())), 5);
         }},
    {.name = "RecordStopsAndSaves",
     .events =
         [](Harness& h) {
             // The first toggle starts a recording, the second stops and saves it. The capture
             // goes on, so the state falls back to Capturing with the same window.
             h.choose(trailer);
             h.toggle();
             h.toggle();
         },
     .kind = CaptureState::Kind::Capturing,
     .stateWindow = trailer,
     .selectedWindow = trailer,
     .savedClips = 1,
     .logs = {{"Capture", LogLevel::Info,
               [](const Harness& h) {
                   return QStringLiteral("Finished manual recording: ") + h.service->recordingUrls.value(0);
               }}},
     .extra =
         [](const Harness& h) { EXPECT_EQ(h.saved.at(0).toLocalFile(), h.service->recordingUrls.value(0)); }},
    {.name = "RecordStopFailsWithWindowSelected",
     .events =
         [](Harness& h) {
             h.choose(trailer);
             h.toggle();
             // Only the stop fails. The error is reported and no clip is saved, but the window
             // stays selected and the capture keeps running.
             h.service->stopRecordingFailure = QStringLiteral("The file could not be completed.");
             h.toggle();
         },
     .kind = CaptureState::Kind::Capturing,
     .stateWindow = trailer,
     .selectedWindow = trailer,
     .messages = {QStringLiteral("Failed saving recording: The file could not be completed.")},
     .logs = {line("Capture", LogLevel::Error,
                   QStringLiteral("Failed stopping manual recording: The file could not be completed."))}},
    {.name = "StreamStopsByItself",
     .events =
         [](Harness& h) {
             h.choose(trailer);
             h.toggle();
             // The fake ends the stream from its side during a recording. The user gets a general
             // message, and the service's own reason goes to the log only.
             h.service->simulateUnexpectedStop(QStringLiteral("The window was destroyed."));
         },
     .kind = CaptureState::Kind::WaitingForWindowSelection,
     .messages = {windowGone},
     .logs = {line("Capture", LogLevel::Default,
                   QStringLiteral("Capture stopped unexpectedly: The window was destroyed."))}},
    {.name = "SystemSleepStopsCaptureAndRecording",
     .events =
         [](Harness& h) {
             h.choose(trailer);
             h.toggle();
             // Emitting returns before anything has stopped, and the settle after the events gives
             // the stop its turn.
             emit h.sessionEvents->preparingForSleep();
             // The stop runs in a later turn of the main loop.
             EXPECT_TRUE(h.service->isCapturing());
         },
     .kind = CaptureState::Kind::WaitingForWindowSelection,
     .logs = {line("App", LogLevel::Info,
                   QStringLiteral("System will sleep. Stopping active capture safely."))},
     .extra =
         [](const Harness& h) {
             EXPECT_FALSE(h.service->isCapturing());
             EXPECT_EQ(h.service->discardedRecordings, 1);
         }},
    {.name = "SystemWakeRereadsPermission",
     .events =
         [](Harness& h) {
             h.choose(trailer);
             // The count of 1 belongs to the wake alone. A check made while choosing the window
             // would raise it and fail the case.
             emit h.sessionEvents->resumed();
         },
     .kind = CaptureState::Kind::Capturing,
     .stateWindow = trailer,
     .selectedWindow = trailer,
     .logs = {line("App", LogLevel::Info, QStringLiteral("System woke from sleep."))},
     .extra = [](const Harness& h) { EXPECT_EQ(h.permissions.checkCalls, 1); }},
    {.name = "DisplayChangeOnlyLogs",
     .events =
         [](Harness& h) {
             h.choose(trailer);
             // The expected single stopCapture call comes from the start of trailer, which stops
             // whatever ran before. A second one would mean that the display change had ended the
             // capture.
             emit h.sessionEvents->screensChanged();
         },
     .kind = CaptureState::Kind::Capturing,
     .stateWindow = trailer,
     .selectedWindow = trailer,
     .logs = {line("App", LogLevel::Info, QStringLiteral("Display configuration changed."))},
     .extra = [](const Harness& h) { EXPECT_EQ(h.service->stopCaptureCalls, 1); }},
    {.name = "StopCaptureDuringSaveStillSaves",
     .events =
         [](Harness& h) {
             // The gate holds the second toggle's save open. stopCapture() clears the selection
             // meanwhile, and once the gate opens the finished clip is still saved, without
             // bringing the state back to Capturing.
             h.service->stopGate = &h.stopGate;
             h.choose(trailer);
             h.toggle();
             h.toggle();
             h.settle();
             // Until the file is finished the state still says recording.
             EXPECT_EQ(h.coordinator->state().kind(), CaptureState::Kind::RecordingClip);
             h.coordinator->stopCapture();
             h.stopGate.open();
         },
     .kind = CaptureState::Kind::WaitingForWindowSelection,
     .savedClips = 1},
    {.name = "StopCaptureDuringSaveThenSaveFails",
     .events =
         [](Harness& h) {
             h.service->stopGate = &h.stopGate;
             // The same order of events as above, but the held save fails. The error is still
             // reported after the capture has gone, and the state stays at waiting.
             h.service->stopRecordingFailure = QStringLiteral("The file could not be completed.");
             h.choose(trailer);
             h.toggle();
             h.toggle();
             h.settle();
             h.coordinator->stopCapture();
             h.stopGate.open();
         },
     .kind = CaptureState::Kind::WaitingForWindowSelection,
     .messages = {QStringLiteral("Failed saving recording: The file could not be completed.")}},
    {.name = "NewRecordingDuringSaveKeepsRecordingState",
     .events =
         [](Harness& h) {
             h.service->stopGate = &h.stopGate;
             h.choose(trailer);
             h.toggle();
             h.toggle();
             h.settle();
             h.toggle(); // the service no longer reports the first recording: a second one starts
             // Releases the first save while the second recording runs. Its end adds one clip but
             // must not set the state back to Capturing, which would hide the second recording.
             h.stopGate.open();
         },
     .kind = CaptureState::Kind::RecordingClip,
     .stateWindow = trailer,
     .selectedWindow = trailer,
     .savedClips = 1,
     .extra =
         [](const Harness& h) {
             EXPECT_EQ(h.service->recordingUrls.size(), 2);
             EXPECT_TRUE(h.service->isRecordingManualClip());
         }},
    // A stop (the bus, the menu or a sleep) that comes while a start is under way wins.
    {.name = "StopDuringStartWins",
     .events =
         [](Harness& h) {
             // The start is held when the stop arrives. On resuming it has to notice that it is
             // outdated and take down the capture it has just made.
             h.beginChoosing(trailer);
             h.coordinator->stopCapture();
             h.startGate.open();
         },
     .kind = CaptureState::Kind::WaitingForWindowSelection,
     .extra =
         [](const Harness& h) {
             EXPECT_FALSE(h.service->isCapturing());
             EXPECT_EQ(h.service->stopCaptureCalls, 3); // the start's own, the stop, the tear-down
         }},
    {.name = "SleepDuringStartWins",
     .events =
         [](Harness& h) {
             h.beginChoosing(trailer);
             emit h.sessionEvents->preparingForSleep();
             // The stop on sleep is queued, so it needs a turn of the event loop before the gate
             // opens. Without this the start could end first and the case would no longer test a
             // stop during a start.
             h.settle();
             h.startGate.open();
         },
     .kind = CaptureState::Kind::WaitingForWindowSelection,
     .extra = [](const Harness& h) { EXPECT_FALSE(h.service->isCapturing()); }},
    {.name = "StartThatFailsAfterAStopIsNotReported",
     .events =
         [](Harness& h) {
             // The failure surfaces only after the gate opens, when the user has already given up
             // this window. It must change neither the state nor the list of messages.
             h.service->startCaptureFailure = QStringLiteral("The window is gone.");
             h.beginChoosing(trailer);
             h.coordinator->stopCapture();
             h.startGate.open();
         },
     .kind = CaptureState::Kind::WaitingForWindowSelection},
    {.name = "SecondChoiceDuringStartOwnsTheCapture",
     .events =
         [](Harness& h) {
             // One gate holds both starts, so opening it releases both. The first must not tear
             // down the capture or take the state, which belong to player by then.
             h.beginChoosing(trailer);
             h.beginChoosing(player);
             h.startGate.open();
         },
     .kind = CaptureState::Kind::Capturing,
     .stateWindow = player,
     .selectedWindow = player,
     .extra = [](const Harness& h) { EXPECT_TRUE(h.service->isCapturing()); }},
    {.name = "StopThenNewChoiceDuringStartLeavesTheNewOne",
     .events =
         [](Harness& h) {
             h.beginChoosing(trailer);
             h.coordinator->stopCapture();
             h.startGate.open();
             // Lets the outdated start clean up before the next choice, so that its tear-down
             // cannot hit the capture of player.
             h.settle();
             h.choose(player);
         },
     .kind = CaptureState::Kind::Capturing,
     .stateWindow = player,
     .selectedWindow = player,
     .extra = [](const Harness& h) { EXPECT_TRUE(h.service->isCapturing()); }},
    {.name = "ChoosingAnotherWindowDiscardsRecording",
     .events =
         [](Harness& h) {
             // A recording belongs to one window. Choosing another ends it without a clip and
             // without an error.
             h.choose(trailer);
             h.toggle();
             h.choose(player);
         },
     .kind = CaptureState::Kind::Capturing,
     .stateWindow = player,
     .selectedWindow = player,
     .extra = [](const Harness& h) { EXPECT_EQ(h.service->discardedRecordings, 1); }},
    {.name = "ShortcutTogglesLikeTheMenu",
     .events =
         [](Harness& h) {
             h.choose(trailer);
             // The delegate is set by the coordinator and not by the harness, so null would mean
             // that it never registered for the shortcut.
             ASSERT_NE(h.shortcuts.delegate(), nullptr);
             h.shortcuts.delegate()->shortcutManagerDidTriggerToggleRecording();
             h.shortcuts.delegate()->shortcutManagerDidTriggerToggleRecording();
         },
     .kind = CaptureState::Kind::Capturing,
     .stateWindow = trailer,
     .selectedWindow = trailer,
     .savedClips = 1},
};

// The row's name becomes the last part of the test name, so it has to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, CaptureCoordinatorTransitions, ::testing::ValuesIn(transitions),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(CaptureCoordinator, ReportsAreDroppedWithoutCallbacks) {
    Harness h;
    h.coordinator->onCaptureError = nullptr;
    h.coordinator->onClipSaved = nullptr;
    // With no window chosen yet this takes the error path, and the later pair of toggles takes the
    // save path. Each would call one of the empty callbacks if it were not checked first.
    h.toggle();
    h.choose(trailer);
    h.toggle();
    h.toggle();
    h.settle();
    EXPECT_EQ(h.coordinator->state().kind(), CaptureState::Kind::Capturing);
    // The library receives the clip even though nobody listens for it.
    EXPECT_EQ(h.library.addedClips.size(), 1u);
}

TEST(CaptureCoordinator, ObservablePropertiesNotifyOnChange) {
    Harness h;
    // The spies are attached after construction, so the change to the first state is not counted.
    QSignalSpy stateSpy(h.coordinator.get(), &CaptureCoordinator::stateChanged);
    QSignalSpy windowSpy(h.coordinator.get(), &CaptureCoordinator::selectedWindowChanged);
    h.choose(trailer);
    // A start that succeeds changes the state once, straight to Capturing, with no step in between
    // that observers would see.
    EXPECT_EQ(stateSpy.count(), 1);
    EXPECT_EQ(windowSpy.count(), 1);
    h.coordinator->stopCapture();
    EXPECT_EQ(stateSpy.count(), 2);
    EXPECT_EQ(windowSpy.count(), 2);
    h.coordinator->stopCapture(); // nothing changes, nothing is told
    EXPECT_EQ(stateSpy.count(), 2);
    EXPECT_EQ(windowSpy.count(), 2);

    // Reads the state through Qt's property system, as a QVariant, and not through the C++ getter.
    const QVariant state = h.coordinator->property("state");
    ASSERT_TRUE(state.canConvert<CaptureState>());
    EXPECT_EQ(state.value<CaptureState>().name(), QStringLiteral("waitingForWindowSelection"));
}

TEST(CaptureCoordinator, TheSelectedWindowTakesTheSizeTheDesktopMeasuresForItAndNothingElse) {
    auto chooser = std::make_shared<FakeWindowChooser>();
    Harness h(true, chooser);
    DesktopWindowChoice& choice = *h.coordinator->windowChoice();
    // The chosen window has no size yet, which leaves all sizes to the measurements that follow.
    chooser->answers = {FakeWindowChooser::chosen(7, QSize())};
    ASSERT_EQ(kormaq::test::await(choice.chooseWindow()), DesktopWindowChoice::Outcome::Chosen);

    // Measured while the capture starts: the state it ends in has the size already.
    h.beginChoosing(*choice.chosenWindow());
    h.settle();
    chooser->measure(7, QSize(1022, 700));
    h.startGate.open();
    // Opening the gate does not finish the start on the spot, so the test waits for the state to
    // change.
    ASSERT_TRUE(waitUntil([&] { return h.coordinator->state().is<CaptureState::Capturing>(); }));
    ASSERT_EQ(h.service->startedWindows.size(), 1u);
    // The service was handed the window before it was measured. Only the coordinator's copies take
    // the new size.
    EXPECT_TRUE(h.service->startedWindows.front().frame.isEmpty());
    ASSERT_TRUE(h.coordinator->selectedWindow());
    EXPECT_EQ(h.coordinator->selectedWindow()->frame, QRectF(0, 0, 1022, 700));
    EXPECT_EQ(h.coordinator->state().window()->frame, QRectF(0, 0, 1022, 700));

    // Resized while recording: still the same recording, since the same moment.
    h.toggle();
    ASSERT_TRUE(h.coordinator->state().is<CaptureState::RecordingClip>());
    const QDateTime started = h.coordinator->state().as<CaptureState::RecordingClip>()->startTime;
    // Attached only now, so the measurement made during the start is not in its count.
    QSignalSpy windowSpy(h.coordinator.get(), &CaptureCoordinator::selectedWindowChanged);
    chooser->measure(7, QSize(800, 600));
    EXPECT_EQ(windowSpy.count(), 1);
    EXPECT_EQ(h.coordinator->selectedWindow()->frame, QRectF(0, 0, 800, 600));
    ASSERT_TRUE(h.coordinator->state().is<CaptureState::RecordingClip>());
    EXPECT_EQ(h.coordinator->state().window()->frame, QRectF(0, 0, 800, 600));
    // The new size has to go into the existing recording state. Building a fresh one would move
    // the start time.
    EXPECT_EQ(h.coordinator->state().as<CaptureState::RecordingClip>()->startTime, started);

    // Another sound source chosen is no size: the capture's window stays as it started.
    const QString appName = h.coordinator->selectedWindow()->appName;
    choice.selectSoundSource(QStringLiteral("org.example.Other"));
    EXPECT_EQ(h.coordinator->selectedWindow()->appName, appName);
    // Still 1 from the resize: choosing a sound source must not announce a change of window.
    EXPECT_EQ(windowSpy.count(), 1);

    // Once the capture stopped, a late measurement selects nothing again.
    h.coordinator->stopCapture();
    chooser->measure(7, QSize(640, 480));
    EXPECT_FALSE(h.coordinator->selectedWindow());
    EXPECT_EQ(h.coordinator->state().name(), QStringLiteral("waitingForWindowSelection"));
}

// Claims that sleep cannot be observed, which is the case the next test needs.
class FakeSessionEventsWithoutSleep final : public platform::SessionEvents {
public:
    bool observesSleepAndWake() const override { return false; }
};

TEST(CaptureCoordinator, LogsOnceWhenSleepCannotBeObserved) {
    CapturingLogSink::Capture log;
    FakeClipLibrary library(QUrl::fromLocalFile(QDir::tempPath()));
    FakePermissionManager permissions(true);
    FakeShortcutManager shortcuts;
    // Names only the first five collaborators. The others keep their defaults, so there is no
    // window chooser here.
    CaptureCoordinator coordinator({std::make_unique<FakeCaptureService>(), &library, &permissions,
                                    &shortcuts, std::make_unique<FakeSessionEventsWithoutSleep>()});
    // Checked right after construction with no event loop turn, so the line must be logged by the
    // constructor itself. The missing sleep signal does not keep the coordinator from its normal
    // first state.
    EXPECT_EQ(log->messages("App", LogLevel::Default).size(), 1u);
    EXPECT_EQ(coordinator.state().kind(), CaptureState::Kind::WaitingForWindowSelection);
}

} // namespace
