#include "ui/Main.h"

#include "core/AtomicFile.h"
#include "core/CachedPage.h"
#include "core/Error.h"
#include "core/PrevCopy.h"
#include "core/SjisCodec.h"
#include "core/WatchClock.h"
#include "core/WatchNotifier.h"
#include "core/WatchSchedule.h"
#include "print/NkPrintDialog.h"
#include "print/NkPrinter.h"
#include "print/NkPrinterError.h"
#include "print/PrintJob.h"
#include "ui/Application.h"
#include "ui/Cfg.h"
#include "ui/ChangeMarker.h"
#include "ui/FramePos.h"
#include "ui/HintHandler.h"
#include "ui/History.h"
#include "ui/MainChrome.h"
#include "ui/ModalDialog.h"
#include "ui/SaveDialog.h"
#include "ui/Ver.h"
#include "ui/WatchBinding.h"
#include "ui/controls/FindBar.h"
#include "ui/controls/MemoOrvex.h"
#include "ui/controls/StaleBar.h"
#include "ui/controls/ToolBarHost.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QStatusTipEvent>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdlib>
#include <utility>

namespace {

// "ＭＳ ゴシック" in Shift-JIS: the face name the settings file stores and gets back.
const QByteArray DefaultMemoFontName
    = QByteArrayLiteral("\x82\x6c\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4e");

// The default face is known as text: opening the Shift-JIS decoder costs start-up a megabyte.
QString faceName(const QByteArray& name)
{
    return name == DefaultMemoFontName ? QStringLiteral("ＭＳ ゴシック") : SjisCodec::decode(name);
}

} // namespace

TFormMain::TFormMain(const ProgramPaths& paths, QWidget* parent)
    : QMainWindow(parent)
    , m_paths(paths)
    , m_iniFile(paths.settingsFile, paths.formerSettingsFile)
    , m_store(paths.instanceName)
    , m_settings(m_iniFile, m_store)
    , m_watchClock(std::make_unique<WatchClock>())
    , m_notifier(std::make_unique<WatchNotifier>())
    , m_runHost(*this)
    , m_fetchRun(HttpCli1, m_pages, m_runHost)
{
    m_schedule = std::make_unique<WatchSchedule>(*m_watchClock);
    connect(&m_fetchRun, &FetchRun::ended, this, [this] {
        m_schedule->runEnded();
        if (m_closed)
            emit closingDone();
    });
    connect(m_notifier.get(), &WatchNotifier::pageChosen, this, &TFormMain::showChosenPage);
    setObjectName(QStringLiteral("FormMain"));
    setWindowTitle(TApplication::title());
    setFont(TApplication::windowFace());
    // Left and top place the frame's corner, as the design bounds do; the size is the client's.
    move(197, 108);
    resize(564, 362);
    // The window's own menu bar, never a platform's global one.
    menuBar()->setNativeMenuBar(false);

    MainChrome::createActions(*this);
    MainChrome::createFindActions(*this);
    MainChrome::createMenus(*this);
    MainChrome::createToolBars(*this);
    // The page table holds which pages are on; the view commands, their menu items and speed
    // buttons follow it.
    m_pages.setEnabledChanged([this] {
        for (int i = 0; i < PageTable::size(); ++i)
            viewAction(i)->setEnabled(m_pages[i].Enabled != 0);
    });

    MemoOrvex1 = new TMemoOrvex(this);
    MemoOrvex1->Margin().setTop(5);
    MemoOrvex1->Margin().setLeft(5);
    // The find bar opens under the view and takes its height from it.
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    StaleBar1 = new TStaleBar(central);
    column->addWidget(StaleBar1);
    column->addWidget(MemoOrvex1, 1);
    FindBar1 = new TFindBar(MemoOrvex1, central);
    column->addWidget(FindBar1);
    connect(FindBar1, &TFindBar::message, this, [this](const QString& text) { setStatusText(0, text); });
    setCentralWidget(central);
    m_changeMarker = new ChangeMarker(MemoOrvex1, this);
    connect(m_changeMarker, &ChangeMarker::compared, this, [this](int count, bool hasPrevious) {
        // Told only of a copy the latest run brought: a failed run brought no changes.
        if (hasPrevious && m_shownPage >= 0 && m_shownCopy.isEmpty() && m_runHost.freshThisRun(m_shownPage))
            setStatusText(0, QStringLiteral("前回から %1 行変更").arg(count));
    });

    MainChrome::createStatusBar(*this);
    MainChrome::createScrollKeys(*this);
    // No pop-up tool tips in this window or its floating tool bars; hints go to panel 0.
    qApp->installEventFilter(this);
    FormCreate();
}

