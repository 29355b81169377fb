#include "ui/MainRunHost.h"

#include "core/CachedPage.h"
#include "core/Error.h"
#include "core/LineDiff.h"
#include "core/PageHistory.h"
#include "core/WatchNotifier.h"
#include "core/WatchSchedule.h"

#include "ui/Application.h"
#include "ui/Main.h"
#include "ui/controls/StaleBar.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QToolButton>

#include <utility>

MainRunHost::MainRunHost(TFormMain& window)
    : w(window)
{
}

void MainRunHost::setStatusText(int panel, const QString& text)
{
    w.setStatusText(panel, text);
}

void MainRunHost::setFetchEnabled(bool execGetEnabled, bool cancelEnabled)
{
    w.ActionExecGet->setEnabled(execGetEnabled);
    w.ActionCancel->setEnabled(cancelEnabled);
}

void MainRunHost::tellPasswordStoreUnreadable()
{
    if (!w.m_settings.passwordUnreadable() || std::exchange(w.m_passwordStoreTold, true))
        return;
    // Not modal: the run goes on meanwhile, and cancel stays at hand.
    TApplication::openMessageBox(QMessageBox::Warning, TApplication::title(),
        QStringLiteral("パスワードの保管場所 (Secret Service) に接続できません。\n%1\n"
                       "保管されたパスワードは読み出せず、変更もされません。")
            .arg(w.m_settings.passwordStoreError()),
        QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok, &w, false, [](QMessageBox::StandardButton) {});
}

void MainRunHost::readPassword()
{
    if (w.m_settings.passwordKnown()) {
        tellPasswordStoreUnreadable();
        w.m_fetchRun.passwordRead(w.m_settings.Password);
        return;
    }
    if (w.m_settings.passwordReading())
        return; // a read already asked answers this run too
    w.m_settings.beginPasswordRead();
    w.m_store.readAsync(&w, [this](const CredentialStore::ReadResult& result) {
        w.m_settings.takePasswordRead(result);
        tellPasswordStoreUnreadable();
        w.m_fetchRun.passwordRead(w.m_settings.Password);
    });
}

void MainRunHost::askError(const QString& text)
{
    // Abort is the default, so a held Enter never retries a failing server in a loop. The box
    // blocks this window only; the run waits for its answer in its own state, not on the stack.
    w.m_schedule->setBoxOpen(true);
    m_errorBox = TApplication::openMessageBox(QMessageBox::Critical, QStringLiteral("エラー"), text,
        QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore, QMessageBox::Abort, QMessageBox::Abort,
        &w, true, [this](QMessageBox::StandardButton button) {
            w.m_schedule->setBoxOpen(false);
            switch (button) {
            case QMessageBox::Retry:
                w.m_fetchRun.errorAnswered(ErrorAnswer::Retry);
                break;
            case QMessageBox::Ignore:
                w.m_fetchRun.errorAnswered(ErrorAnswer::Ignore);
                break;
            default:
                w.m_fetchRun.errorAnswered(ErrorAnswer::Abort);
                break;
            }
        });
}

void MainRunHost::closeErrorBox()
{
    delete m_errorBox.data();
    w.m_schedule->setBoxOpen(false);
}

void MainRunHost::reportError(const std::exception& error)
{
    TApplication::showException(error);
}

void MainRunHost::runStarted()
{
    m_freshThisRun.fill(false);
    w.m_schedule->runStarted();
    w.setStatusText(0, QString()); // no count of changes from an earlier run stays
}

void MainRunHost::pageOutcome(int index, bool fresh)
{
    if (fresh)
        keepAndTell(index);
    m_freshThisRun[index] = fresh;
    m_stale[index] = !fresh;
    if (index == w.m_shownPage && !fresh)
        updateStaleBar();
}

void MainRunHost::pageFailed(int index, const QString& message)
{
    if (w.m_fetchRun.automatic())
        w.m_notifier->pageFailed(index, w.m_pages[index].Caption, message);
}

void MainRunHost::keepAndTell(int index)
{
    const QString path = w.m_fetchRun.cacheDir().fileOf(w.m_pages[index]);
    // With the watch off, the cache folder stays as it always was. A copy that cannot be kept
    // leaves the page as fetched.
    if (w.m_schedule->values().Enabled)
        w.m_history->keepReplaced(path);
    if (!w.m_fetchRun.automatic()) {
        w.m_notifier->pageFetched(index);
        return;
    }
    try {
        const CachedPage::Block block = CachedPage::loadBlock(path);
        w.m_notifier->pageChanged(
            index, w.m_pages[index].Caption, block, LineDiff::sincePrevious(path, block));
    } catch (const EError&) {
        w.m_notifier->pageFetched(index); // the page view tells it cannot open the file
    }
}

void MainRunHost::updateStaleBar()
{
    if (!w.m_shownCopy.isEmpty())
        return; // the bar tells which of the day's copies is shown
    const int shown = w.m_shownPage;
    const QFileInfo file(shown >= 0 ? w.m_fetchRun.cacheDir().fileOf(w.m_pages[shown]) : QString());
    if (shown < 0 || !m_stale[shown] || !file.exists()) {
        w.StaleBar1->hide();
        return;
    }
    w.StaleBar1->showFor(file.lastModified());
}

void MainRunHost::showFirstEnabledPage()
{
    // A run that started by itself brings the member's page up to date and leaves it in view.
    const int shown = w.m_shownPage;
    if (w.m_fetchRun.automatic() && shown >= 0 && w.m_pages[shown].Enabled != 0) {
        w.viewAction(shown)->trigger();
        return;
    }
    for (int i = 0; i < PageTable::size(); ++i) {
        if (w.m_pages[i].Enabled != 0) {
            w.viewAction(i)->trigger();
            return;
        }
    }
}

void MainRunHost::clickCancelButton()
{
    w.SpeedButton2->click();
}
