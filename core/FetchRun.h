#pragma once

#include "Error.h"
#include "PageTable.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>

class THttpCli;

// A page's cache file cannot be created or put in place.
class ECacheFileError : public EError
{
public:
    using EError::EError;
};

// Outcome of one download: status 0 and "OK" on success, else the client's failure code.
struct DownloadResult
{
    int status = 0;
    QString message = QStringLiteral("OK");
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

    void setCacheDir(const QString& dir) { m_cacheDir = dir; }
    const QString& cacheDir() const { return m_cacheDir; }
    void setBaseUrl(const QByteArray& url) { m_baseUrl = url; }
    void setCredentials(const QByteArray& user, const QByteArray& password);
    // The moment each page's address is built for; local now unless a test sets another.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    void execute(); // the fetch command
    void cancel();  // the cancel command
    bool cancelRequested() const { return m_cancelRequested; }

    // Downloads into a new temporary sibling of path that replaces it only on success,
    // so a failed, aborted or cut-off download leaves the earlier copy untouched.
    // Throws ECacheFileError "ファイル %s を作成できません" when the file cannot be created.
    static DownloadResult downloadPage(THttpCli& client, const QByteArray& url, const QString& path);

private:
    void fetchPages();

    THttpCli& m_client;
    PageTable& m_pages;
    FetchRunHost& m_host;
    QString m_cacheDir;
    QByteArray m_baseUrl;
    QByteArray m_user;
    QByteArray m_password;
    std::function<QDateTime()> m_clock;
    bool m_cancelRequested = false;
    bool m_restartPending = false;
};
