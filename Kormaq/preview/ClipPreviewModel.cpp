/*
 * Plays one clip in a preview, lets a selection of it be chosen and exports that selection as a
 * new file. appear() makes the player and starts loading the length; disappear() takes the player
 * down again, and the destructor calls it too. The player reports back through a periodic time
 * observer and an end observer, which update the play state and the shown time. Setters emit only
 * on a real change, setLibrary excepted. An export runs on its own session and returns to the main
 * thread to report its outcome and offer the file to the library.
 */
#include "Kormaq/preview/ClipPreviewModel.h"

#include "Kormaq/core/ClipLibraryInterface.h"
#include "Kormaq/preview/ClipSharing.h"
#include "Kormaq/preview/MultimediaClipPlayer.h"
#include "Kormaq/storage/PathUtilities.h"
#include "platform/desktop/FileReveal.h"
#include "platform/dispatch/Background.h"
#include "platform/dispatch/MainThread.h"
#include "platform/media/MediaDurationReader.h"
#include "platform/media/RemuxTrimJob.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace kormaq {

namespace {

constexpr double observerIntervalSeconds = 0.1;
constexpr double skipSeconds = 2.0;
constexpr double minimumSliderRange = 0.1;
constexpr double minimumTrimLength = 0.2;
// Ticks per second for the edges of an export: 1.5 s is passed on as 900/600.
constexpr std::int32_t exportTimescale = 600;
// The last frame's position can stay short of the header's length by up to a frame or two.
constexpr double endSlackSeconds = 0.5;
// Observations (every observer interval or so) that must see the playhead stand still there.
constexpr int stalledObservationsAtEnd = 2;

} // namespace

ClipPreviewModel::Dependencies ClipPreviewModel::systemDependencies() {
    Dependencies d;
    d.makePlayer = [](const QUrl& clip, QObject* videoOutput) -> std::unique_ptr<ClipPlayer> {
        return std::make_unique<MultimediaClipPlayer>(clip, videoOutput);
    };
    d.loadDuration = [](const QUrl& clip) {
        // The path is copied into the job, which may run after the caller's URL is gone.
        return platform::Background::run(
            [path = clip.toLocalFile()] { return platform::MediaDurationReader().duration(path).seconds(); });
    };
    d.makeTrimJob = [](const QUrl& clip) -> std::unique_ptr<platform::TrimJob> {
        // Without a local path there is nothing to remux; saveTrimmedClip() reports the null as a
        // failed session.
        if (!clip.isLocalFile())
            return nullptr;
        return platform::RemuxTrimJob::make(clip.toLocalFile());
    };
    d.now = [] { return QDateTime::currentDateTime(); };
    return d;
}

ClipPreviewModel::ClipPreviewModel(QObject* parent)
    : ClipPreviewModel(systemDependencies(), parent) {}

