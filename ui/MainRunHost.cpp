#include "ui/MainRunHost.h"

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
    m_errorBox = TApplication::openMessageBox(QMessageBox::Critical, QStringLiteral("エラー"), text,
        QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore, QMessageBox::Abort, QMessageBox::Abort,
        &w, true, [this](QMessageBox::StandardButton button) {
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
}

void MainRunHost::reportError(const std::exception& error)
{
    TApplication::showException(error);
}

void MainRunHost::runStarted()
{
    m_freshThisRun.fill(false);
    w.setStatusText(0, QString()); // no count of changes from an earlier run stays
}

void MainRunHost::pageOutcome(int index, bool fresh)
{
    m_freshThisRun[index] = fresh;
    m_stale[index] = !fresh;
    if (index == w.m_shownPage && !fresh)
        updateStaleBar();
}

void MainRunHost::updateStaleBar()
{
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