TFormMain::~TFormMain()
{
    HintHandler::set({});
    // The schedule goes before the clock it listens to.
    m_schedule.reset();
}

void TFormMain::ActionHighlightExecute()
{
    m_settings.Highlight = ActionHighlight->isChecked();
    showChanges();
}

void TFormMain::ActionFindExecute()
{
    FindBar1->open();
}

void TFormMain::showChanges()
{
    if (!m_settings.Highlight || m_shownPage < 0) {
        m_changeMarker->clear();
        return;
    }
    if (!m_shownCopy.isEmpty()) {
        // An earlier copy against the one before it, when there is one.
        if (m_shownCopyPrevious.isEmpty())
            m_changeMarker->clear();
        else
            m_changeMarker->compareWith(m_shownCopy, m_shownCopyPrevious);
        return;
    }
    m_changeMarker->compare(m_fetchRun.cacheDir().fileOf(m_pages[m_shownPage]));
}

bool TFormMain::changesPending() const
{
    return m_changeMarker->pending();
}

void TFormMain::MOptionClick()
{
    if (!ToolBar1->isVisible())
        MToolBar->setChecked(false);
    if (!ToolBar2->isVisible())
        MToolBar2->setChecked(false);
}

bool TFormMain::eventFilter(QObject* watched, QEvent* event)
{
    // The keypad's paging keys are a screen reader's review keys: they go on as keys, never as
    // the window's paging shortcuts.
    if (event->type() == QEvent::ShortcutOverride && watched->isWidgetType()
        && static_cast<QWidget*>(watched)->window() == this) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        const bool paging = key->key() == Qt::Key_PageUp || key->key() == Qt::Key_PageDown
            || ((key->key() == Qt::Key_Home || key->key() == Qt::Key_End) && mods == Qt::ControlModifier);
        if ((key->modifiers() & Qt::KeypadModifier) && paging) {
            event->accept();
            return true;
        }
    }
    // A menu of this window opened on its own (not dropped from the menu bar) keeps its hints.
    if (event->type() == QEvent::StatusTip && qobject_cast<QMenu*>(watched)) {
        const QWidget* owner = static_cast<QWidget*>(watched)->parentWidget();
        if (owner && owner->window() == this) {
            TFormMain::event(event);
            return true;
        }
    }
    if (event->type() == QEvent::ToolTip && watched->isWidgetType()) {
        const QWidget* window = static_cast<QWidget*>(watched)->window();
        if (window == this || (window->windowType() == Qt::Tool && window->parentWidget() == this))
            return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

QAction* TFormMain::viewAction(int page) const
{
    return ActionTable.commands.at(page);
}

QToolButton* TFormMain::viewButton(int page) const
{
    return ActionTable.buttons.at(page);
}

int TFormMain::pixelsPerInch() const
{
    const QScreen* s = screen();
    return s ? qRound(s->logicalDotsPerInchY()) : 96;
}

FontSetting TFormMain::memoFont() const
{
    // The height as set keeps its sign (a positive one is a cell height); a font set on the view
    // by other means gives its character height.
    const int pixels = MemoOrvex1->font().pixelSize();
    // A face chosen in the settings dialog replaces the stored name; the same face keeps its bytes.
    const QString family = MemoOrvex1->font().family();
    // A face whose name code page 932 cannot hold keeps the stored name rather than a garbled one.
    const std::optional<QByteArray> encoded = SjisCodec::encode(family);
    const QByteArray name = family == SjisCodec::decode(m_fontName) || !encoded ? m_fontName : *encoded;
    return { name, FontHeightShown(pixels, m_fontHeight) };
}

void TFormMain::setMemoFont(const FontSetting& font)
{
    m_fontName = font.name;
    m_fontHeight = font.height;
    QFont f(faceName(font.name));
    f.setStyleHint(QFont::TypeWriter);
    f.setPixelSize(FontPixelSize(font.height));
    MemoOrvex1->setFont(f);
}

void TFormMain::FormCreate()
{
    // The help file goes with the executable, its extension replaced.
    const QFileInfo executable(m_paths.executable);
    m_helpFile = executable.absolutePath() + QLatin1Char('/') + executable.completeBaseName()
        + QStringLiteral(".hlp");
    FramePosMain = new TFramePos(this);
    FramePosMain->UseIni = true;
    FramePosMain->SettingsFile = m_paths.settingsFile;
    FramePosMain->FormerSettingsFile = m_paths.formerSettingsFile;
    TFramePos::setDesignSize(ToolBar1, QSize(118, 22));
    TFramePos::setDesignSize(ToolBar2, QSize(350, 22));
    FramePosMain->LoadFormPos();
    FramePosMain->LoadToolBarPos(ToolBar1);
    FramePosMain->LoadToolBarPos(ToolBar2);
    HintHandler::set([this](const QString& hint) { DisplayHint(hint); });

    m_fetchRun.setCacheDir(m_paths.cacheDir.isEmpty()
            ? CacheDir::compute(m_paths.instanceName, m_paths.executable)
            : CacheDir(m_paths.cacheDir));

    // The view's font as the window's layout gives it, until the settings say otherwise.
    FontSetting font { DefaultMemoFontName, -12 };
    m_settings.read(m_pages, font, pixelsPerInch());
    m_watch = new WatchBinding(m_iniFile, this);
    m_watch->read();
    m_history = std::make_unique<PageHistory>(m_fetchRun.cacheDir().prefix());
    m_history->prune(m_watchClock->now());
    connectSchedule();
    applyWatchValues(m_watch->values());
    connect(m_watch, &WatchBinding::valuesChanged, this, &TFormMain::applyWatchValues);
    setMemoFont(font);
    ActionHighlight->setChecked(m_settings.Highlight);
}

void TFormMain::applyWatchValues(const WatchValues& values)
{
    m_schedule->setValues(values);
    m_notifier->setEnabled(values.Notify);
}

void TFormMain::connectSchedule()
{
    connect(m_schedule.get(), &WatchSchedule::due, this,
        [this] { TApplication::runHandler([this] { startAutomaticRun(); }); });
    connect(m_schedule.get(), &WatchSchedule::nextRunChanged, this, &TFormMain::showNextRun);
}

void TFormMain::setWatchClock(std::unique_ptr<WatchClock> clock)
{
    m_schedule.reset();
    m_watchClock = std::move(clock);
    m_schedule = std::make_unique<WatchSchedule>(*m_watchClock);
    connectSchedule();
    if (m_fetchRun.running())
        m_schedule->runStarted();
    applyWatchValues(m_watch->values());
}

void TFormMain::startAutomaticRun()
{
    // A dialog open over the window (settings, print) is left alone; the schedule tries again
    // an interval later.
    if (m_closed || m_fetchRun.running() || QApplication::activeModalWidget())
        return;
    m_fetchRun.setBaseUrl(m_settings.BaseUrl);
    m_fetchRun.setUserName(m_settings.UserName);
    m_fetchRun.executeAutomatic();
}

void TFormMain::showNextRun(const QDateTime& next)
{
    const QString text = WatchSchedule::nextRunText(next);
    if (m_fetchRun.running() || m_closed)
        return;
    // Nothing planned any more: the old time goes, but not a text written over it since.
    if (!text.isEmpty())
        setStatusText(0, text);
    else if (!m_nextRunText.isEmpty() && panelText(0) == m_nextRunText)
        setStatusText(0, QString());
    m_nextRunText = text;
}

void TFormMain::showChosenPage(int page)
{
    if (page < 0 || page >= PageTable::size())
        return;
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
    viewAction(page)->trigger();
}

void TFormMain::FormClose()
{
    // Layout and settings reach the file in one write; a refused one leaves the window open.
    IniFile::Batch batch(m_paths.settingsFile);
    FramePosMain->SaveFormPos();
    FramePosMain->SaveToolBarPos(ToolBar1);
    FramePosMain->SaveToolBarPos(ToolBar2);
    m_settings.write(m_pages, memoFont(), pixelsPerInch());
    m_watch->write();
    batch.commit();
    if (m_settings.passwordNotStored())
        showPasswordStoreMessage(
            QStringLiteral("パスワードを保管場所 (Secret Service) に保存できません。\n%1\n"
                           "次回の起動後にパスワードを入力し直してください。")
                .arg(m_settings.passwordStoreError()));
}

const QByteArray& TFormMain::ensurePassword()
{
    const QByteArray& password = m_settings.password();
    if (m_settings.passwordUnreadable() && !m_passwordStoreTold) {
        // Once per run, so a store that is down explains itself instead of a row of 401 boxes.
        m_passwordStoreTold = true;
        showPasswordStoreMessage(
            QStringLiteral("パスワードの保管場所 (Secret Service) に接続できません。\n%1\n"
                           "保管されたパスワードは読み出せず、変更もされません。")
                .arg(m_settings.passwordStoreError()));
    }
    return password;
}

void TFormMain::showPasswordStoreMessage(const QString& text)
{
    TApplication::messageBox(QMessageBox::Warning, TApplication::title(), text, QMessageBox::Ok,
        QMessageBox::Ok, QMessageBox::Ok, this);
}

void TFormMain::closeEvent(QCloseEvent* event)
{
    try {
        FormClose();
        event->accept();
        m_changeMarker->cancel(); // no comparison outlives the window
        // A run in progress gets a short grace, so no hidden process outlives the window.
        m_fetchRun.windowClosed();
        m_closed = true;
        if (!m_fetchRun.running())
            emit closingDone();
    } catch (const std::exception& error) {
        event->ignore();
        TApplication::showException(error);
    }
}

void TFormMain::FormResize()
{
    m_panels[0]->setFixedWidth(qMax(0, frameGeometry().width() - 260));
    m_panels[1]->setFixedWidth(160);
}

void TFormMain::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    FormResize();
}