// Any dependency may be left empty: without makePlayer appear() does nothing, without loadDuration
// no length is loaded, without makeTrimJob a save reports failure, and without now the system
// clock is read.
ClipPreviewModel::ClipPreviewModel(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , dependencies_(std::move(dependencies)) {}

// The player's observers capture this object, so they must be detached before it goes.
ClipPreviewModel::~ClipPreviewModel() {
    disappear();
}

// Minutes do not roll over into hours: 3725 s gives "62:05", and 89.5 s rounds to 90 and gives
// "01:30".
QString ClipPreviewModel::formatTime(double seconds) {
    if (!std::isfinite(seconds))
        return QStringLiteral("00:00");
    const double rounded = std::round(seconds); // halves away from zero
    // Tested before the casts: beyond this bound the minutes would not fit an int, and a large
    // enough double would not fit a long long either.
    if (std::fabs(rounded) >= (static_cast<double>(INT_MAX) + 1.0) * 60.0)
        return QStringLiteral("--:--");
    const auto whole = static_cast<long long>(rounded);
    return QString::asprintf("%02d:%02d", static_cast<int>(whole / 60), static_cast<int>(whole % 60));
}

// Only stores the URL. A player already made keeps its clip until the next appear(), while saving
// and sharing use the new URL at once.
void ClipPreviewModel::setClipURL(const QUrl& url) {
    if (url == clipURL_)
        return;
    clipURL_ = url;
    emit clipURLChanged();
}

void ClipPreviewModel::setLibraryObject(QObject* library) {
    if (library == libraryObject_)
        return;
    libraryObject_ = library;
    // Null when the object does not implement the interface; a trimmed file is then saved but
    // added to no library.
    library_ = dynamic_cast<ClipLibraryInterface*>(library);
    emit libraryChanged();
}

// There is no QObject to watch here, so the caller must keep the library alive until exports
// started with it have ended.
void ClipPreviewModel::setLibrary(ClipLibraryInterface* library) {
    libraryObject_ = nullptr;
    library_ = library;
    emit libraryChanged();
}

// Handed to the player when appear() makes it; a later change does not reach an existing player.
void ClipPreviewModel::setVideoOutput(QObject* output) {
    if (output == videoOutput_)
        return;
    videoOutput_ = output;
    emit videoOutputChanged();
}

// The floor of 0.1 keeps the slider's range from being empty while the length is zero.
double ClipPreviewModel::seekSliderMaximum() const noexcept {
    return std::max(totalDuration_, minimumSliderRange);
}

double ClipPreviewModel::startSliderMaximum() const noexcept {
    return std::max(trimEndTime_, minimumSliderRange);
}

double ClipPreviewModel::endSliderMaximum() const noexcept {
    return std::max(totalDuration_, minimumSliderRange);
}

// On a very short clip the start can pass the end: with the end at 0.05 it may be dragged to 0.1,
// which gives 0 here, not -0.05.
double ClipPreviewModel::selectedLength() const noexcept {
    return std::max(trimEndTime_ - trimStartTime_, 0.0);
}

// Depends on both trim edges and the export flag, so whoever writes one of them must do it inside
// updatingSaveState() or the change goes unannounced.
bool ClipPreviewModel::canSaveTrim() const noexcept {
    return !isExportingTrim_ && trimEndTime_ - trimStartTime_ >= minimumTrimLength;
}

// Compares the answer before and after the change, so moving an edge from 5 s to 6 s with plenty
// selected emits nothing. The signal goes out before the caller's own.
template <typename F> void ClipPreviewModel::updatingSaveState(F&& change) {
    const bool couldSave = canSaveTrim();
    change();
    if (canSaveTrim() != couldSave)
        emit canSaveTrimChanged();
}

// Sets both edges in one step, so observers never see a new start beside an old end.
void ClipPreviewModel::setSelection(double start, double end) {
    if (start == trimStartTime_ && end == trimEndTime_)
        return;
    updatingSaveState([&] {
        trimStartTime_ = start;
        trimEndTime_ = end;
    });
    emit selectionChanged();
}

// The end is not pushed along: with the end at 8 s, a request for 9 s gives 8 s. NaN is refused
// because std::clamp would let it through.
void ClipPreviewModel::setTrimStartTime(double seconds) {
    if (std::isnan(seconds))
        return;
    setSelection(std::clamp(seconds, 0.0, startSliderMaximum()), trimEndTime_);
}

void ClipPreviewModel::setTrimEndTime(double seconds) {
    if (std::isnan(seconds))
        return;
    // The range is empty only when the start was dragged past the end of a clip shorter than
    // the slider's least range; the end then stays where the start is.
    setSelection(trimStartTime_,
                 std::clamp(seconds, trimStartTime_, std::max(endSliderMaximum(), trimStartTime_)));
}

// Changes only the flag and tells observers; callers start or pause the player themselves.
void ClipPreviewModel::setPlaying(bool playing) {
    if (playing == isPlaying_)
        return;
    isPlaying_ = playing;
    emit isPlayingChanged();
}

void ClipPreviewModel::setCurrentTime(double seconds) {
    if (seconds == currentTime_)
        return;
    currentTime_ = seconds;
    emit currentTimeChanged();
}

void ClipPreviewModel::setExporting(bool exporting) {
    if (exporting == isExportingTrim_)
        return;
    updatingSaveState([&] { isExportingTrim_ = exporting; });
    emit isExportingTrimChanged();
}

void ClipPreviewModel::setStatus(std::optional<QString> message) {
    if (message == trimStatusMessage_)
        return;
    trimStatusMessage_ = std::move(message);
    emit trimStatusMessageChanged();
}

void ClipPreviewModel::appear() {
    if (player_ || !dependencies_.makePlayer)
        return;
    player_ = dependencies_.makePlayer(clipURL_, videoOutput_);
    if (!player_)
        return;
    emit hasPlayerChanged();

    if (dependencies_.loadDuration) {
        // Replacing the watcher drops the previous one with its connection, so a late length from
        // an earlier appear() is not delivered.
        durationWatcher_ = std::make_unique<QFutureWatcher<double>>();
        // Connected before the future is set, so that a future already finished is still noticed.
        connect(durationWatcher_.get(), &QFutureWatcherBase::finished, this,
                &ClipPreviewModel::durationLoaded);
        durationWatcher_->setFuture(dependencies_.loadDuration(clipURL_));
    }

    timeObserverToken_ = player_->addPeriodicTimeObserver(observerIntervalSeconds,
                                                          [this](double seconds) { observeTime(seconds); });
    // At the end of the media the player stops by itself, possibly a little short of the
    // header's length, where the trim-end rule would not see it.
    player_->setEndObserver([this] { reachedEnd(); });
}

// Media of 10 s may end at 9.96 s, short of the trim end; atEnd_ makes the next Play start over
// instead of resuming there.
void ClipPreviewModel::reachedEnd() {
    atEnd_ = true;
    setPlaying(false);
}

void ClipPreviewModel::durationLoaded() {
    double seconds = 0;
    try {
        seconds = durationWatcher_->result();
    } catch (...) {
        return; // the length stays unknown; playback still works
    }
    // An indefinite length would leave the trim range without an end.
    if (!std::isfinite(seconds) || seconds < 0)
        return;
    if (seconds != totalDuration_) {
        totalDuration_ = seconds;
        emit totalDurationChanged();
    }
    // Selects the whole clip, replacing any earlier selection.
    setSelection(0, seconds);
}

// Does nothing more once the player is gone, so the destructor may call it after the view did.
void ClipPreviewModel::disappear() {
    if (timeObserverToken_ && player_) {
        player_->removeTimeObserver(*timeObserverToken_);
        timeObserverToken_.reset();
    }
    if (!player_)
        return;
    player_->pause();
    player_->setEndObserver(nullptr);
    // Released before the signal, so that its receivers already find no player.
    player_.reset();
    emit hasPlayerChanged();
    setPlaying(false);
}

// Called while paused as well: the time is then still shown, but the stopping rules are skipped.
void ClipPreviewModel::observeTime(double seconds) {
    // The picture has stopped at the clip's end when the playhead, having moved since Play,
    // stands still just short of it: the player's own end may be reported much later.
    if (isPlaying_ && seconds != currentTime_)
        movedSincePlay_ = true;
    // Compares with the previous time, so it must come before setCurrentTime(). In a 10 s clip,
    // the first report of 9.7 s counts as movement, the second and third as standing still, and
    // the third stops playback.
    const bool standsAtEnd = isPlaying_ && movedSincePlay_ && seconds == currentTime_ && totalDuration_ > 0 &&
                             totalDuration_ - seconds <= endSlackSeconds;
    stalledObservations_ = standsAtEnd ? stalledObservations_ + 1 : 0;
    setCurrentTime(seconds);
    if (!isPlaying_)
        return;
    if (trimEndTime_ <= currentTime_ || stalledObservations_ >= stalledObservationsAtEnd) {
        if (player_)
            player_->pause();
        // A stop at a trim end inside the clip leaves atEnd_ unset; togglePlayPause() recognises
        // that case by the time alone.
        if (stalledObservations_ >= stalledObservationsAtEnd || totalDuration_ <= currentTime_)
            atEnd_ = true;
        setPlaying(false);
    }
}

// Every seek goes through here, so that the end mark is cleared and the new time shows without
// waiting for the observer. Callers pass a time already limited to their range.
void ClipPreviewModel::seekPlayer(double seconds) {
    atEnd_ = false;
    if (player_)
        player_->seekExactly(seconds);
    setCurrentTime(seconds);
}

void ClipPreviewModel::seek(double seconds) {
    if (std::isnan(seconds))
        return;
    seekPlayer(std::clamp(seconds, 0.0, seekSliderMaximum()));
}

void ClipPreviewModel::skipBackward() {
    const double target = currentTime_ - skipSeconds;
    seekPlayer(target < 0 ? 0 : target);
}

// Limited by the clip, not the selection: from 9 s of 10 s it lands on 10 s. If that passes the
// trim end during playback, the next observation pauses.
void ClipPreviewModel::skipForward() {
    const double target = currentTime_ + skipSeconds;
    seekPlayer(target >= totalDuration_ ? totalDuration_ : target);
}

// A playhead before the selection is left where it is: at 1 s with 2 s to 6 s selected, playback
// runs from 1 s to 6 s.
void ClipPreviewModel::togglePlayPause() {
    if (!player_)
        return;
    if (isPlaying_) {
        player_->pause();
        setPlaying(false);
        return;
    }
    // At or past the end of the selection, or where the clip ended, play the selection again
    // from its start.
    if (atEnd_ || trimEndTime_ <= currentTime_ || totalDuration_ <= currentTime_)
        seekPlayer(trimStartTime_);
    // Play may begin close to the end, where the first reports can repeat the same time; they must
    // not count as a stall until the playhead has moved.
    movedSincePlay_ = false;
    stalledObservations_ = 0;
    player_->play();
    setPlaying(true);
}

// Moves the playhead to the edge being edited, so the picture shows where the cut will fall.
void ClipPreviewModel::trimEditingChanged(bool startSlider) {
    seekPlayer(startSlider ? trimStartTime_ : trimEndTime_);
}

void ClipPreviewModel::saveTrimmedClip() {
    // The button is disabled then; keyboard and script callers get the same answer.
    if (!canSaveTrim())
        return;
    // Set before any work, so that a second call is refused by canSaveTrim() until exportEnded()
    // or the failure below clears it.
    setExporting(true);
    setStatus(QStringLiteral("Exporting trimmed clip..."));

    std::unique_ptr<platform::TrimJob> made =
        dependencies_.makeTrimJob ? dependencies_.makeTrimJob(clipURL_) : nullptr;
    if (!made) {
        setExporting(false);
        setStatus(QStringLiteral("Failed creating export session"));
        return;
    }
    // Shared because the nested callbacks copy their captures, and the session must last until its
    // status has been read.
    const std::shared_ptr<platform::TrimJob> session(std::move(made));

    // The new file goes into the folder of the clip itself.
    const QUrl folder = clipURL_.adjusted(QUrl::RemoveFilename);
    const QDateTime now = dependencies_.now ? dependencies_.now() : QDateTime::currentDateTime();
    const QUrl output = PathUtilities::generateUniqueFileURL(folder, PathUtilities::prefixTrimmed(),
                                                             QStringLiteral("mp4"), now);
    session->setOutputPath(output.toLocalFile());
    session->setTimeRange(platform::MediaTime::fromSeconds(trimStartTime_, exportTimescale),
                          platform::MediaTime::fromSeconds(trimEndTime_, exportTimescale));

    // The export outlives the view if it must: it holds its session, and the library is asked
    // only while it still exists.
    const QPointer<ClipPreviewModel> self(this);
    // Local copies, so that the callback need not reach the library through a model that may be
    // gone.
    ClipLibraryInterface* const library = library_;
    const QPointer<QObject> libraryObject = libraryObject_;
    // A null guard at the end of the export does not tell a library set by setLibrary(), which has
    // none, from one destroyed meanwhile; this flag does.
    const bool libraryIsObject = libraryObject_ != nullptr;
    session->start([=] {
        // The model and its signals belong to the main thread, and only there can the check of
        // self not race with its destruction.
        platform::MainThread::post([=] {
            if (self)
                self->exportEnded(*session, output);
            if (session->status() != platform::TrimJob::Status::Completed || !library)
                return;
            if (libraryIsObject && !libraryObject)
                return;
            library->addClip(output); // runs on by itself; nobody waits for it
        });
    });
}

// Clears the flag on success and failure alike; otherwise no further trim could be saved.
void ClipPreviewModel::exportEnded(const platform::TrimJob& session, const QUrl& output) {
    setExporting(false);
    if (session.status() != platform::TrimJob::Status::Completed) {
        const std::optional<platform::Error> error = session.error();
        setStatus(QStringLiteral("Trim error: ") +
                  (error ? error->localizedDescription() : QStringLiteral("unknown")));
        return;
    }
    setStatus(QStringLiteral("Trimmed clip saved as ") + output.fileName());
}

// This and the three methods below act on clipURL_, so after a trim they still use the clip being
// previewed, not the new file.
void ClipPreviewModel::copyToClipboard() const {
    ClipSharing::copyToClipboard(clipURL_);
}

bool ClipPreviewModel::openWithDefaultApplication() const {
    return ClipSharing::openWithDefaultApplication(clipURL_);
}

bool ClipPreviewModel::attachToEmail() const {
    return ClipSharing::attachToEmail(clipURL_);
}

void ClipPreviewModel::reveal() const {
    platform::FileReveal::revealFile(clipURL_);
}

} // namespace kormaq
