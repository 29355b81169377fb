#include "core/FetchRun.h"

#include "core/CacheFile.h"
#include "core/Error.h"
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
    connect(&m_client, &THttpCli::finished, this, &FetchRun::requestEnded);
    connect(&m_writer, &CacheWriter::stored, this, &FetchRun::pageStored);
}

FetchRun::~FetchRun()
{
    // A client that outlives the run must not keep writing into the run's file.
    if (m_saveFile)
        m_client.setRcvdStream(nullptr);
}

void FetchRun::execute()
{
    if (!canStart()) {
        // Chosen again after cancel while the earlier run's page is still arriving: that page
        // finishes undisturbed, and this run starts once the earlier one has ended.
        m_restartPending = true;
        m_host.setFetchEnabled(false, true);
        return;
    }
    begin(false);
}

void FetchRun::executeAutomatic()
{
    if (!canStart() || m_restartPending)
        return;
    begin(true);
}

bool FetchRun::canStart() const
{
    // Idle, the client free and every page of the last run in place.
    return m_state == State::Idle && !m_client.busy() && m_pendingStores == 0;
}

void FetchRun::begin(bool automatic)
{
    m_automatic = automatic;
    m_cancelRequested = false;
    m_closing = false;
    m_windowClosed = false;
    m_writer.resume();
    m_page = -1;
    m_unreached = 0;
    m_state = State::ReadingPassword;
    m_host.setFetchEnabled(false, true);
    m_host.setStatusText(1, QString());
    m_host.setStatusText(2, QString());
    m_host.runStarted();
    m_host.readPassword();
}

void FetchRun::passwordRead(const QByteArray& password)
{
    if (m_state != State::ReadingPassword)
        return; // cancelled or closed while the store was asked
    m_client.setUsername(m_user);
    m_client.setPassword(password);
    nextPage(0);
}

void FetchRun::nextPage(int from)
{
    int index = from;
    while (index < PageTable::size() && m_pages[index].Enabled == 0)
        ++index;
    if (index >= PageTable::size() || m_closing) {
        finish();
        return;
    }
    startPage(index);
}

void FetchRun::startPage(int index)
{
    m_page = index;
    m_unreached = index + 1;
    const PageEntry& page = m_pages[index];
    if (page.Enabled == 0) {
        // Retried after its group went off in the settings dialog.
        nextPage(index + 1);
        return;
    }
    m_host.setStatusText(0, page.Caption + QStringLiteral("情報 取得中"));
    const QByteArray url = m_baseUrl + ExpandUrlTemplate(page.UrlTemplate, m_clock());
    m_file = m_cacheDir.fileOf(page);
    try {
        m_saveFile = openCacheFile(m_file);
    } catch (const ECacheFileError& error) {
        if (m_automatic) {
            pageEnded({ DownloadStatus::WriteFailed, 0, error.message() }); // nobody to ask
            return;
        }
        leaveOnError(error, false); // the commands stay as they are until the user cancels
        return;
    }
    m_client.setURL(url);
    m_client.setRcvdStream(m_saveFile.get());
    m_state = State::Requesting;
    try {
        m_client.start();
    } catch (const EHttpException& error) {
        if (error.code() != HttpStatus::busy) {
            leaveOnError(error, true);
            return;
        }
        m_client.setRcvdStream(nullptr);
        m_saveFile.reset();
        pageEnded({ DownloadStatus::Busy, error.code(), error.message() });
    } catch (const std::exception& error) {
        leaveOnError(error, true);
    }
}

void FetchRun::requestEnded()
{
    if (m_state != State::Requesting || !m_saveFile)
        return; // a GET that is not the run's
    DownloadResult result;
    try {
        result = checkTransfer(m_client, *m_saveFile, m_file);
    } catch (const std::exception& error) {
        m_saveFile.reset();
        leaveOnError(error, true);
        return;
    }
    std::unique_ptr<CacheFile> file = std::move(m_saveFile);
    if (std::exchange(m_dropRequest, false)) {
        // A page before it could not be stored: this copy goes, and the page is asked for again
        // after the answer about that one.
        file.reset();
        if (!m_closing)
            m_client.setDeadline(std::nullopt);
        settle();
        return;
    }
    if (result.status != DownloadStatus::Success && m_pendingStores > 0) {
        // Asked about only once the pages before it are in place (or one of them failed).
        file.reset();
        m_parkedPage = m_page;
        m_parkedPath = m_file;
        m_parkedResult = result;
        m_state = State::Storing;
        return;
    }
    requestDone(m_page, m_file, result, std::move(file));
}

