#pragma once

#include "core/CacheDir.h"
#include "core/Error.h"
#include "core/PageTable.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>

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

// What the fetch run needs of the window that drives it.
class FetchRunHost
{
public:
    enum class ErrorAnswer { Abort, Retry, Ignore };

    virtual ~FetchRunHost() = default;
    virtual void setStatusText(int panel, const QString& text) = 0;
    virtual void setFetchEnabled(bool execGetEnabled, bool cancelEnabled) = 0;
    // The "エラー" box with Abort, Retry and Ignore.
    virtual ErrorAnswer askError(const QString& text) = 0;
    // Executes the first enabled view command, if any.
    virtual void showFirstEnabledPage() = 0;
    // Clicks the cancel button, which runs the cancel command when it is enabled.
    virtual void clickCancelButton() = 0;
};

// Downloads every enabled page in page order into its cache file.
class FetchRun
{
public:
    FetchRun(THttpCli& client, PageTable& pages, FetchRunHost& host);

    void setCacheDir(const CacheDir& dir) { m_cacheDir = dir; }
    const CacheDir& cacheDir() const { return m_cacheDir; }
    void setBaseUrl(const QByteArray& url) { m_baseUrl = url; }
    void setCredentials(const QByteArray& user, const QByteArray& password);
    // The moment each page's address is built for; local now unless a test sets another.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    void execute(); // the fetch command
    void cancel(); // the cancel command
    bool cancelRequested() const { return m_cancelRequested; }
    bool running() const { return m_running; }

    // The window closed during a run: the rest of the run gets the grace in total, asks
    // nothing more, and then abandons the page in progress, whose earlier copy stays.
    void windowClosed();
    void setCloseGrace(std::chrono::milliseconds grace) { m_closeGrace = grace; }

    // Downloads into a new temporary sibling of path that replaces it only on success,
    // so a failed, aborted or cut-off download leaves the earlier copy untouched.
    // Throws ECacheFileError "ファイル %s を作成できません" when the file cannot be created.
    // Every write is checked as it happens: the file is unbuffered.
    static DownloadResult downloadPage(THttpCli& client, const QByteArray& url, const QString& path);

private:
    void fetchPages();
    bool graceSpent() const;
    static void keepEmptyPageIfMissing(const QString& path);

    THttpCli& m_client;
    PageTable& m_pages;
    FetchRunHost& m_host;
    CacheDir m_cacheDir;
    QByteArray m_baseUrl;
    QByteArray m_user;
    QByteArray m_password;
    std::function<QDateTime()> m_clock;
    bool m_cancelRequested = false;
    bool m_restartPending = false;
    bool m_running = false;
    bool m_closing = false;
    std::chrono::milliseconds m_closeGrace { 3000 };
    std::chrono::steady_clock::time_point m_closeDeadline {};
};
