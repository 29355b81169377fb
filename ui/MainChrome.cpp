/*
 * Builds the main window's commands, menus, two tool bars, status bar and keyboard shortcuts, and
 * stores the pointers in the TFormMain passed in. A command is a QAction whose triggered signal
 * leads to a window method; menu items and buttons are attached to it and take their state from
 * it. createActions and createFindActions must therefore run before createMenus, and createActions
 * before createToolBars, because the header gives the command pointers no initial value.
 * createScrollKeys needs MemoOrvex1 to exist already. Handlers that use the find bar, the tool
 * bars or m_watch read those pointers only when they run, so these may be made later, but before
 * the first use.
 */
#include "ui/MainChrome.h"

#include "ui/Main.h"

#include "core/CachedPage.h"
#include "ui/Application.h"
#include "ui/WatchBinding.h"
#include "ui/controls/FindBar.h"
#include "ui/controls/ImageList.h"
#include "ui/controls/MemoOrvex.h"
#include "ui/controls/RadioMarkStyle.h"
#include "ui/controls/ToolBarHost.h"

#include <QActionGroup>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QScrollBar>
#include <QShortcut>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

#include <type_traits>

namespace {

// The status bar's face, narrowed until the widest fetch time of the locale fits panel 1's 160
// pixels: the Japanese faces here have wider digits than the Windows face the widths were made for.
QFont statusFont(QFont font, int panelWidth, const QLocale& locale)
{
    // The twelve samples differ in month only, since the length of a locale's month text can vary;
    // day 28 exists in each month.
    const QFontMetrics metrics(font);
    int widest = 0;
    for (int month = 1; month <= 12; ++month) {
        const QDateTime sample(QDate(2000, month, 28), QTime(20, 58, 58));
        const QString text = QStringLiteral("取得日時 : ") + CachedPage::fetchTimeText(sample, locale);
        widest = std::max(widest, metrics.horizontalAdvance(text));
    }
    // The stretch is a rounded-down percentage: with 156 pixels available and a widest text of
    // 180, 100 * 156 / 180 gives 86. The floor of 60 keeps the text readable, so at 156 pixels a
    // text wider than 260 still overruns. A font that fits is returned unchanged.
    if (widest > panelWidth)
        font.setStretch(std::max(60, 100 * panelWidth / widest));
    return font;
}

// A menu item with a caption of its own that follows its command's state and runs it.
QAction* addBoundItem(QMenu* menu, QAction* command, const QString& caption = QString())
{
    // Without a caption the menu shares the command itself, so there is no state to copy and the
    // caller gets the command back, not a new item.
    if (caption.isEmpty()) {
        menu->addAction(command);
        return command;
    }
    // The icon, status tip and checkable flag are copied once, here; later changes to them on the
    // command do not reach the item. Set them before building the menus.
    auto* item = menu->addAction(command->icon(), caption);
    item->setStatusTip(command->statusTip());
    item->setCheckable(command->isCheckable());
    // Copies in one direction, from command to item, so an update cannot loop back. Running it
    // twice for one change is harmless, as setting an equal value does nothing.
    const auto follow = [item, command] {
        item->setEnabled(command->isEnabled());
        item->setVisible(command->isVisible());
        item->setChecked(command->isChecked());
    };
    // Takes over the state the command already has, for example ActionCancel, which is disabled
    // before the menus are built; the signals below report later changes only.
    follow();
    QObject::connect(command, &QAction::changed, item, follow);
    QObject::connect(command, &QAction::toggled, item, follow);
    // Clicking an unmarked view item makes Qt mark it first; follow() takes that mark back, then
    // trigger() toggles the command and runs its handler, and the command's toggled signal sets
    // the mark again. Without the first follow() the item could keep a mark its command does not
    // have.
    QObject::connect(item, &QAction::triggered, command, [command, follow] {
        follow(); // the item toggled itself; the command decides the mark
        command->trigger();
    });
    return item;
}

} // namespace

