#pragma once

#include "core/FetchRun.h"
#include "core/PageTable.h"

#include <QPointer>

#include <array>

class QMessageBox;
class TFormMain;

// The fetch run's host in the main window: the status panels and the two commands, the password
// read without waiting, the error box, the page shown at the end, and what the window tells of
// each page's outcome (the stale bar over the view, the count of changes in panel 0).
class MainRunHost : public FetchRunHost
{
public:
    explicit MainRunHost(TFormMain& window);

    // The latest run fetched a new copy of page.
    bool freshThisRun(int page) const { return m_freshThisRun.at(page); }
    // The bar over the view while the page shown is an earlier copy.
    void updateStaleBar();

    void setStatusText(int panel, const QString& text) override;
    void setFetchEnabled(bool execGetEnabled, bool cancelEnabled) override;
    void readPassword() override;
    void askError(const QString& text) override;
    void closeErrorBox() override;
    void showFirstEnabledPage() override;
    void clickCancelButton() override;
    void reportError(const std::exception& error) override;
    void runStarted() override;
    void pageOutcome(int index, bool fresh) override;
    void pageFailed(int index, const QString& message) override;

private:
    // A new copy of page index is in: the one it replaced joins the day's copies, and the
    // member hears of what changed.
    void keepAndTell(int index);
    // Once per program run, without waiting, when the store could not be read.
    void tellPasswordStoreUnreadable();

    TFormMain& w;
    QPointer<QMessageBox> m_errorBox;
    // By page: the last download failed, or a run ended before it; until a download succeeds.
    std::array<bool, PageCount> m_stale {};
    std::array<bool, PageCount> m_freshThisRun {};
};
