/*
 * Keeps the searched list of windows, the selection in it and the start of a capture in step with
 * a window service and a coordinator. The service supplies the windows, rebuildRows() filters them
 * into filtered_, and the row numbers and canStart() are worked out from that list. Selection and
 * active window are held as window ids, so they outlive a rebuild that moves or hides rows. The
 * two coroutines may resume after the picker is gone, so they test a QPointer to it before
 * touching members.
 */
#include "Kormaq/views/WindowPickerModel.h"

#include "Kormaq/capture/CaptureCoordinator.h"
#include "Kormaq/capture/WindowSelectionService.h"

#include <QRectF>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kormaq {

namespace {

// Lowercasing through the locale gets the user's language right (Turkish dotted and dotless i);
// the composed form lets a decomposed "é" in a title match a typed "é".
QString folded(const QString& text, const QLocale& locale) {
    return locale.toLower(text).normalized(QString::NormalizationForm_C);
}

// The query must already be folded; only the text is folded here.
bool containsFolded(const QString& text, const QString& foldedQuery, const QLocale& locale) {
    return folded(text, locale).contains(foldedQuery, Qt::CaseInsensitive);
}

long long wholePoints(qreal value) {
    if (!std::isfinite(value))
        return 0;
    // The largest long long rounds up to 2^63 as a double, which no longer fits the type, so the
    // clamp uses half of it to keep the cast defined. Within the limit, 719.9 becomes 719.
    constexpr auto limit = static_cast<qreal>(std::numeric_limits<long long>::max() / 2);
    return static_cast<long long>(std::trunc(std::clamp(value, -limit, limit)));
}

} // namespace

WindowPickerModel::WindowPickerModel(QObject* parent)
    : QAbstractListModel(parent) {}

WindowPickerModel::~WindowPickerModel() = default;

void WindowPickerModel::setCoordinator(CaptureCoordinator* coordinator) {
    if (coordinator_ == coordinator)
        return;
    if (coordinator_)
        disconnect(coordinator_, nullptr, this, nullptr);
    coordinator_ = coordinator;
    if (coordinator_)
        connect(coordinator_, &CaptureCoordinator::selectedWindowChanged, this,
                &WindowPickerModel::activeWindowChanged);
    // The signal reports later changes only, so the window the new coordinator already has, or the
    // lack of a coordinator, is taken over here.
    activeWindowChanged();
    emit coordinatorChanged();
}

void WindowPickerModel::setWindowService(WindowSelectionService* service) {
    if (service_ == service)
        return;
    // isLoading() reads service_, so the old answer has to be taken before the swap to tell
    // whether it changed.
    const bool wasLoading = isLoading();
    if (service_)
        disconnect(service_, nullptr, this, nullptr);
    service_ = service;
    // The picker's own service is destroyed only after service_ has moved on and its signals are
    // disconnected. Passing null drops it too, and the next ensureService() creates a new one.
    if (ownService_ && ownService_.get() != service)
        ownService_.reset();
    connectService();
    rebuildRows();
    emit windowServiceChanged();
    if (wasLoading != isLoading())
        emit isLoadingChanged();
}

// The window lister is taken from the coordinator once, when the service is created;
// setCoordinator() does not replace it later. A service that was handed in is returned as it is.
WindowSelectionService& WindowPickerModel::ensureService() {
    if (!service_) {
        // The desktop's list, as the coordinator was given it.
        ownService_ = std::make_unique<WindowSelectionService>(coordinator_ ? coordinator_->makeWindowLister()
                                                                            : nullptr);
        service_ = ownService_.get();
        connectService();
        rebuildRows();
        emit windowServiceChanged();
    }
    return *service_;
}

// Call this once for each newly set service: a second call would connect the same signals again
// and run rebuildRows() twice for each change.
void WindowPickerModel::connectService() {
    if (!service_)
        return;
    connect(service_, &WindowSelectionService::availableWindowsChanged, this,
            &WindowPickerModel::rebuildRows);
    connect(service_, &WindowSelectionService::isLoadingChanged, this, &WindowPickerModel::isLoadingChanged);
}

void WindowPickerModel::componentComplete() {
    // A picker shown by the application brings its own list; tests hand in theirs before this.
    ensureService();
}