void MainChrome::createActions(TFormMain& w)
{
    // The window is the parent and so owns the action. The handler may be a TFormMain method or a
    // callable without arguments; the constexpr test compiles only the call that suits its type.
    const auto make = [&w](const QString& caption, const QString& hint, int image, auto handler) {
        auto* action = new QAction(TImageList::icon(image), caption, &w);
        action->setStatusTip(hint);
        // Every command made here starts with 0, which is also the page number of ActionTW, so the
        // data alone does not tell a view command from another.
        action->setData(0);
        // Through runHandler, so that no error of a command crosses Qt's signal code.
        QObject::connect(action, &QAction::triggered, &w, [&w, handler] {
            TApplication::runHandler([&] {
                if constexpr (std::is_member_function_pointer_v<decltype(handler)>)
                    (w.*handler)();
                else
                    handler();
            });
        });
        return action;
    };
    w.ActionContent = make(QStringLiteral("目次(&C)"), QStringLiteral("ヘルプを表示します"),
        TImageList::HelpBook, &TFormMain::ActionContentExecute);
    w.ActionContent->setVisible(false);
    w.ActionAbout = make(QStringLiteral("バージョン情報(&A)"), QStringLiteral("バージョン情報を表示します"),
        TImageList::Question, &TFormMain::ActionAboutExecute);
    w.ActionExecGet = make(QStringLiteral("直前情報の取得(&G)"), QStringLiteral("直前情報を取得します"),
        TImageList::Start, &TFormMain::ActionExecGetExecute);
    // Tool buttons show the icon text while menus show the full caption, so the 48-pixel button
    // gets this short word.
    w.ActionExecGet->setIconText(QStringLiteral("取得"));
    w.ActionSave = make(QStringLiteral("名前を付けて保存する(&S)"), QStringLiteral("ファイルに保存します"),
        TImageList::Floppy, &TFormMain::ActionSaveExecute);
    w.ActionPrint = make(QStringLiteral("印刷(&P)"), QStringLiteral("印刷します"), TImageList::Printer,
        &TFormMain::ActionPrintExecute);
    w.ActionExit = make(QStringLiteral("終了(&X)"), QStringLiteral("終了します"), TImageList::Door,
        &TFormMain::ActionExitExecute);
    w.ActionCfg = make(QStringLiteral("環境設定(&C)"), QStringLiteral("環境設定を行います"),
        TImageList::Tools, &TFormMain::ActionCfgExecute);
    // m_watch is null until the window sets it, and the lambda reads it at the click, so it must
    // be set before the user can reach this command.
    w.ActionWatch = make(QStringLiteral("自動取得(&A)..."), QStringLiteral("自動取得の設定を行います"),
        TImageList::Tools, [&w] { w.m_watch->edit(); });
    w.ActionWatch->setIcon(QIcon()); // the twelve images are the old program's
    w.ActionHistory = make(QStringLiteral("履歴(&R)..."), QStringLiteral("今日取得した内容を表示します"),
        TImageList::Tools, &TFormMain::ActionHistoryExecute);
    w.ActionHistory->setIcon(QIcon());
    w.ActionHistory->setEnabled(false); // until a page is shown

    // The tag is the page number: 0 and 1 for ActionTW and ActionPW, 2 and 3 for ActionTE and
    // ActionPE, 4 for ActionTL. It must agree with the command's position in ActionTable, which
    // createToolBars fills.
    const auto view
        = [&](const QString& caption, const QString& hint, int image, int tag, const QString& button) {
              auto* action = make(caption, hint, image, &TFormMain::ActionDisp);
              action->setData(tag);
              action->setCheckable(true);
              action->setIconText(button);
              return action;
          };
    w.ActionTW = view(QStringLiteral("直前関西"), QStringLiteral("関西の直前情報を表示します"),
        TImageList::Choku, 0, QStringLiteral("関西"));
    w.ActionTE = view(QStringLiteral("直前関東"), QStringLiteral("関東の直前情報を表示します"),
        TImageList::Choku, 2, QStringLiteral("関東"));
    w.ActionTL = view(QStringLiteral("直前ローカル"), QStringLiteral("ローカルの直前情報を表示します"),
        TImageList::Choku, 4, QStringLiteral("ﾛｰｶﾙ"));
    w.ActionPW = view(QStringLiteral("関西パドック"), QStringLiteral("関西のパドック情報を表示します"),
        TImageList::Pa, 1, QStringLiteral("関西"));
    w.ActionPE = view(QStringLiteral("関東パドック"), QStringLiteral("関東のパドック情報を表示します"),
        TImageList::Pa, 3, QStringLiteral("関東"));
    w.ActionCancel = make(QStringLiteral("中止"), QStringLiteral("情報の取得を中止します"), TImageList::Stop,
        &TFormMain::ActionCancelExecute);
    w.ActionCancel->setEnabled(false);
}

