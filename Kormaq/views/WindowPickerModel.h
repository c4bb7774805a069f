#pragma once

#include "Kormaq/capture/CaptureCoordinator.h"
#include "Kormaq/capture/WindowSelectionService.h"
#include "Kormaq/core/CapturedWindowInfo.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QLocale>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace kormaq {

/// What the window picker does: the searched list of capturable windows (one row per window),
/// the selection, refreshing and starting the capture. Confined to the main thread.
class WindowPickerModel : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(kormaq::CaptureCoordinator* coordinator READ coordinator WRITE setCoordinator NOTIFY
                   coordinatorChanged)
    /// Left unset, the picker asks the desktop through a service of its own.
    Q_PROPERTY(kormaq::WindowSelectionService* windowService READ windowService WRITE setWindowService NOTIFY
                   windowServiceChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
    /// The row showing the selected window, or -1 when none does (no selection, or filtered out).
    Q_PROPERTY(int selectedRow READ selectedRow NOTIFY selectionChanged)
    Q_PROPERTY(bool canStart READ canStart NOTIFY canStartChanged)
    Q_PROPERTY(bool isStarting READ isStarting NOTIFY canStartChanged)

public:
    enum Role {
        WindowIDRole = Qt::UserRole + 1,
        AppNameRole,
        TitleRole,
        SizeTextRole,
        SymbolRole,
        IsActiveRole,
        IsSelectedRole,
    };
    Q_ENUM(Role)

    explicit WindowPickerModel(QObject* parent = nullptr);
    ~WindowPickerModel() override;

    CaptureCoordinator* coordinator() const { return coordinator_; }
    void setCoordinator(CaptureCoordinator* coordinator);
    /// The service given, else the picker's own (created on first use), else none before that.
    WindowSelectionService* windowService() const { return service_; }
    /// Not owned; it must outlive the picker or be cleared first.
    void setWindowService(WindowSelectionService* service);

    const QString& searchText() const { return searchText_; }
    void setSearchText(const QString& text);

    bool isLoading() const;
    int count() const { return static_cast<int>(filtered_.size()); }

    const std::optional<quint32>& selectedID() const { return selectedID_; }
    bool hasSelection() const { return selectedID_.has_value(); }
    int selectedRow() const;
    /// The selected window is in the list the user sees, and no start is under way.
    bool canStart() const { return selectedRow() >= 0 && !starting_; }
    bool isStarting() const { return starting_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    /// The view was shown: empty the search, refresh the list, then preselect the coordinator's
    /// window or else the first one listed. A later disappear() drops the preselection of a
    /// refresh still running.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void disappear();
    /// Refreshes the list; the selection stays as it is.
    Q_INVOKABLE void refresh();
    /// Selects the window of a row; an invalid row changes nothing.
    Q_INVOKABLE void select(int row);
    Q_INVOKABLE void clearSearch() { setSearchText(QString()); }
    /// Starts capturing the selected window, then asks to be dismissed. Does nothing without a
    /// selection, or when the selected window is not in the list the user sees.
    Q_INVOKABLE void start();
    /// Where the desktop chooses windows itself: starts capturing the window chosen there, with
    /// the sound chosen for it, then asks to be dismissed. Nothing before a window was chosen.
    Q_INVOKABLE void startChosenWindow();
    /// Asks to be dismissed, and dismisses the desktop's chooser if it is open.
    Q_INVOKABLE void cancel();

    /// Any thread. Whether a window stays listed for `query`: an empty query keeps every window;
    /// otherwise the application name, then the title, must contain it. Case-insensitive for
    /// `locale` (both sides lowercased by it, then folded); accents count; canonically
    /// equivalent spellings (composed or decomposed) match.
    static bool matchesSearch(const CapturedWindowInfo& window, const QString& query, const QLocale& locale);
    /// Any thread. The symbol of an application's rows: a browser, a media player, or a window.
    static QString applicationSymbol(const QString& appName);
    /// Any thread. "1280 × 720 pt": the frame's whole points, fractions dropped.
    static QString sizeText(const QRectF& frame);
    Q_INVOKABLE QString sizeTextOf(const QRectF& frame) const { return sizeText(frame); }

    void classBegin() override {}
    void componentComplete() override;

signals:
    void coordinatorChanged();
    void windowServiceChanged();
    void searchTextChanged();
    void isLoadingChanged();
    void countChanged();
    void selectionChanged();
    void canStartChanged();
    /// The picker is done: the hosting window closes.
    void dismissRequested();

private:
    WindowSelectionService& ensureService();
    void connectService();
    void rebuildRows();
    void setSelectedID(std::optional<quint32> id);
    void setStarting(bool starting);
    void activeWindowChanged();
    bool isActive(const CapturedWindowInfo& window) const;
    QCoro::Task<> runAppearance();
    QCoro::Task<> runStart(CapturedWindowInfo window);

    QPointer<CaptureCoordinator> coordinator_;
    QPointer<WindowSelectionService> service_;
    std::unique_ptr<WindowSelectionService> ownService_;
    QString searchText_;
    QList<CapturedWindowInfo> filtered_;
    std::optional<quint32> selectedID_;
    std::optional<quint32> activeID_;
    bool starting_ = false;
    quint64 appearance_ = 0;
};

} // namespace kormaq