void WindowPickerModel::setSearchText(const QString& text) {
    if (searchText_ == text)
        return;
    searchText_ = text;
    emit searchTextChanged();
    rebuildRows();
}

bool WindowPickerModel::isLoading() const {
    return service_ && service_->isLoading();
}

// The row is searched for on each call rather than stored, so it cannot go stale when the list is
// rebuilt.
int WindowPickerModel::selectedRow() const {
    if (!selectedID_)
        return -1;
    for (qsizetype row = 0; row < filtered_.size(); ++row)
        if (filtered_[row].id == *selectedID_)
            return static_cast<int>(row);
    return -1;
}

int WindowPickerModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant WindowPickerModel::data(const QModelIndex& index, int role) const {
    // Rejects invalid, out-of-range and child indexes, which keeps the list access below within
    // bounds.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const CapturedWindowInfo& window = filtered_[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return window.displayName();
    case WindowIDRole:
        return window.id;
    case AppNameRole:
        return window.appName;
    case TitleRole:
        return window.title;
    case SizeTextRole:
        return sizeText(window.frame);
    case SymbolRole:
        return applicationSymbol(window.appName);
    case IsActiveRole:
        return isActive(window);
    case IsSelectedRole:
        // An empty optional never equals an id, so without a selection this is false for each row.
        return selectedID_ == window.id;
    default:
        return {};
    }
}

QHash<int, QByteArray> WindowPickerModel::roleNames() const {
    return {
        {Qt::DisplayRole, "display"}, {WindowIDRole, "windowID"},     {AppNameRole, "appName"},
        {TitleRole, "title"},         {SizeTextRole, "sizeText"},     {SymbolRole, "symbol"},
        {IsActiveRole, "isActive"},   {IsSelectedRole, "isSelected"},
    };
}

void WindowPickerModel::appear() {
    // Each showing starts afresh: a search left from the last one would hide windows.
    setSearchText(QString());
    // Not awaited: the task ends by itself, and checks that the picker is still there.
    runAppearance();
}

// Moves the counter on so that a runAppearance() still waiting finds its number outdated and
// leaves the selection alone.
void WindowPickerModel::disappear() {
    ++appearance_;
}

void WindowPickerModel::refresh() {
    // The service guards itself against being destroyed while its query runs.
    ensureService().refreshWindows();
}

void WindowPickerModel::select(int row) {
    if (row < 0 || row >= count())
        return;
    setSelectedID(filtered_[row].id);
}

void WindowPickerModel::start() {
    // Only a window the user can see: one hidden by the search is not what they chose.
    if (!canStart() || !coordinator_)
        return;
    // canStart() has just ensured that selectedRow() is not -1.
    runStart(filtered_[selectedRow()]);
}

void WindowPickerModel::cancel() {
    if (coordinator_ && coordinator_->windowChoice() && coordinator_->windowChoice()->isChoosing())
        coordinator_->windowChoice()->cancel();
    emit dismissRequested();
}

// Tests starting_ rather than canStart(), because the window chosen by the desktop need not be
// selected, or even listed, here.
void WindowPickerModel::startChosenWindow() {
    if (starting_ || !coordinator_ || !coordinator_->windowChoice())
        return;
    if (const std::optional<CapturedWindowInfo> window = coordinator_->windowChoice()->chosenWindow())
        runStart(*window);
}

QCoro::Task<> WindowPickerModel::runAppearance() {
    // Each showing takes its own number. If appear() makes it 1 and disappear() then makes it 2,
    // the refresh that resumes with 1 stops; a second appear() outdates the first in the same way.
    const quint64 appearance = ++appearance_;
    const QPointer<WindowPickerModel> self(this);
    co_await ensureService().refreshWindows();
    // The order matters: self is tested first, since the other two are members of an object that
    // may have been deleted during the wait.
    if (!self || appearance_ != appearance || !service_)
        co_return;
    // The coordinator's window is selected even if the list lacks it; selectedRow() is then -1 and
    // canStart() false. With neither a coordinator's window nor a listed one, the earlier
    // selection stays.
    if (coordinator_ && coordinator_->selectedWindow())
        setSelectedID(coordinator_->selectedWindow()->id);
    else if (!service_->availableWindows().isEmpty())
        setSelectedID(service_->availableWindows().first().id);
}