void MainChrome::createFindActions(TFormMain& w)
{
    // Gives these actions the same error handling as make, without an image or page data.
    const auto guarded = [&w](QAction* action, auto handler) {
        QObject::connect(action, &QAction::triggered, &w, [handler] { TApplication::runHandler(handler); });
    };
    w.ActionHighlight = new QAction(QStringLiteral("変更箇所を強調(&H)"), &w);
    w.ActionHighlight->setStatusTip(QStringLiteral("前回の取得から変わった行を強調します"));
    w.ActionHighlight->setCheckable(true);
    guarded(w.ActionHighlight, [&w] { w.ActionHighlightExecute(); });

    w.ActionFind = new QAction(QStringLiteral("検索(&F)..."), &w);
    w.ActionFind->setStatusTip(QStringLiteral("表示中のページから文字列を探します"));
    w.ActionFind->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    guarded(w.ActionFind, [&w] { w.ActionFindExecute(); });
    // Next and previous have keys only; without a text to find they open the bar.
    w.ActionFindNext = new QAction(&w);
    w.ActionFindNext->setShortcut(QKeySequence(Qt::Key_F3));
    guarded(w.ActionFindNext, [&w] { w.FindBar1->findNext(); });
    w.ActionFindPrev = new QAction(&w);
    w.ActionFindPrev->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3));
    guarded(w.ActionFindPrev, [&w] { w.FindBar1->findPrevious(); });
    // A shortcut works only while its action belongs to a widget. These two are in no menu, so the
    // window itself has to hold them.
    w.addAction(w.ActionFindNext);
    w.addAction(w.ActionFindPrev);
}