bool TFormMain::event(QEvent* event)
{
    if (event->type() == QEvent::StatusTip) {
        // One current hint: text written into panel 0 meanwhile stays until the hint changes.
        const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
        if (tip != m_hint) {
            m_hint = tip;
            HintHandler::show(tip);
        }
        return true;
    }
    return QMainWindow::event(event);
}

void TFormMain::DisplayHint(const QString& hint)
{
    const qsizetype bar = hint.indexOf(QLatin1Char('|'));
    setStatusText(0, bar >= 0 ? hint.mid(bar + 1) : hint);
}

QString TFormMain::panelText(int panel) const
{
    return m_panels.at(panel)->text();
}

void TFormMain::setStatusText(int panel, const QString& text)
{
    m_panels.at(panel)->setText(text);
}

void TFormMain::ActionExecGetExecute()
{
    m_fetchRun.setBaseUrl(m_settings.BaseUrl);
    m_fetchRun.setUserName(m_settings.UserName);
    m_fetchRun.execute();
}

void TFormMain::ActionCancelExecute()
{
    m_fetchRun.cancel();
}

void TFormMain::ActionDisp()
{
    const auto* command = qobject_cast<QAction*>(sender());
    if (!command)
        return;
    showPage(command->data().toInt());
}

void TFormMain::showPage(int page)
{
    for (int i = 0; i < PageTable::size(); ++i)
        viewAction(i)->setChecked(false);
    viewAction(page)->setChecked(true);
    viewButton(page)->setChecked(true);

    const QString path = m_fetchRun.cacheDir().fileOf(m_pages[page]);
    MemoOrvex1->setBlock(CachedPage::loadBlock(path));
    // A screen reader names the view after the page it shows.
    MemoOrvex1->setAccessibleName(m_pages[page].Caption);
    m_shownPage = page;
    m_shownCopy.clear();
    m_shownCopyPrevious.clear();
    ActionHistory->setEnabled(true);
    m_runHost.updateStaleBar();
    showChanges();
    const QString time = CachedPage::fileFetchTimeText(path);
    setStatusText(1, QStringLiteral("取得日時 : ") + time);
    setStatusText(2, m_pages[page].Caption);
}

