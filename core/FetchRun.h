#pragma once

#include "core/CacheDir.h"
#include "core/CacheWriter.h"
#include "core/Error.h"
#include "core/PageTable.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

class CacheFile;
class THttpCli;

// A page's cache file cannot be created or put in place.
class ECacheFileError : public EError
{
public:
    using EError::EError;
};

// What became of one download, kept apart from HTTP numbers.
enum class DownloadStatus {
    Success,
    Failed, // the server answered with an error or could not be reached: code says how
    Busy, // the client was still busy with another request
    WriteFailed, // the body could not be stored; the earlier copy stays
};

// Outcome of one download: "OK" on success, else the failure's text.
struct DownloadResult
{
    DownloadStatus status = DownloadStatus::Success;
    int code = 0; // the client's failure code: an HTTP status, 404 when unreachable, 1 when busy
    QString message = QStringLiteral("OK");

    // The run asks the user about these.
    bool failed() const { return status == DownloadStatus::Failed || status == DownloadStatus::WriteFailed; }
};

// What the fetch run needs of the window that drives it. Nothing here may wait: what needs an
// answer (the password, the error box) answers later through the run's own slots.
class FetchRunHost
{
public:
    enum class ErrorAnswer { Abort, Retry, Ignore };

    virtual ~FetchRunHost() = default;
    virtual void setStatusText(int panel, const QString& text) = 0;
    virtual void setFetchEnabled(bool execGetEnabled, bool cancelEnabled) = 0;
    // Starts reading the member password; the host hands it to FetchRun::passwordRead, at once
    // when it is known.
    virtual void readPassword() = 0;
    // Opens the "エラー" box with Abort, Retry and Ignore; the answer goes to FetchRun::errorAnswered.
    virtual void askError(const QString& text) = 0;
    // Closes the box askError opened, if it is still open; its answer no longer counts.
    virtual void closeErrorBox() = 0;
    // Executes the first enabled view command, if any.
    virtual void showFirstEnabledPage() = 0;
    // Clicks the cancel button, which runs the cancel command when it is enabled.
    virtual void clickCancelButton() = 0;
    // An error that left the run, for the program's top-level handler to show.
    virtual void reportError(const std::exception& error) = 0;
    // A run starts (its commands already set).
    virtual void runStarted() { }
    // Page index's download failed with this message (in an automatic run, passed over at once).
    virtual void pageFailed(int /*index*/, const QString& /*message*/) { }
    // What this run did for page index: fresh when a new copy is in its cache file; not fresh
    // when its download failed or the run ended before it, so that the earlier copy stays.
    virtual void pageOutcome(int /*index*/, bool /*fresh*/) { }
};

// Downloads every enabled page in page order into its cache file, driven by signals: idle,
// reading the password, requesting a page, asking about a failed page, and idle again. No state
// waits: a window slot that runs meanwhile never has a download below it on the stack.
class FetchRun : public QObject
{
    Q_OBJECT
public:
    enum class State {
        Idle,
        ReadingPassword, // the host reads the password; nothing requested yet
        Requesting, // page currentPage() is on its way
        Asking, // the error box about currentPage() is open
        Storing, // no request in flight; pages' new copies are still being put in place
    };

    FetchRun(THttpCli& client, PageTable& pages, FetchRunHost& host);
    ~FetchRun() override;

    void setCacheDir(const CacheDir& dir) { m_cacheDir = dir; }
    const CacheDir& cacheDir() const { return m_cacheDir; }
    // Taken when a run starts; the password comes from the host (readPassword).
    void setBaseUrl(const QByteArray& url) { m_baseUrl = url; }
    void setUserName(const QByteArray& user) { m_user = user; }
    // The moment each page's address is built for; local now unless a test sets another.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    void execute(); // the fetch command
    // A run that asks nothing: a failed page is passed over as Ignore would. Does nothing while
    // a run is going.
    void executeAutomatic();
    bool automatic() const { return m_automatic; }
    void cancel(); // the cancel command
    bool cancelRequested() const { return m_cancelRequested; }
    bool running() const { return m_state != State::Idle; }
    State state() const { return m_state; }
    int currentPage() const { return m_page; }

    // The window closed: no request starts any more, an open box is closed, and the page in
    // progress gets the grace in all; past it, it is abandoned and its earlier copy stays. The run
    // then ends without showing a page.
    void windowClosed();
    void setCloseGrace(std::chrono::milliseconds grace) { m_closeGrace = grace; }

    // Downloads into a new temporary sibling of path that replaces it only on success,
    // so a failed, aborted or cut-off download leaves the earlier copy untouched.
    // Throws ECacheFileError "ファイル %s を作成できません" when the file cannot be created.
    // Every write is checked as it happens: the file is unbuffered. Waits for the download.
    static DownloadResult downloadPage(THttpCli& client, const QByteArray& url, const QString& path);

public slots:
    // The host's answers.
    void passwordRead(const QByteArray& password);
    void errorAnswered(FetchRunHost::ErrorAnswer answer);

signals:
    // The run is idle again, whichever way it ended.
    void ended();

private:
    bool canStart() const;
    void begin(bool automatic);
    void nextPage(int from);
    void startPage(int index);
    void requestEnded();
    void requestDone(
        int index, const QString& path, const DownloadResult& result, std::unique_ptr<CacheFile> file);
    void pageStored(int index, const QString& path, const QString& reason, bool dropped);
    void settle();
    void askAboutStoreFailure();
    void pageEnded(const DownloadResult& result);
    void finish();
    void leaveOnError(const std::exception& error, bool cancelFirst);
    void tellUnreached();
    static std::unique_ptr<CacheFile> openCacheFile(const QString& path);
    static DownloadResult checkTransfer(THttpCli& client, CacheFile& file, const QString& path);
    static QString writeFailure(const QString& path, const QString& reason);
    static void keepEmptyPageIfMissing(const QString& path);

    THttpCli& m_client;
    PageTable& m_pages;
    FetchRunHost& m_host;
    CacheDir m_cacheDir;
    QByteArray m_baseUrl;
    QByteArray m_user;
    std::function<QDateTime()> m_clock;
    State m_state = State::Idle;
    int m_page = -1;
    int m_unreached = 0; // the pages from here on have not had their turn in this run
    QString m_file; // the cache file of the page in progress
    std::unique_ptr<CacheFile> m_saveFile; // its new copy while it arrives
    // A page's copy is synced and renamed off this thread while the next page is asked for; the
    // writer replaces pages in page order, and a failed page is asked about before the next.
    CacheWriter m_writer;
    int m_pendingStores = 0; // handed to the writer, outcome not yet back
    int m_parkedPage = -1; // a page that failed while earlier ones were being stored
    QString m_parkedPath;
    DownloadResult m_parkedResult;
    int m_failedPage = -1; // stored in vain: asked about once nothing is in flight any more
    DownloadResult m_storeFailure;
    bool m_dropRequest = false; // the request in flight goes for the failed page before it
    bool m_cancelRequested = false;
    bool m_automatic = false; // the run going, or the last one, started by itself
    bool m_restartPending = false;
    bool m_closing = false; // the page in progress is the last, within the grace
    bool m_windowClosed = false; // ends without showing a page
    std::chrono::milliseconds m_closeGrace { 3000 };
};