void MainChrome::createMenus(TFormMain& w)
{
    QMenu* file = w.menuBar()->addMenu(QStringLiteral("ファイル(&F)"));
    addBoundItem(file, w.ActionSave);
    addBoundItem(file, w.ActionPrint);
    file->addSeparator();
    addBoundItem(file, w.ActionExit);

    QMenu* exec = w.menuBar()->addMenu(QStringLiteral("実行(&X)"));
    addBoundItem(exec, w.ActionExecGet, QStringLiteral("直前情報の取得(&G)"));
    addBoundItem(exec, w.ActionCancel, QStringLiteral("取得の中止(&C)"));

    QMenu* show = w.menuBar()->addMenu(QStringLiteral("表示(&D)"));
    show->setObjectName(QStringLiteral("MShow"));
    // A bullet beside the image of the page shown, not only a sunken frame behind it.
    auto* radioStyle = new RadioMarkStyle;
    // setStyle does not take ownership, so the menu is made the parent and the style is deleted
    // with it.
    radioStyle->setParent(show);
    show->setStyle(radioStyle);
    auto* radio = new QActionGroup(show);
    // Permits no marked item, which is the state before a page is shown. The group holds the menu
    // items, not the commands, so unmarking an item here does not uncheck its command.
    radio->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    const auto radioItem = [&](QAction* command, const QString& caption) {
        QAction* item = addBoundItem(show, command, caption);
        radio->addAction(item);
    };
    radioItem(w.ActionTW, QStringLiteral("関西直前"));
    radioItem(w.ActionPW, QStringLiteral("関西パドック"));
    show->addSeparator();
    radioItem(w.ActionTE, QStringLiteral("関東直前"));
    radioItem(w.ActionPE, QStringLiteral("関東パドック"));
    show->addSeparator();
    radioItem(w.ActionTL, QStringLiteral("直前ローカル"));
    show->addSeparator();
    show->addAction(w.ActionHighlight);
    show->addAction(w.ActionFind);
    addBoundItem(show, w.ActionHistory);

    QMenu* option = w.menuBar()->addMenu(QStringLiteral("オプション(&O)"));
    addBoundItem(option, w.ActionCfg);
    addBoundItem(option, w.ActionWatch);
    option->addSeparator();
    option->setObjectName(QStringLiteral("MOption"));
    w.MToolBar = option->addAction(QStringLiteral("ツールバーの表示(&T)"));
    w.MToolBar->setObjectName(QStringLiteral("MToolBar"));
    w.MToolBar->setStatusTip(QStringLiteral("ツールバーの表示/非表示を切り換えます"));
    w.MToolBar2 = option->addAction(QStringLiteral("アクションバーの表示(&A)"));
    w.MToolBar2->setObjectName(QStringLiteral("MToolBar2"));
    w.MToolBar2->setStatusTip(QStringLiteral("アクションバーの表示/非表示を切り換えます"));
    for (QAction* item : { w.MToolBar, w.MToolBar2 }) {
        item->setCheckable(true);
        item->setChecked(true);
    }
    QObject::connect(option, &QMenu::aboutToShow, &w, &TFormMain::MOptionClick);
    // triggered fires for the user's clicks and not for setChecked, so code can bring the mark up
    // to date without moving the bar. The same holds for the second bar.
    QObject::connect(w.MToolBar, &QAction::triggered, &w, [&w](bool on) { w.ToolBar1->setVisible(on); });
    QObject::connect(w.MToolBar2, &QAction::triggered, &w, [&w](bool on) { w.ToolBar2->setVisible(on); });

    QMenu* help = w.menuBar()->addMenu(QStringLiteral("ヘルプ(&H)"));
    addBoundItem(help, w.ActionContent);
    addBoundItem(help, w.ActionAbout);
}

void MainChrome::createToolBars(TFormMain& w)
{
    w.ToolBar1 = w.addToolBar(QStringLiteral("ツールバー"));
    w.ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    w.ToolBar1->setIconSize(QSize(16, 16));
    w.ToolBar1->layout()->setSpacing(0); // buttons side by side: 23 pixels apart
    w.ToolBar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
    for (QAction* a : { w.ActionSave, w.ActionPrint, w.ActionCfg, w.ActionAbout, w.ActionExit }) {
        w.ToolBar1->addAction(a);
        // The button exists only once addAction has made it, so the size is set afterwards.
        w.ToolBar1->widgetForAction(a)->setFixedSize(23, 22);
    }

    // Starts a new row, which puts ToolBar2 below ToolBar1 instead of beside it.
    w.addToolBarBreak();
    w.ToolBar2 = w.addToolBar(QStringLiteral("アクションバー"));
    w.ToolBar2->setObjectName(QStringLiteral("ToolBar2"));
    w.ToolBar2->setIconSize(QSize(16, 16));
    w.ToolBar2->layout()->setSpacing(0); // speed buttons touch, as their widths add up

    const auto speed = [&w](QAction* action, int width, const QColor& colour) {
        auto* button = new QToolButton(w.ToolBar2);
        // The default action supplies text, icon, and enabled and checked state, and a click
        // triggers it, so the button needs no connections of its own.
        button->setDefaultAction(action);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        button->setFixedSize(width, 22);
        // Every caption in the window's face and size, as the page buttons set theirs.
        button->setFont(TApplication::windowFace());
        // An invalid colour, as the fetch and cancel buttons pass, leaves the palette's own text
        // colour.
        if (colour.isValid()) {
            QPalette pal = button->palette();
            pal.setColor(QPalette::ButtonText, colour);
            button->setPalette(pal);
        }
        w.ToolBar2->addWidget(button);
        return button;
    };
    w.SpeedButton1 = speed(w.ActionExecGet, 48, QColor());
    w.SpeedButton2 = speed(w.ActionCancel, 48, QColor());
    const QColor green(0, 128, 0), maroon(128, 0, 0), purple(128, 0, 128);
    // The two buttons of a region share both caption and colour; only their images tell them
    // apart.
    QToolButton* tw = speed(w.ActionTW, 48, green);
    QToolButton* pw = speed(w.ActionPW, 48, green);
    QToolButton* te = speed(w.ActionTE, 48, maroon);
    QToolButton* pe = speed(w.ActionPE, 48, maroon);
    QToolButton* tl = speed(w.ActionTL, 56, purple);

    // Indexed by page, so the order must follow the tags from createActions: ActionPE has tag 3
    // and stands at index 3, with its button pe at index 3 below. Reordering one list alone would
    // pair a page with another page's command or button.
    w.ActionTable.commands = { w.ActionTW, w.ActionPW, w.ActionTE, w.ActionPE, w.ActionTL };
    w.ActionTable.buttons = { tw, pw, te, pe, tl };

    w.m_toolBarHost1 = new ToolBarHost(&w, w.ToolBar1);
    w.m_toolBarHost2 = new ToolBarHost(&w, w.ToolBar2);
}

