/*
 * Joins the desktop's window chooser to a list of programs playing sound, and presents the pair as
 * one captured window. A choice stores the window's id and frame, a refresh stores the programs,
 * and both then pass the matching program to the chooser as the window's owner and announce the
 * change. The window itself is put together on request from the stored id, frame and sound key.
 * Waiting is done in coroutines, which check that the object still exists before they touch it
 * again.
 */
#include "Kormaq/capture/DesktopWindowChoice.h"

#include "Kormaq/core/Log.h"
#include "platform/dispatch/Background.h"
#include "platform/dispatch/Error.h"

#include <QCoroFuture>
#include <QPointer>
#include <QSettings>
#include <QVariantMap>

#include <algorithm>

namespace kormaq {

namespace {

QString noSoundName() {
    return QStringLiteral("No sound");
}

QVariantMap soundSourceEntry(const QString& key, const QString& name, const QString& iconName,
                             bool isPlaying) {
    return {{QStringLiteral("key"), key},
            {QStringLiteral("name"), name},
            {QStringLiteral("iconName"), iconName},
            {QStringLiteral("isPlaying"), isPlaying}};
}

// Nothing saved and a saved "" are different answers: the first leaves the preselection free to
// take a playing program, the second means the user asked for silence.
std::optional<QString> rememberedSoundSource() {
    const QSettings settings;
    if (!settings.contains(DesktopWindowChoice::soundSourceKeyKey))
        return std::nullopt;
    return settings.value(DesktopWindowChoice::soundSourceKeyKey).toString();
}

} // namespace

QString DesktopWindowChoice::chosenWindowTitle() {
    return QStringLiteral("Shared window");
}

// The remembered key is taken over before any program is known, so until a refresh lists that
// program the window is described as having no sound source. The chooser must not be null, since
// its callbacks are set here.
DesktopWindowChoice::DesktopWindowChoice(std::shared_ptr<platform::WindowChooser> chooser,
                                         platform::SoundApplicationsFactory soundApplications,
                                         QObject* parent)
    : QObject(parent)
    , chooser_(std::move(chooser))
    , soundApplicationsFactory_(std::move(soundApplications))
    , soundSourceKey_(rememberedSoundSource().value_or(QString())) {
    // Every share hands out a new token; the last one is what takes the window back after a restart.
    chooser_->onRestoreTokenChanged = [](const QString& token) {
        QSettings settings;
        settings.setValue(restoreTokenKey, token);
    };
    // A desktop that did not say how large the window is says it once its picture flows.
    chooser_->onChosenWindowChanged = [this](const platform::WindowDescription& window) {
        // Before a choice the stored id is empty and matches no window, so early reports are
        // ignored, as are reports about another window. An unchanged frame is dropped too, which
        // spares listeners a needless signal.
        if (chosenWindowID_ != window.windowID || window.frame == chosenFrame_)
            return;
        chosenFrame_ = window.frame;
        Log::capture.info("The shared window is %lldx%lld", static_cast<long long>(window.frame.width()),
                          static_cast<long long>(window.frame.height()));
        emit chosenWindowChanged();
    };
    soundSources_.append(soundSourceEntry(QString(), noSoundName(), QString(), false));
}

DesktopWindowChoice::~DesktopWindowChoice() {
    // The chooser is shared and may outlive this object, and the second callback holds a bare
    // pointer to it.
    chooser_->onRestoreTokenChanged = nullptr;
    chooser_->onChosenWindowChanged = nullptr;
}

std::optional<CapturedWindowInfo> DesktopWindowChoice::chosenWindow() const {
    if (!chosenWindowID_)
        return std::nullopt;
    CapturedWindowInfo window;
    window.id = *chosenWindowID_;
    window.frame = chosenFrame_;
    window.isOnScreen = true;
    // The key can name a program that is not in the current list, for instance after it has quit.
    // The window then gets the generic title as its application name, just as it does with no
    // sound.
    const auto source =
        std::find_if(soundApplications_.begin(), soundApplications_.end(),
                     [&](const auto& application) { return keyOf(application) == soundSourceKey_; });
    if (!soundSourceKey_.isEmpty() && source != soundApplications_.end()) {
        window.appName = source->name;
        window.applicationId = source->applicationId;
        window.title = chosenWindowTitle();
    } else {
        window.appName = chosenWindowTitle();
    }
    return window;
}

void DesktopWindowChoice::choose() {
    runChoice();
}

QCoro::Task<> DesktopWindowChoice::runChoice() {
    co_await chooseWindow();
}

QCoro::Task<DesktopWindowChoice::Outcome> DesktopWindowChoice::chooseWindow() {
    // The object may be destroyed while the chooser is open. After the wait this pointer is
    // checked before any member is used, and a vanished object counts as a cancelled choice.
    const QPointer<DesktopWindowChoice> self(this);
    setChoosing(true);
    setLastError(QString());
    const QString token = QSettings().value(restoreTokenKey).toString();
    // The chooser outlives us only as long as this coroutine holds it.
    const std::shared_ptr<platform::WindowChooser> chooser = chooser_;
    const platform::WindowChooser::Choice choice = co_await chooser->choose(token);
    if (!self)
        co_return Outcome::Cancelled;
    setChoosing(false);

    switch (choice.kind) {
    case platform::WindowChooser::Choice::Kind::Cancelled:
        Log::capture.info("The desktop's window chooser was dismissed.");
        co_return Outcome::Cancelled;
    case platform::WindowChooser::Choice::Kind::Failed:
        Log::capture.error("The desktop's window chooser failed: %s", qUtf8Printable(choice.error));
        setLastError(choice.error);
        co_return Outcome::Failed;
    case platform::WindowChooser::Choice::Kind::Chosen:
        break;
    }
    // A choice of kind Chosen must carry a window, as it is dereferenced unchecked. The owner is
    // set before the signal, so listeners that start a capture at once find the chooser already up
    // to date.
    chosenWindowID_ = choice.window->windowID;
    chosenFrame_ = choice.window->frame;
    applySoundSource();
    emit chosenWindowChanged();
    co_return Outcome::Chosen;
}

void DesktopWindowChoice::cancel() {
    chooser_->cancel();
}

void DesktopWindowChoice::refreshSoundSources() {
    refreshSoundSourcesNow();
}

QCoro::Task<> DesktopWindowChoice::refreshSoundSourcesNow() {
    if (!soundApplicationsFactory_)
        co_return;
    const QPointer<DesktopWindowChoice> self(this);
    std::shared_ptr<platform::SoundApplications> lister = soundApplicationsFactory_();
    std::vector<platform::SoundApplication> applications;
    try {
        auto listing = platform::SoundApplications::listInBackground(lister);
        applications = co_await listing;
    } catch (...) {
        // A failed listing leaves the vector empty, so the code below goes on with "No sound" as
        // the sole entry.
        Log::capture.notice("Cannot list the programs playing sound: %s",
                            qUtf8Printable(platform::localizedDescription(std::current_exception())));
    }
    if (!self)
        co_return;

    // The raw programs and the entries for the interface are replaced together, because keys
    // picked from the entries are looked up in the programs.
    soundApplications_ = std::move(applications);
    QVariantList sources;
    sources.append(soundSourceEntry(QString(), noSoundName(), QString(), false));
    for (const platform::SoundApplication& application : soundApplications_)
        sources.append(soundSourceEntry(keyOf(application), application.name, application.iconName,
                                        application.isPlaying));
    soundSources_ = std::move(sources);
    emit soundSourcesChanged();

    // A pick made in this run stands even if its program is no longer listed. Otherwise the
    // preselection is worked out again each time, so a program that starts playing later can still
    // be taken. The saved setting is not changed here.
    const QString key =
        soundChosenByUser_ ? soundSourceKey_ : preselectedKey(soundApplications_, rememberedSoundSource());
    if (key != soundSourceKey_) {
        soundSourceKey_ = key;
        emit soundSourceKeyChanged();
    }
    applySoundSource();
    emit chosenWindowChanged();
}

void DesktopWindowChoice::selectSoundSource(const QString& key) {
    // Marked and saved before the comparison, so that confirming the preselected entry also counts
    // as a pick. If nothing plays and the user picks "No sound" again, a player started later is
    // not selected by the next refresh.
    soundChosenByUser_ = true;
    QSettings settings;
    settings.setValue(soundSourceKeyKey, key);
    if (key == soundSourceKey_)
        return;
    soundSourceKey_ = key;
    applySoundSource();
    emit soundSourceKeyChanged();
    emit chosenWindowChanged();
}

void DesktopWindowChoice::applySoundSource() {
    const auto source =
        std::find_if(soundApplications_.begin(), soundApplications_.end(),
                     [&](const auto& application) { return keyOf(application) == soundSourceKey_; });
    // Clearing the owner matters as much as setting it: without it the chooser would keep the
    // program of an earlier pick.
    if (soundSourceKey_.isEmpty() || source == soundApplications_.end()) {
        chooser_->setOwningApplication(std::nullopt);
        return;
    }
    chooser_->setOwningApplication(
        platform::ApplicationDescription{source->processId, source->name, source->applicationId});
}

QString DesktopWindowChoice::keyOf(const platform::SoundApplication& application) {
    return application.applicationId.isEmpty() ? application.binary : application.applicationId;
}

// With "a" remembered but not listed, "b" silent and "c" playing, the result is "c". If "a" were
// listed it would win even while silent, and a remembered "" wins over everything.
QString DesktopWindowChoice::preselectedKey(const std::vector<platform::SoundApplication>& applications,
                                            const std::optional<QString>& remembered) {
    if (remembered) {
        if (remembered->isEmpty())
            return QString();
        const bool listed =
            std::any_of(applications.begin(), applications.end(),
                        [&](const auto& application) { return keyOf(application) == *remembered; });
        if (listed)
            return *remembered;
    }
    const auto playing = std::find_if(applications.begin(), applications.end(),
                                      [](const auto& application) { return application.isPlaying; });
    return playing != applications.end() ? keyOf(*playing) : QString();
}

void DesktopWindowChoice::setChoosing(bool choosing) {
    if (choosing_ == choosing)
        return;
    choosing_ = choosing;
    emit isChoosingChanged();
}

void DesktopWindowChoice::setLastError(const QString& error) {
    if (lastError_ == error)
        return;
    lastError_ = error;
    emit lastErrorChanged();
}

} // namespace kormaq