void TFormMain::ActionHistoryExecute()
{
    if (m_shownPage < 0)
        return;
    const QString current = m_fetchRun.cacheDir().fileOf(m_pages[m_shownPage]);
    const QList<PageHistory::Copy> copies
        = m_history->copiesOf(QFileInfo(current).fileName(), m_watchClock->now().date(), current);
    if (!FormHistory1)
        FormHistory1 = new TFormHistory(this);
    FormHistory1->load(copies);
    if (ModalDialog::exec(*FormHistory1) != QDialog::Accepted)
        return;
    const std::optional<PageHistory::Copy> chosen = FormHistory1->chosen();
    if (!chosen)
        return;
    if (chosen->current) {
        showPage(m_shownPage);
        return;
    }
    QString previous;
    for (qsizetype i = 1; i < copies.size(); ++i) {
        if (copies[i].path == chosen->path && chosen->hasPrevious)
            previous = copies[i - 1].path;
    }
    showCopy(*chosen, previous);
}

void TFormMain::showCopy(const PageHistory::Copy& copy, const QString& previousPath)
{
    MemoOrvex1->setBlock(CachedPage::loadBlock(copy.path));
    m_shownCopy = copy.path;
    m_shownCopyPrevious = previousPath;
    StaleBar1->showCopyOf(copy.fetched);
    showChanges();
    setStatusText(1, QStringLiteral("取得日時 : ") + CachedPage::fetchTimeText(copy.fetched));
}