void FetchRun::requestDone(
    int index, const QString& path, const DownloadResult& result, std::unique_ptr<CacheFile> file)
{
    m_page = index;
    m_file = path;
    if (result.status != DownloadStatus::Success) {
        file.reset();
        pageEnded(result);
        return;
    }
    m_host.setStatusText(0, QString());
    ++m_pendingStores;
    m_writer.store(std::move(file), path, index);
    if (m_cancelRequested || m_closing) {
        m_state = State::Storing; // ends once the pages are in place
        return;
    }
    nextPage(index + 1);
}

void FetchRun::pageStored(int index, const QString& path, const QString& reason, bool dropped)
{
    --m_pendingStores;
    if (!dropped) {
        if (!reason.isEmpty())
            keepEmptyPageIfMissing(path);
        m_host.pageOutcome(index, reason.isEmpty());
    }
    // A dropped page has its turn again after the answer about the failed one, or is unreached.
    if (m_state == State::Idle) {
        // The run left on an error meanwhile; a fetch chosen since starts once all is in place.
        if (m_pendingStores == 0 && std::exchange(m_restartPending, false))
            execute();
        return;
    }
    if (!dropped && !reason.isEmpty()) {
        m_failedPage = index;
        m_storeFailure = { DownloadStatus::WriteFailed, 0, writeFailure(path, reason) };
        m_parkedPage = -1; // a later page's failure is not asked about before this one
        if (m_state == State::Requesting) {
            // Nothing after the failed page is replaced before the user has answered about it.
            m_dropRequest = true;
            m_client.setDeadline(std::chrono::steady_clock::now());
            return;
        }
    }
    if (m_state == State::Storing)
        settle();
}

void FetchRun::settle()
{
    // No request in flight: what comes next waits for every page handed to the writer.
    if (m_pendingStores > 0) {
        m_state = State::Storing;
        return;
    }
    if (m_failedPage >= 0) {
        askAboutStoreFailure();
        return;
    }
    if (m_parkedPage >= 0) {
        const int parked = std::exchange(m_parkedPage, -1);
        requestDone(parked, m_parkedPath, m_parkedResult, nullptr);
        return;
    }
    finish();
}

void FetchRun::askAboutStoreFailure()
{
    m_writer.resume();
    m_page = std::exchange(m_failedPage, -1);
    m_file = m_cacheDir.fileOf(m_pages[m_page]);
    m_unreached = m_page + 1; // the pages dropped after it have not had their turn
    m_host.setStatusText(0, QString());
    if (m_cancelRequested || m_closing) {
        finish();
        return;
    }
    if (m_automatic) {
        // A run that started by itself asks nothing: the page keeps its earlier copy, as Ignore leaves it.
        m_host.pageFailed(m_page, m_storeFailure.message);
        nextPage(m_page + 1);
        return;
    }
    m_state = State::Asking;
    m_host.askError(m_pages[m_page].Caption + QStringLiteral("\r\n") + m_storeFailure.message);
}

void FetchRun::pageEnded(const DownloadResult& result)
{
    m_host.setStatusText(0, QString());
    if (result.status != DownloadStatus::Success)
        keepEmptyPageIfMissing(m_file);
    m_host.pageOutcome(m_page, result.status == DownloadStatus::Success);
    if (m_cancelRequested || m_closing) {
        finish();
        return;
    }
    if (result.failed())
        m_host.pageFailed(m_page, result.message);
    if (!result.failed() || m_automatic) {
        nextPage(m_page + 1);
        return;
    }
    m_state = State::Asking;
    m_host.askError(m_pages[m_page].Caption + QStringLiteral("\r\n") + result.message);
}

void FetchRun::errorAnswered(FetchRunHost::ErrorAnswer answer)
{
    if (m_state != State::Asking)
        return; // the box was closed by the run itself
    switch (answer) {
    case FetchRunHost::ErrorAnswer::Retry:
        startPage(m_page); // its flag tested again, a new date, a new copy
        break;
    case FetchRunHost::ErrorAnswer::Ignore:
        nextPage(m_page + 1);
        break;
    case FetchRunHost::ErrorAnswer::Abort:
        finish();
        break;
    }
}

void FetchRun::tellUnreached()
{
    for (int i = m_unreached; i < PageTable::size(); ++i) {
        if (m_pages[i].Enabled != 0)
            m_host.pageOutcome(i, false);
    }
    m_unreached = PageTable::size();
}

