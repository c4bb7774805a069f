// The settings window's behaviour against the real library and managers over fake desktops.
#include "Kormaq/views/SettingsViewModel.h"
#include "tests/support/ViewCollaborators.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace kormaq;
using namespace kormaq::test;
using Status = SettingsViewModel::ShortcutStatus;

namespace {

/// Answers when the test says so, as the dialog does once the user has clicked.
class FakeFolderChooser final : public FolderChooser {
public:
    // Holds one request with its callback, so a test can look at what was asked and call the
    // answer later, or not at all.
    struct Question {
        QWindow* parent;
        QUrl startFolder;
        Answer answer;
    };
    explicit FakeFolderChooser(std::vector<Question>& questions)
        : questions_(questions) {}
    // Returns without calling the answer, which leaves the model in its choosing state until the
    // test answers.
    void chooseFolder(QWindow* parent, const QUrl& startFolder, Answer answer) override {
        questions_.push_back({parent, startFolder, std::move(answer)});
    }

private:
    // A reference to the test's own list, because the model takes ownership of the chooser. The
    // questions can then be read, and outlive the model if the list does.
    std::vector<Question>& questions_;
};

// Wires a model to real managers over fakes and records what would otherwise open a dialog or a
// file manager. Tests read the recordings from questions and opened.
struct SettingsHarness {
    explicit SettingsHarness(bool permission = false, std::deque<int> bindStatuses = {})
        : collaborators(permission, std::move(bindStatuses)) {
        model.setLibrary(collaborators.library.get());
        model.setPermissionManager(collaborators.permissions.get());
        model.setShortcutManager(collaborators.shortcuts.get());
        model.setFolderChooser(std::make_unique<FakeFolderChooser>(questions));
        // Reports success without opening anything, so only the address handed over is checked.
        model.setFolderOpener([this](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
    }

    // Members are destroyed in reverse order, so the model goes first, while the managers and the
    // two lists that its chooser and opener write to still exist.
    ViewCollaborators collaborators;
    std::vector<FakeFolderChooser::Question> questions;
    std::vector<QUrl> opened;
    SettingsViewModel model;
};

} // namespace

TEST(SettingsShortcutLine, MessageWinsOverTheFlag) {
    const QString failure = QStringLiteral("Failed to register Alt+Super+C (Status: 10)");
    struct Case {
        bool registered;
        std::optional<QString> message;
        Status status;
        QString text;
        QString symbol;
    };
    // The last case decides the order of the checks: registered is true, yet the message makes the
    // line Failed. The flag counts only when there is no message, where it picks between Active
    // and Hidden.
    const Case cases[] = {
        {false, std::nullopt, Status::Hidden, {}, {}},
        {true, std::nullopt, Status::Active, QStringLiteral("Shortcut active and listening system-wide"),
         QStringLiteral("checkmark.circle.fill")},
        {false, failure, Status::Failed, failure, QStringLiteral("exclamationmark.triangle.fill")},
        {true, failure, Status::Failed, failure, QStringLiteral("exclamationmark.triangle.fill")},
    };
    for (const auto& c : cases) {
        const auto line = SettingsViewModel::shortcutLine(c.registered, c.message);
        EXPECT_EQ(line.status, c.status) << c.registered << qPrintable(c.message.value_or("-"));
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.symbol, c.symbol);
    }
}

TEST(SettingsViewModel, ShortcutLineFollowsTheManager) {
    // The single queued status, 10, makes the first registration fail and turns up in the text.
    // None is left for registerAll() below, which therefore succeeds.
    SettingsHarness h(true, {10});
    EXPECT_EQ(h.model.shortcutStatus(), Status::Failed);
    EXPECT_EQ(h.model.shortcutStatusText(), QStringLiteral("Failed to register Alt+Super+C (Status: 10)"));
    EXPECT_EQ(h.model.shortcutStatusSymbol(), QStringLiteral("exclamationmark.triangle.fill"));

    QSignalSpy changed(&h.model, &SettingsViewModel::shortcutStatusChanged);
    h.collaborators.shortcuts->registerAll(); // the key is free now
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(h.model.shortcutStatus(), Status::Active);
    EXPECT_EQ(h.model.shortcutStatusText(), QStringLiteral("Shortcut active and listening system-wide"));

    // Without a manager the line falls back to Hidden with no text, rather than keeping the last
    // state.
    h.model.setShortcutManager(nullptr);
    EXPECT_EQ(h.model.shortcutStatus(), Status::Hidden);
    EXPECT_TRUE(h.model.shortcutStatusText().isEmpty());
}

TEST(SettingsViewModel, PermissionRowReadsAgainWhenShown) {
    SettingsHarness h(false);
    EXPECT_FALSE(h.model.hasScreenRecordingPermission());

    h.model.grantAccess();
    // Only "open" is expected here, whereas the walkthrough's button also sends "request" before
    // it.
    EXPECT_EQ(h.collaborators.displayAccess->asked, QStringList{QStringLiteral("open")});
    // Granted in the desktop's settings: the row changes once the window is shown again.
    h.collaborators.displayAccess->available = true;
    // The model keeps the value it last read, so the fake's change stays unseen until viewShown()
    // reads it again.
    EXPECT_FALSE(h.model.hasScreenRecordingPermission());
    QSignalSpy changed(&h.model, &SettingsViewModel::hasScreenRecordingPermissionChanged);
    h.model.viewShown();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(h.model.hasScreenRecordingPermission());
}

TEST(SettingsViewModel, ChosenFolderBecomesTheLibrarysFolder) {
    SettingsHarness h;
    const QUrl original = h.collaborators.library->effectiveOutputDirectory();
    EXPECT_EQ(h.model.folderPath(), original.toLocalFile());

    // Cancelled: nothing changes.
    h.model.changeFolder();
    ASSERT_EQ(h.questions.size(), 1u);
    // The dialog starts in the folder the library uses at that moment.
    EXPECT_EQ(h.questions[0].startFolder, original);
    EXPECT_TRUE(h.model.isChoosingFolder());
    h.model.changeFolder(); // the dialog is modal; a second one is not asked for
    EXPECT_EQ(h.questions.size(), 1u);
    // Cancelling must also end the choosing state, or the guard tested just above would refuse
    // every later changeFolder().
    h.questions[0].answer(std::nullopt);
    EXPECT_FALSE(h.model.isChoosingFolder());
    EXPECT_EQ(h.collaborators.library->effectiveOutputDirectory(), original);

    // Chosen: the library uses it for the run, and the path shown follows.
    const QUrl chosen = h.collaborators.folderUrl(QStringLiteral("elsewhere/clips"));
    QSignalSpy pathChanged(&h.model, &SettingsViewModel::folderPathChanged);
    h.model.changeFolder();
    // Two, not three: the call made while the first dialog was open added no question. The
    // assertion also guards questions[1] below.
    ASSERT_EQ(h.questions.size(), 2u);
    h.questions[1].answer(chosen);
    EXPECT_EQ(h.collaborators.library->effectiveOutputDirectory(), chosen);
    EXPECT_EQ(pathChanged.count(), 1);
    EXPECT_EQ(h.model.folderPath(), chosen.toLocalFile());
    // The folder must exist on disk once the answer has been handled.
    EXPECT_TRUE(QFileInfo(chosen.toLocalFile()).isDir());

    // An empty answer is no folder.
    h.model.useFolder(QUrl());
    EXPECT_EQ(h.collaborators.library->effectiveOutputDirectory(), chosen);
}

TEST(SettingsViewModel, AnswerAfterTheViewWentIsDropped) {
    // Declared outside the inner block so that the pending answer outlives the model.
    std::vector<FakeFolderChooser::Question> questions;
    ViewCollaborators collaborators;
    const QUrl original = collaborators.library->effectiveOutputDirectory();
    {
        SettingsViewModel model;
        model.setLibrary(collaborators.library.get());
        model.setFolderChooser(std::make_unique<FakeFolderChooser>(questions));
        model.changeFolder();
    }
    ASSERT_EQ(questions.size(), 1u);
    // The model is gone by now, so the callback must notice that and leave the library's folder
    // alone, although the library itself still exists.
    questions[0].answer(collaborators.folderUrl(QStringLiteral("late")));
    EXPECT_EQ(collaborators.library->effectiveOutputDirectory(), original);
}

TEST(SettingsViewModel, OpenShowsTheFolderMakingItFirst) {
    SettingsHarness h;
    const QUrl folder = h.collaborators.folderUrl(QStringLiteral("not/yet/made"));
    h.model.useFolder(folder);
    // Takes the folder away after it was set, so the check at the end passes only if openFolder()
    // makes it again.
    ASSERT_TRUE(QDir(folder.toLocalFile()).removeRecursively());

    h.model.openFolder();
    ASSERT_EQ(h.opened.size(), 1u);
    EXPECT_EQ(h.opened[0], folder);
    EXPECT_TRUE(QFileInfo(folder.toLocalFile()).isDir());
}