// The window is taken by value because filtered_ may be rebuilt while the coroutine is suspended,
// which would leave a reference dangling.
QCoro::Task<> WindowPickerModel::runStart(CapturedWindowInfo window) {
    const QPointer<WindowPickerModel> self(this);
    // Set before the wait, so a second start() or startChosenWindow() in the meantime does
    // nothing.
    setStarting(true);
    co_await coordinator_->selectWindowAndStartCapture(std::move(window));
    if (!self)
        co_return;
    setStarting(false);
    emit dismissRequested();
}

bool WindowPickerModel::matchesSearch(const CapturedWindowInfo& window, const QString& query,
                                      const QLocale& locale) {
    if (query.isEmpty())
        return true;
    const QString needle = folded(query, locale);
    return containsFolded(window.appName, needle, locale) || containsFolded(window.title, needle, locale);
}

QString WindowPickerModel::applicationSymbol(const QString& appName) {
    // Unlike folded(), this lowercasing ignores the user's locale, so "IINA" matches "iina" under
    // Turkish too. A symbol name returned below needs an entry in the SystemSymbols table to be
    // drawn by its image provider.
    const QString name = appName.toLower();
    const auto containsAny = [&](std::initializer_list<const char*> words) {
        for (const char* word : words)
            if (name.contains(QLatin1String(word)))
                return true;
        return false;
    };
    if (containsAny({"safari", "chrome", "firefox", "edge", "brave"}))
        return QStringLiteral("globe");
    if (containsAny({"quicktime", "vlc", "iina"}))
        return QStringLiteral("play.rectangle.fill");
    return QStringLiteral("macwindow");
}

QString WindowPickerModel::sizeText(const QRectF& frame) {
    // asprintf() adds no digit grouping, so a frame of 1280.9 by 720.5 reads "1280 × 720 pt" in
    // any locale.
    return QString::asprintf("%lld", wholePoints(frame.width())) + QStringLiteral(" \u00d7 ") +
           QString::asprintf("%lld", wholePoints(frame.height())) + QStringLiteral(" pt");
}

void WindowPickerModel::rebuildRows() {
    QList<CapturedWindowInfo> rows;
    if (service_) {
        const QLocale locale;
        for (const CapturedWindowInfo& window : service_->availableWindows())
            if (matchesSearch(window, searchText_, locale))
                rows.push_back(window);
    }
    // The old count is read before the swap, so countChanged() is sent only when the number of
    // rows differs.
    const int before = count();
    beginResetModel();
    filtered_ = std::move(rows);
    endResetModel();
    if (before != count())
        emit countChanged();
    // The selected id is unchanged, but its row may have moved or been filtered out, and both
    // selectedRow() and canStart() depend on that.
    emit selectionChanged();
    emit canStartChanged();
}

void WindowPickerModel::setSelectedID(std::optional<quint32> id) {
    if (selectedID_ == id)
        return;
    // Found before the id changes, so that the row losing the mark is repainted as well as the one
    // gaining it. Either may be -1, when there is no such row.
    const int previousRow = selectedRow();
    selectedID_ = id;
    for (const int row : {previousRow, selectedRow()})
        if (row >= 0)
            emit dataChanged(index(row), index(row), {IsSelectedRole});
    emit selectionChanged();
    emit canStartChanged();
}

void WindowPickerModel::setStarting(bool starting) {
    if (starting_ == starting)
        return;
    starting_ = starting;
    emit canStartChanged();
}

void WindowPickerModel::activeWindowChanged() {
    std::optional<quint32> active;
    if (coordinator_ && coordinator_->selectedWindow())
        active = coordinator_->selectedWindow()->id;
    if (active == activeID_)
        return;
    activeID_ = active;
    // With an empty list, count() - 1 would give an invalid index, so nothing is sent.
    if (count() > 0)
        emit dataChanged(index(0), index(count() - 1), {IsActiveRole});
}

bool WindowPickerModel::isActive(const CapturedWindowInfo& window) const {
    return activeID_ == window.id;
}

} // namespace kormaq