void FetchRun::finish()
{
    if (m_pendingStores > 0) {
        m_state = State::Storing; // settle() ends the run once all is in place
        return;
    }
    tellUnreached();
    m_state = State::Idle;
    m_closing = false;
    m_client.setDeadline(std::nullopt);
    if (m_windowClosed) {
        // Nobody to show a page to, and no box may come after the close.
        m_host.setFetchEnabled(true, false);
        emit ended();
        return;
    }
    try {
        m_host.showFirstEnabledPage();
    } catch (const std::exception& error) {
        // A page view that fails still ends the run: the commands never stay stuck.
        m_restartPending = false;
        m_host.setFetchEnabled(true, false);
        emit ended();
        m_host.reportError(error);
        return;
    }
    m_host.setFetchEnabled(true, false);
    emit ended();
    if (std::exchange(m_restartPending, false))
        execute();
}

void FetchRun::leaveOnError(const std::exception& error, bool cancelFirst)
{
    m_client.setRcvdStream(nullptr);
    m_saveFile.reset();
    m_parkedPage = -1;
    m_failedPage = -1;
    m_dropRequest = false;
    if (m_page >= 0)
        m_host.pageOutcome(m_page, false);
    tellUnreached();
    if (cancelFirst)
        m_host.clickCancelButton();
    m_state = State::Idle;
    m_closing = false;
    m_restartPending = false;
    m_client.setDeadline(std::nullopt);
    emit ended();
    m_host.reportError(error);
}

void FetchRun::cancel()
{
    m_restartPending = false;
    m_host.setStatusText(0, QString());
    m_host.setFetchEnabled(true, false);
    m_cancelRequested = true;
    // With no page in progress there is nothing to wait for.
    if (m_state == State::ReadingPassword) {
        finish();
    } else if (m_state == State::Asking) {
        m_state = State::Idle;
        m_host.closeErrorBox();
        finish();
    }
}

void FetchRun::windowClosed()
{
    if (m_state == State::Idle)
        return;
    m_restartPending = false;
    m_windowClosed = true;
    switch (m_state) {
    case State::ReadingPassword:
        finish();
        break;
    case State::Asking:
        m_state = State::Idle;
        m_host.closeErrorBox();
        finish();
        break;
    case State::Requesting:
        m_closing = true;
        m_client.setDeadline(std::chrono::steady_clock::now() + m_closeGrace);
        break;
    case State::Storing:
        m_closing = true; // the page being stored is the last; its write is waited for
        break;
    case State::Idle:
        break;
    }
}

void FetchRun::keepEmptyPageIfMissing(const QString& path)
{
    // A first fetch that failed leaves a page to show, as an empty cache file would; an earlier
    // copy is never touched. If even this write fails, the page view says it cannot open the file.
    if (!QFileInfo::exists(path))
        CacheFile::replace(path, QByteArray());
}

std::unique_ptr<CacheFile> FetchRun::openCacheFile(const QString& path)
{
    // The cache file is replaced by commit() only once the whole body is in.
    auto file = std::make_unique<CacheFile>(path);
    if (!file->open())
        throw ECacheFileError(QStringLiteral("ファイル %1 を作成できません").arg(path));
    return file;
}

QString FetchRun::writeFailure(const QString& path, const QString& reason)
{
    return QStringLiteral("ファイル %1 に書き込めません (%2)").arg(path, reason);
}

DownloadResult FetchRun::checkTransfer(THttpCli& client, CacheFile& file, const QString& path)
{
    client.setRcvdStream(nullptr);
    const auto fail = [&file](DownloadStatus status, int code, const QString& message) {
        file.cancelWriting();
        return DownloadResult { status, code, message };
    };
    try {
        client.checkResult();
    } catch (const EHttpStreamError& e) {
        return fail(DownloadStatus::WriteFailed, 0, writeFailure(path, e.message()));
    } catch (const EHttpException& e) {
        return fail(e.code() == HttpStatus::busy ? DownloadStatus::Busy : DownloadStatus::Failed, e.code(),
            e.message());
    } catch (...) {
        file.cancelWriting();
        throw;
    }
    return {};
}

DownloadResult FetchRun::downloadPage(THttpCli& client, const QByteArray& url, const QString& path)
{
    client.setURL(url);
    const std::unique_ptr<CacheFile> file = openCacheFile(path);
    client.setRcvdStream(file.get());
    const auto detach = qScopeGuard([&client] { client.setRcvdStream(nullptr); });
    try {
        client.Get();
    } catch (const EHttpException&) {
        // Told apart by checkTransfer, as the run does.
    } catch (const EHttpStreamError&) {
    } catch (...) {
        file->cancelWriting();
        throw;
    }
    DownloadResult result = checkTransfer(client, *file, path);
    if (result.status != DownloadStatus::Success)
        return result;
    const QString reason = CacheWriter::storeNow(*file, path);
    if (!reason.isEmpty())
        return { DownloadStatus::WriteFailed, 0, writeFailure(path, reason) };
    return result;
}

// Its own object, so that a program using only the fetch run does not pull in every core class.
#include "moc_FetchRun.cpp"
