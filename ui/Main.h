#pragma once

#include "core/CredentialStore.h"
#include "core/FetchRun.h"
#include "core/IniFile.h"
#include "core/PageHistory.h"
#include "core/PageTable.h"
#include "core/Settings.h"
#include "core/http/HttpCli.h"
#include "ui/MainRunHost.h"

#include <QMainWindow>

#include <array>
#include <functional>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class QToolBar;
class QToolButton;
class TFormCfg;
class TFormHistory;
class WatchBinding;
class WatchClock;
class WatchNotifier;
class WatchSchedule;
struct WatchValues;
class TFramePos;
class TMemoOrvex;
class ToolBarHost;
class TSaveDialog;
class TFindBar;
class TStaleBar;
class ChangeMarker;

// Where the program keeps its files; the entry fills it from the executable's path.
struct ProgramPaths
{
    QString executable;
    QString instanceName;
    QString settingsFile;
    QString cacheDir; // empty: computed at creation
    QString formerSettingsFile = QString(); // read while settingsFile does not exist (see IniFile)
};

class TFormMain : public QMainWindow
{
    Q_OBJECT
public:
    explicit TFormMain(const ProgramPaths& paths, QWidget* parent = nullptr);
    ~TFormMain() override;

    QString panelText(int panel) const;
    FetchRun& fetchRun() { return m_fetchRun; }
    FetchRunHost& runHost() { return m_runHost; }
    const PageTable& pages() const { return m_pages; }
    PageTable& pages() { return m_pages; }
    TMemoOrvex* memo() const { return MemoOrvex1; }
    TFindBar* findBar() const { return FindBar1; }
    TStaleBar* staleBar() const { return StaleBar1; }
    // The automatic fetch: its schedule, its notices and the day's copies.
    WatchSchedule& watchSchedule() { return *m_schedule; }
    WatchNotifier& watchNotifier() { return *m_notifier; }
    PageHistory& history() { return *m_history; }
    // Puts another clock under the schedule (a test's), which plans again from its now.
    void setWatchClock(std::unique_ptr<WatchClock> clock);
    // The path of the day's copy shown in place of the page's cache file; empty for none.
    const QString& shownCopy() const { return m_shownCopy; }
    // The marks of the page shown are still being worked out.
    bool changesPending() const;
    QAction* viewAction(int page) const;
    QToolButton* viewButton(int page) const;
    // ToolBar1 and ToolBar2, docked in the top area or floating in a tool window of their own.
    ToolBarHost* toolBar1Host() const { return m_toolBarHost1; }
    ToolBarHost* toolBar2Host() const { return m_toolBarHost2; }

    QAction* ActionContent;
    QAction* ActionAbout;
    QAction* ActionExecGet;
    QAction* ActionSave;
    QAction* ActionPrint;
    QAction* ActionExit;
    QAction* ActionCfg;
    QAction* ActionWatch;
    QAction* ActionTW;
    QAction* ActionTE;
    QAction* ActionTL;
    QAction* ActionPW;
    QAction* ActionPE;
    QAction* ActionCancel;
    QAction* ActionHighlight;
    QAction* ActionFind;
    QAction* ActionFindNext;
    QAction* ActionFindPrev;
    QAction* ActionHistory;

    TFramePos* FramePosMain = nullptr;

    QToolButton* SpeedButton1;
    QToolButton* SpeedButton2;

    // The help file the hidden help command would open: the executable's path with ".hlp".
    const QString& helpFile() const { return m_helpFile; }

public slots:
    void ActionExecGetExecute();
    void ActionCancelExecute();
    void ActionDisp();
    void ActionSaveExecute();
    void ActionExitExecute();
    void ActionAboutExecute();
    void ActionCfgExecute();
    void ActionPrintExecute();
    void DisplayHint(const QString& hint);
    void MOptionClick();
    void ActionContentExecute();
    void ActionHighlightExecute();
    void ActionFindExecute();
    void ActionHistoryExecute();

signals:
    // The window has closed and its fetch run, if one was going, has ended: the program may end.
    void closingDone();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FormCreate();
    void FormClose();
    void FormResize();
    friend class MainChrome;
    void showPage(int page);
    // Shows a day's copy of the shown page, read-only, compared with previousPath when given.
    void showCopy(const PageHistory::Copy& copy, const QString& previousPath);
    void applyWatchValues(const WatchValues& values);
    void connectSchedule();
    // The schedule says a run is due: one that asks nothing starts unless something is open.
    void startAutomaticRun();
    void showNextRun(const QDateTime& next);
    void showChosenPage(int page);
    TFormCfg* formCfg();
    // Tints what changed since the page's previous copy while highlighting is on.
    void showChanges();
    int pixelsPerInch() const;
    FontSetting memoFont() const;
    void setMemoFont(const FontSetting& font);
    // The password, read from the store when first needed (a fetch run, the settings dialog,
    // the closing); tells the user once when the store cannot be reached.
    const QByteArray& ensurePassword();
    void showPasswordStoreMessage(const QString& text);

    void setStatusText(int panel, const QString& text);

    friend class MainRunHost;

    ProgramPaths m_paths;
    PageTable m_pages;
    // The ten slots, typed: the five view commands, then their five speed buttons, by page.
    struct
    {
        std::array<QAction*, PageCount> commands {};
        std::array<QToolButton*, PageCount> buttons {};
    } ActionTable;
    IniFile m_iniFile;
    CredentialStore m_store;
    Settings m_settings;
    WatchBinding* m_watch = nullptr; // the automatic fetch's settings and dialog
    std::unique_ptr<WatchClock> m_watchClock;
    std::unique_ptr<WatchSchedule> m_schedule;
    std::unique_ptr<WatchNotifier> m_notifier;
    std::unique_ptr<PageHistory> m_history;
    TFormHistory* FormHistory1 = nullptr; // made at the first opening
    QString m_shownCopy;
    QString m_shownCopyPrevious;
    QString m_nextRunText; // what panel 0 was last given of the next run
    THttpCli HttpCli1;
    MainRunHost m_runHost;
    FetchRun m_fetchRun;
    QByteArray m_fontName; // as stored, Shift-JIS
    int m_fontHeight = 0;
    bool m_passwordStoreTold = false;
    bool m_closed = false;

    QAction* MToolBar = nullptr;
    QAction* MToolBar2 = nullptr;
    QToolBar* ToolBar1 = nullptr;
    QToolBar* ToolBar2 = nullptr;
    ToolBarHost* m_toolBarHost1 = nullptr;
    ToolBarHost* m_toolBarHost2 = nullptr;
    TMemoOrvex* MemoOrvex1 = nullptr;
    std::array<QLabel*, 3> m_panels {};
    TSaveDialog* SaveDialog1 = nullptr;
    QString m_helpFile;
    QString m_hint; // the hint last shown; panel 0 changes only when it does
    TFindBar* FindBar1 = nullptr;
    TStaleBar* StaleBar1 = nullptr;
    ChangeMarker* m_changeMarker = nullptr;
    int m_shownPage = -1;
};