void TFormMain::ActionSaveExecute()
{
    // Made at the first save rather than at start-up (a file dialog is costly to build), then kept.
    if (!SaveDialog1)
        SaveDialog1 = new TSaveDialog(this);
    const QString name = SaveDialog1->execute();
    if (name.isEmpty())
        return;
    // A failed write leaves an existing file as it was.
    if (!AtomicFile::write(name, MemoOrvex1->wholeText()).isEmpty())
        throw EError(QStringLiteral("ファイル %1 を作成できません").arg(name));
}

void TFormMain::ActionExitExecute()
{
    close();
}

void TFormMain::ActionContentExecute()
{
    // No viewer for the Windows help format here; the command stays hidden and does nothing.
}

void TFormMain::ActionAboutExecute()
{
    auto* formVer = findChild<TFormVer*>(QString(), Qt::FindDirectChildrenOnly);
    if (!formVer)
        formVer = new TFormVer(this);
    ModalDialog::exec(*formVer);
}

TFormCfg* TFormMain::formCfg()
{
    // The program creates the dialog as the window's child at start-up; a window on its own makes one.
    auto* form = findChild<TFormCfg*>(QString(), Qt::FindDirectChildrenOnly);
    if (!form)
        form = new TFormCfg(this);
    return form;
}

void TFormMain::ActionCfgExecute()
{
    TFormCfg* form = formCfg();
    form->setView(MemoOrvex1);
    const QByteArray password = ensurePassword(); // read from the store at the first opening
    form->load({ m_settings.UserName, password, m_pages[0].Enabled != 0, m_pages[2].Enabled != 0,
        m_pages[4].Enabled != 0 });
    if (ModalDialog::exec(*form) != QDialog::Accepted)
        return; // a font chosen meanwhile stays
    // Stored only when the window closes.
    const CfgValues values = form->values();
    m_settings.UserName = values.userName;
    // Left as filled in, it stays as the store answers, also when the store is still being asked.
    if (values.password != password)
        m_settings.setPassword(values.password);
    m_pages.setGroupEnabled(0, values.west ? 1 : 0);
    m_pages.setGroupEnabled(2, values.east ? 1 : 0);
    m_pages.setGroupEnabled(4, values.local ? 1 : 0);
    // The view commands follow the flags; the shown page, its marks and the status bar stay,
    // even when its group went off.
}

void TFormMain::ActionPrintExecute()
{
    if (!NkPrinter)
        throw ENkPrinterNoPrinter(QStringLiteral("TNkPrinter.CheckNoPrinter: No Printer"));
    TNkPrintDialog NkPrintDialog1(*NkPrinter, this, &ModalDialog::exec);
    if (!NkPrintDialog1.Execute())
        return;
    TMemoOrvex* memo = MemoOrvex1;
    TPrintJob::print(*NkPrinter,
        { memo->font(), memo->displayLineCount(), [memo](int i) { return memo->displayLine(i); } });
}
