#include "FetchRun.h"

#include "Error.h"
#include "HttpCli.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryFile>

#include <cstdio>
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
    m_host.setFetchEnabled(false, true);
    m_host.setStatusText(1, QString());
    m_host.setStatusText(2, QString());
    m_client.setUsername(m_user);
    m_client.setPassword(m_password);

    fetchPages();
    m_host.showFirstEnabledPage();
    m_host.setFetchEnabled(true, false);

    if (std::exchange(m_restartPending, false))
        execute();
}

void FetchRun::fetchPages()
{
    for (int i = 0; i < PageTable::size(); ++i) {
        for (;;) {
            const PageEntry& page = m_pages[i];
            if (page.Enabled == 0)
                break;
            m_host.setStatusText(0, page.Caption + QStringLiteral("情報 取得中"));
            const QByteArray url = m_baseUrl + ExpandUrlTemplate(page.UrlTemplate, m_clock());
            const QString file = m_cacheDir + QString::fromLocal8Bit(page.FileName);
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
            if (m_cancelRequested)
                return;
            if (result.status < 400)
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

DownloadResult FetchRun::downloadPage(THttpCli& client, const QByteArray& url, const QString& path)
{
    DownloadResult result;
    client.setURL(url);

    // A new 0600 sibling (O_EXCL: never through a planted link) that replaces the cache file
    // only once the whole body is in; otherwise it is removed and the earlier copy stays.
    QTemporaryFile temp(path + QStringLiteral(".XXXXXX"));
    if (!temp.open())
        throw ECacheFileError(QStringLiteral("ファイル %1 を作成できません").arg(path));
    const auto writeFailed = [&] {
        result.status = HttpStreamWriteFailed;
        result.message = QStringLiteral("ファイル %1 に書き込めません (%2)").arg(path, temp.errorString());
    };

    client.setRcvdStream(&temp);
    const auto detach = qScopeGuard([&client] { client.setRcvdStream(nullptr); });
    try {
        client.Get();
    } catch (const EHttpException& e) {
        result.status = e.code();
        result.message = e.message();
        if (e.code() == HttpStreamWriteFailed)
            writeFailed();
        return result;
    }

    if (!temp.flush() || temp.error() != QFileDevice::NoError) {
        writeFailed();
        return result;
    }
    const QByteArray from = QFile::encodeName(temp.fileName());
    const QByteArray to = QFile::encodeName(path);
    if (::rename(from.constData(), to.constData()) != 0)
        throw ECacheFileError(QStringLiteral("ファイル %1 を作成できません").arg(path));
    temp.setAutoRemove(false);
    return result;
}