void MainChrome::createStatusBar(TFormMain& w)
{
    QStatusBar* bar = w.statusBar();
    bar->setObjectName(QStringLiteral("StatusBar1"));
    // The size grip would cover the page name in the last panel; the frame still resizes.
    bar->setSizeGripEnabled(false);
    // Measures against 156 pixels, 4 less than the panel's width, to leave room for the label's
    // frame and indent.
    const QFont font = statusFont(w.font(), 160 - 2 * 2, QLocale());
    for (int i = 0; i < 3; ++i) {
        w.m_panels[i] = new QLabel(bar);
        w.m_panels[i]->setFont(font);
        w.m_panels[i]->setMinimumHeight(w.fontMetrics().height() + 4); // framed at full height when empty
        w.m_panels[i]->setIndent(2);
        // Sunken, as a status-bar panel is on Windows, so the three read apart; the style draws no edge.
        w.m_panels[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        // Only the last panel has a stretch factor, so it alone takes up the spare width.
        bar->addWidget(w.m_panels[i], i == 2 ? 1 : 0);
    }
    // The last panel takes what is left up to the right edge, so a long caption never
    // pushes the panels over one another.
    w.m_panels[2]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    w.FormResize();
}

void MainChrome::createScrollKeys(TFormMain& w)
{
    // The view takes no focus by the keyboard, so its paging keys work from anywhere in the window.
    const std::pair<QKeySequence, QAbstractSlider::SliderAction> keys[] = {
        { QKeySequence(Qt::Key_PageUp), QAbstractSlider::SliderPageStepSub },
        { QKeySequence(Qt::Key_PageDown), QAbstractSlider::SliderPageStepAdd },
        { QKeySequence(Qt::CTRL | Qt::Key_Home), QAbstractSlider::SliderToMinimum },
        { QKeySequence(Qt::CTRL | Qt::Key_End), QAbstractSlider::SliderToMaximum },
    };
    for (const auto& [key, action] : keys) {
        auto* shortcut = new QShortcut(key, &w);
        // Going through the scroll bar applies its own page step and stops at its ends. The action
        // is copied into the lambda because the key table is gone when the shortcut fires, and
        // MemoOrvex1 as context ends the connection with the view.
        QObject::connect(shortcut, &QShortcut::activated, w.MemoOrvex1,
            [&w, action = action] { w.MemoOrvex1->verticalScrollBar()->triggerAction(action); });
    }
    // Zoom likewise; the zoomed size is the view's font, kept at the close as a chosen one is.
    QObject::connect(new QShortcut(QKeySequence::ZoomIn, &w), &QShortcut::activated, w.MemoOrvex1,
        [&w] { w.MemoOrvex1->zoom(true); });
    QObject::connect(new QShortcut(QKeySequence::ZoomOut, &w), &QShortcut::activated, w.MemoOrvex1,
        [&w] { w.MemoOrvex1->zoom(false); });
    // The slot takes no argument and connects directly, while zoom needs a lambda to supply its
    // direction.
    QObject::connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_0), &w), &QShortcut::activated,
        w.MemoOrvex1, &TMemoOrvex::resetZoom);
}
