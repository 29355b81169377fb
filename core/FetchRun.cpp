#include "core/FetchRun.h"

#include "core/CacheFile.h"
#include "core/Error.h"
#include "core/PrevCopy.h"
#include "core/http/HttpCli.h"

#include <QFileInfo>
#include <QScopeGuard>

#include <utility>

FetchRun::FetchRun(THttpCli& client, PageTable& pages, FetchRunHost& host)
    : m_client(client)
    , m_pages(pages)
    , m_host(host)
    , m_clock([] { return QDateTime::currentDateTime(); })
{
}

void FetchRun::setCredentials(const QByteArray& user, const QByteArray& password)
{
    m_user = user;
    m_password = password;
}

void FetchRun::execute()
{
    if (m_client.busy()) {
        // Chosen again after cancel while the earlier run's page is still arriving: that page
        // finishes undisturbed, and this run starts once the earlier one has returned.
        m_restartPending = true;
        m_host.setFetchEnabled(false, true);
        return;
    }

    m_cancelRequested = false;
    m_running = true;
    const auto ended = qScopeGuard([this] {
        m_running = false;
        m_closing = false;
        m_client.setDeadline(std::nullopt);
    });
    m_host.setFetchEnabled(false, true);
    m_host.setStatusText(1, QString());
    m_host.setStatusText(2, QString());
    m_client.setUsername(m_user);
    m_client.setPassword(m_password);

    fetchPages();
    try {
        m_host.showFirstEnabledPage();
    } catch (...) {
        // A page view that fails still ends the run: the commands never stay stuck.
        m_restartPending = false;
        m_host.setFetchEnabled(true, false);
        throw;
    }
    m_host.setFetchEnabled(true, false);

    if (std::exchange(m_restartPending, false))
        execute();
}

void FetchRun::windowClosed()
{
    if (!m_running || m_closing)
        return;
    m_closing = true;
    m_restartPending = false;
    m_closeDeadline = std::chrono::steady_clock::now() + m_closeGrace;
    m_client.setDeadline(m_closeDeadline);
}

bool FetchRun::graceSpent() const
{
    return m_closing && std::chrono::steady_clock::now() >= m_closeDeadline;
}

void FetchRun::fetchPages()
{
    for (int i = 0; i < PageTable::size(); ++i) {
        for (;;) {
            const PageEntry& page = m_pages[i];
            if (page.Enabled == 0 || graceSpent())
                break;
            m_host.setStatusText(0, page.Caption + QStringLiteral("情報 取得中"));
            const QByteArray url = m_baseUrl + ExpandUrlTemplate(page.UrlTemplate, m_clock());
            const QString file = m_cacheDir.fileOf(page);
            DownloadResult result;
            try {
                result = downloadPage(m_client, url, file);
            } catch (const ECacheFileError&) {
                throw; // the run stays as it is until the user cancels
            } catch (...) {
                m_host.clickCancelButton();
                throw;
            }
            m_host.setStatusText(0, QString());
            if (result.status != DownloadStatus::Success)
                keepEmptyPageIfMissing(file);
            if (m_cancelRequested || graceSpent())
                return;
            // With the window gone there is nobody to ask; the run goes on within its grace.
            if (!result.failed() || m_closing)
                break;
            const auto answer = m_host.askError(page.Caption + QStringLiteral("\r\n") + result.message);
            if (answer == FetchRunHost::ErrorAnswer::Abort)
                return;
            if (answer == FetchRunHost::ErrorAnswer::Ignore)
                break;
        }
    }
}

void FetchRun::cancel()
{
    m_restartPending = false;
    m_host.setStatusText(0, QString());
    m_host.setFetchEnabled(true, false);
    m_cancelRequested = true;
}

void FetchRun::keepEmptyPageIfMissing(const QString& path)
{
    // A first fetch that failed leaves a page to show, as an empty cache file would; an earlier
    // copy is never touched. If even this write fails, the page view says it cannot open the file.
    if (!QFileInfo::exists(path))
        CacheFile::replace(path, QByteArray());
}

DownloadResult FetchRun::downloadPage(THttpCli& client, const QByteArray& url, const QString& path)
{
    client.setURL(url);

    // The cache file is replaced by commit() only once the whole body is in.
    CacheFile file(path);
    if (!file.open())
        throw ECacheFileError(QStringLiteral("ファイル %1 を作成できません").arg(path));
    const auto fail = [&file](DownloadStatus status, int code, const QString& message) {
        file.cancelWriting();
        return DownloadResult { status, code, message };
    };
    const auto writeFailed = [&path](const QString& reason) {
        return QStringLiteral("ファイル %1 に書き込めません (%2)").arg(path, reason);
    };

    client.setRcvdStream(&file);
    const auto detach = qScopeGuard([&client] { client.setRcvdStream(nullptr); });
    try {
        client.Get();
    } catch (const EHttpStreamError& e) {
        return fail(DownloadStatus::WriteFailed, 0, writeFailed(e.message()));
    } catch (const EHttpException& e) {
        return fail(e.code() == HttpStatus::busy ? DownloadStatus::Busy : DownloadStatus::Failed, e.code(),
            e.message());
    }
    // Only a whole new copy makes the current one the previous copy; a failed rename drops it again.
    PrevCopy prev(path);
    prev.stage();
    if (!file.commit())
        return fail(DownloadStatus::WriteFailed, 0, writeFailed(file.errorString()));
    prev.keep();
    return {};
}
