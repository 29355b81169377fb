/*
 * Tests the version dialog, its link label and the reading of version information from program
 * files. Pointer and tool tip events are sent straight to the widgets, and Opener catches the
 * links that would otherwise reach the desktop. Where a dialog runs modally, a callback queued
 * with ModalDialog::setNextAnswer() plays the user, so it has to be queued before the dialog
 * opens. The version cases run against the built program, a patched copy of it, and hand-made
 * bytes.
 */
#include "core/VerInf.h"
#include "tests/support/TempSettings.h"
#include "ui/Application.h"
#include "ui/HintHandler.h"
#include "ui/Main.h"
#include "ui/ModalDialog.h"
#include "ui/Ver.h"
#include "ui/controls/URLLabel.h"

#include <QAccessible>
#include <QClipboard>
#include <QDesktopServices>
#include <QEnterEvent>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryFile>
#include <QTest>
#include <QToolTip>
#include <QUrl>

namespace {

// Stands in for the desktop's default handler and records what it was asked to open.
class Opener : public QObject
{
    Q_OBJECT
public:
    // URL handlers belong to the whole process and are called by slot name. A test creates its
    // Opener before it presses a link, and the destructor unregisters it so that no handler points
    // at a dead object.
    Opener()
    {
        for (const char* scheme : { "https", "http", "mailto" })
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    ~Opener() override
    {
        for (const char* scheme : { "https", "http", "mailto" })
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    QStringList opened;

public slots:
    void open(const QUrl& url) { opened.append(url.toString()); }
};

using Steps = QStringList;

// Sending the event directly makes the hover colour independent of where the real pointer is.
void enter(QWidget* w)
{
    QEnterEvent event(QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), w->mapToGlobal(QPointF(5, 5)));
    QCoreApplication::sendEvent(w, &event);
}

void leave(QWidget* w)
{
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(w, &event);
}

const QColor Blue(0, 0, 255), Red(255, 0, 0), Fuchsia(255, 0, 255);

} // namespace

// QTest runs the private slots in order and feeds each one from the slot of the same name ending
// in _data, if there is one.
class TestAbout : public QObject
{
    Q_OBJECT
private slots:
    void linkTarget_data();
    void linkTarget();
    void colours_data();
    void colours();
    void rightPressOpensTheMenuNeverTheLink();
    void copyLeavesOutTheMailPrefix();
    void textsFromTheProgramsVersionInformation();
    void openedTwiceShowsTheSameTexts();
    void versionValuesMissing();
    void fileVersionMissingShowsVersionAlone();
    void labelDefaultsDifferFromTheDialogs();
    void versionInformation_data();
    void versionInformation();
    void notAVersionedFile_data();
    void notAVersionedFile();
    void hintsGiveBackAfterEachWayOfClosing_data();
    void hintsGiveBackAfterEachWayOfClosing();
    void layout();
    void assistiveToolsSeeALink();
    void linkHintShowsAsAToolTip();
};

void TestAbout::linkTarget_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("target");
    QTest::newRow("address with @ gets mailto:") << "info@nibora.example"
                                                 << "mailto:info@nibora.example";
    QTest::newRow("mailto: already in front stays") << "mailto:info@nibora.example"
                                                    << "mailto:info@nibora.example";
    QTest::newRow("mailto: anywhere counts") << "info@nibora.example mailto:"
                                             << "info@nibora.example mailto:";
    QTest::newRow("MAILTO: is not mailto: (case-sensitive)") << "MAILTO:info@nibora.example"
                                                             << "mailto:MAILTO:info@nibora.example";
    QTest::newRow("web address unchanged") << "https://support.nibora.example/"
                                           << "https://support.nibora.example/";
    QTest::newRow("web address with @ gets mailto: all the same") << "https://nibora.example/?to=a@b"
                                                                  << "mailto:https://nibora.example/?to=a@b";
    QTest::newRow("empty text") << ""
                                << "";
}

void TestAbout::linkTarget()
{
    QFETCH(QString, text);
    QFETCH(QString, target);
    QCOMPARE(TURLLabel::linkTarget(text), target);
}

// The dialog's link: blue at rest, red under the pointer, fuchsia while pressed.
void TestAbout::colours_data()
{
    // Each row is a whole sequence played on a new dialog, and opens counts the links opened by
    // its end. The release rows still expect 1, because the press has already opened the link and
    // letting go adds nothing.
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<int>("opens");
    QTest::newRow("at rest") << Steps {} << Blue << 0;
    QTest::newRow("pointer over it") << Steps { "enter" } << Red << 0;
    QTest::newRow("pointer gone again") << Steps { "enter", "leave" } << Blue << 0;
    QTest::newRow("left press opens at once") << Steps { "enter", "left" } << Fuchsia << 1;
    QTest::newRow("released inside") << Steps { "enter", "left", "release inside" } << Red << 1;
    QTest::newRow("released outside") << Steps { "enter", "left", "release outside" } << Blue << 1;
    // Blue is expected although the pointer is still over the link: the right press goes back to
    // the colour saved before the hover.
    QTest::newRow("right press restores the saved colour") << Steps { "enter", "right" } << Blue << 0;
    QTest::newRow("middle press does nothing") << Steps { "enter", "middle" } << Red << 0;
}

void TestAbout::colours()
{
    QFETCH(Steps, steps);
    QFETCH(QColor, colour);
    QFETCH(int, opens);
    Opener opener;
    TFormVer dialog;
    dialog.show();
    TURLLabel* link = dialog.URLLabel1;
    for (const QString& step : steps) {
        // The points decide the outcome of a release: (5, 5) lies inside the label, while height()
        // + 20 lies below its lower edge.
        if (step == QLatin1String("enter"))
            enter(link);
        else if (step == QLatin1String("leave"))
            leave(link);
        else if (step == QLatin1String("left"))
            QTest::mousePress(link, Qt::LeftButton, {}, QPoint(5, 5));
        else if (step == QLatin1String("right"))
            QTest::mousePress(link, Qt::RightButton, {}, QPoint(5, 5));
        else if (step == QLatin1String("middle"))
            QTest::mousePress(link, Qt::MiddleButton, {}, QPoint(5, 5));
        else if (step == QLatin1String("release inside"))
            QTest::mouseRelease(link, Qt::LeftButton, {}, QPoint(5, 5));
        else if (step == QLatin1String("release outside"))
            QTest::mouseRelease(link, Qt::LeftButton, {}, QPoint(5, link->height() + 20));
    }
    QCOMPARE(link->textColor(), colour);
    QCOMPARE(opener.opened.size(), opens);
    // front() needs a non-empty list, so the address is compared just in the rows that open
    // something.
    if (opens)
        QCOMPARE(opener.opened.front(), TFormVer::supportAddress());
    // The right press leaves the menu open, and an open popup would take the input of later tests.
    // For the other rows this does nothing.
    dialog.PopupMenu1->hide();
}

void TestAbout::rightPressOpensTheMenuNeverTheLink()
{
    Opener opener;
    TFormVer dialog;
    dialog.show();
    QTest::mousePress(dialog.URLLabel1, Qt::RightButton, {}, QPoint(5, 5));
    // The menu may appear only after the event loop has run, so this retries instead of checking
    // once.
    QTRY_VERIFY(dialog.PopupMenu1->isVisible());
    QVERIFY(opener.opened.isEmpty());
    const QList<QAction*> items = dialog.PopupMenu1->actions();
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.front()->text(), QStringLiteral("コピー"));
    QVERIFY(!items.front()->icon().isNull());
    dialog.PopupMenu1->hide();
}

void TestAbout::copyLeavesOutTheMailPrefix()
{
    Opener opener;
    TFormVer dialog;
    // The @ is what makes the link target differ from the shown text, so opening and copying can
    // be told apart.
    dialog.URLLabel1->setText(QStringLiteral("info@nibora.example"));
    dialog.show();
    QTest::mousePress(dialog.URLLabel1, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(opener.opened, QStringList { QStringLiteral("mailto:info@nibora.example") });
    // A known text goes in first, so a copy that does nothing cannot pass on what the clipboard
    // held before.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::mousePress(dialog.URLLabel1, Qt::RightButton, {}, QPoint(5, 5));
    dialog.MCopy->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("info@nibora.example"));
    dialog.PopupMenu1->hide();
}

void TestAbout::textsFromTheProgramsVersionInformation()
{
    // The second argument names the file whose version information is shown; without it the dialog
    // describes this test program. The expected version is written out here and in
    // openedTwiceShowsTheSameTexts(), so both change with the program's version.
    TFormVer dialog(nullptr, QStringLiteral(NIBORA_EXECUTABLE));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("バージョン情報"));
    QCOMPARE(dialog.Label1->text(), QStringLiteral("Nibora"));
    QCOMPARE(dialog.Label2->text(), QStringLiteral("Version 1.2.0.36"));
    QCOMPARE(dialog.Label3->text(), TFormVer::copyrightLine());
    QCOMPARE(dialog.Label4->text(), QStringLiteral("サポートHP"));
    QCOMPARE(dialog.URLLabel1->text(), TFormVer::supportAddress());
    QCOMPARE(dialog.URLLabel1->toolTip(), QStringLiteral("作者のホームページです"));
    QCOMPARE(dialog.Button1->text(), QStringLiteral("OK"));
}

void TestAbout::openedTwiceShowsTheSameTexts()
{
    TempSettings settings;
    const QString service = TempSettings::uniqueService();
    // All paths lie in the temporary folder and the keyring entry name is unique, so the main
    // window works on no real settings.
    TFormMain window(ProgramPaths { settings.dir() + QStringLiteral("/nibora"), service, settings.path(),
        settings.dir() + QLatin1Char('/') });
    // Created as a child of the window before the action runs. The last check then shows that both
    // openings used this dialog and made no second one.
    TFormVer* formVer = new TFormVer(&window, QStringLiteral(NIBORA_EXECUTABLE));
    QStringList seen;
    for (int i = 0; i < 2; ++i) {
        // One queued answer serves one opening, hence a new one in each round; the count of
        // pending answers below proves that both were used.
        ModalDialog::setNextAnswer<TFormVer>([&](TFormVer& ver) {
            seen.append(ver.Label1->text() + '|' + ver.Label2->text() + '|' + ver.Label3->text());
            return int(QDialog::Accepted);
        });
        window.ActionAbout->trigger();
    }
    QCOMPARE(ModalDialog::pendingAnswers(), 0);
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen[0], QStringLiteral("Nibora|Version 1.2.0.36|") + TFormVer::copyrightLine());
    QCOMPARE(seen[1], seen[0]);
    QCOMPARE(window.findChildren<TFormVer*>(), QList<TFormVer*> { formVer });
}

void TestAbout::versionValuesMissing()
{
    // This test program carries no version information of its own.
    TFormVer dialog;
    // These are the dialog's fallback texts for a file without version information. They differ
    // from the next test, where the information is valid but one value is missing and stays empty.
    QCOMPARE(dialog.Label1->text(), QStringLiteral("12345678.exe"));
    QCOMPARE(dialog.Label2->text(), QStringLiteral("Version 1.0.0.0"));
    QCOMPARE(dialog.Label3->text(), TFormVer::copyrightLine());
}

void TestAbout::fileVersionMissingShowsVersionAlone()
{
    // A copy of the program whose string table lacks "FileVersion".
    QFile program(QStringLiteral(NIBORA_EXECUTABLE));
    QVERIFY(program.open(QIODevice::ReadOnly));
    QByteArray bytes = program.readAll();
    const QByteArray key = "\\041103A4\\FileVersion=";
    const qsizetype at = bytes.indexOf(key);
    QVERIFY(at > 0);
    // A second match would make it unclear which entry the patch below changes.
    QCOMPARE(bytes.indexOf(key, at + 1), -1);
    // The key is 22 bytes long, so offset 20 is the "n" before the "=", and the name becomes
    // "FileVersioX". Changing one byte in place keeps the file's length and offsets intact.
    bytes[at + key.size() - 2] = 'X';
    QTemporaryFile copy;
    QVERIFY(copy.open());
    QCOMPARE(copy.write(bytes), bytes.size());
    // Closing writes the bytes out; the file itself stays on disk until copy goes out of scope.
    copy.close();
    TFormVer dialog(nullptr, copy.fileName());
    QCOMPARE(dialog.Label1->text(), QStringLiteral("Nibora"));
    QCOMPARE(dialog.Label2->text(), QStringLiteral("Version "));
}

void TestAbout::labelDefaultsDifferFromTheDialogs()
{
    // Red is the pressed colour of a bare label but the hover colour in the dialog, and a bare
    // label has Executable off. The dialog therefore has to set all three itself.
    TURLLabel label;
    QCOMPARE(label.HotColor, QColor(0, 255, 255));
    QCOMPARE(label.PushedColor, QColor(255, 0, 0));
    QVERIFY(label.HotTrack);
    QVERIFY(!label.Executable);
    QCOMPARE(label.cursor().shape(), Qt::PointingHandCursor);
    TFormVer dialog;
    QCOMPARE(dialog.URLLabel1->HotColor, Red);
    QCOMPARE(dialog.URLLabel1->PushedColor, Fuchsia);
    QVERIFY(dialog.URLLabel1->Executable);
}

void TestAbout::versionInformation_data()
{
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("version");
    // A translation entry names its table with the two halves swapped: 03A40411 selects 041103A4,
    // and 04E40409 selects 040904E4.
    const QByteArray table = "\\StringFileInfo\\041103A4\\ProductName=Nibora\n"
                             "\\StringFileInfo\\041103A4\\FileVersion=1.2.0.36\n"
                             "\\StringFileInfo\\040904E4\\ProductName=Other\n";
    QTest::newRow("Japanese table") << "\\VarFileInfo\\Translation=03A40411\n" + table << true << "Nibora"
                                    << "1.2.0.36";
    // The first entry alone decides. Table 040904E4 has no FileVersion, so the version stays empty
    // and is not taken from the second table.
    QTest::newRow("first translation entry names the table")
        << "\\VarFileInfo\\Translation=04E40409,03A40411\n" + table << true << "Other"
        << "";
    QTest::newRow("lower-case digits") << "\\VarFileInfo\\Translation=03a40411\n" + table << true << "Nibora"
                                       << "1.2.0.36";
    // Without a translation entry no table is chosen, so the result is invalid even though the
    // tables hold values.
    QTest::newRow("no translation entry") << table << false << ""
                                          << "";
    QTest::newRow("empty translation entry") << "\\VarFileInfo\\Translation=\n" + table << false << ""
                                             << "";
    // The length is given because the literal contains a zero byte, at which a plain conversion
    // would stop: 34 bytes for the first line and 45 for the second make 79.
    QTest::newRow("value ends at a zero byte") << QByteArray(
        "\\VarFileInfo\\Translation=03A40411\n\\StringFileInfo\\041103A4\\ProductName=Nib\0ora\n", 79)
                                               << true << "Nib"
                                               << "";
    QTest::newRow("nothing read") << QByteArray() << false << ""
                                  << "";
}

void TestAbout::versionInformation()
{
    QFETCH(QByteArray, info);
    QFETCH(bool, valid);
    QFETCH(QString, product);
    QFETCH(QString, version);
    const TVerInf v = TVerInf::fromInfo(info);
    QCOMPARE(v.Valid, valid);
    QCOMPARE(v.Values[TVerInf::ProductName], product);
    QCOMPARE(v.Values[TVerInf::FileVersion], version);
    // No row supplies this key, so it shows that an absent value comes out empty.
    QVERIFY(v.Values[TVerInf::Comments].isEmpty());
}

void TestAbout::notAVersionedFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // The running test program serves as a ready ELF file to cut and damage.
    QFile self(QCoreApplication::applicationFilePath());
    QVERIFY(self.open(QIODevice::ReadOnly));
    const QByteArray elf = self.readAll();
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("text file") << QByteArray("[Pos]\r\nFormMain=1,2,3\r\n");
    // A 64-bit ELF header is 64 bytes long, so it still points to a section table that has been
    // cut away.
    QTest::newRow("ELF header only") << elf.left(64);
    QTest::newRow("ELF cut before its section table") << elf.left(elf.size() / 2);
    QByteArray wild = elf.left(64);
    // In a 64-bit ELF header the section table offset is at 0x28. Read as little-endian, these
    // bytes are the largest signed 64-bit value, so adding a size to it would overflow.
    wild.replace(
        0x28, 8, QByteArray("\xff\xff\xff\xff\xff\xff\xff\x7f", 8)); // section table far beyond the end
    QTest::newRow("section table offset past the end") << wild;
}

void TestAbout::notAVersionedFile()
{
    QFETCH(QByteArray, bytes);
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(bytes);
    file.close();
    QVERIFY(!TVerInf(file.fileName()).Valid);
    // A file that cannot be opened has to give the same invalid result as one with unusable
    // contents.
    QVERIFY(!TVerInf(file.fileName() + QStringLiteral(".missing")).Valid);
}

void TestAbout::hintsGiveBackAfterEachWayOfClosing_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("OK button") << "ok";
    QTest::newRow("Esc key") << "esc";
    QTest::newRow("window's close box") << "close";
}

void TestAbout::hintsGiveBackAfterEachWayOfClosing()
{
    QFETCH(QString, how);
    QStringList hints;
    HintHandler::set([&](const QString& h) { hints.append(h); });
    TFormVer dialog;
    bool detached = false;
    ModalDialog::setNextAnswer<TFormVer>([&](TFormVer& d) {
        d.show();
        // Kept in a variable and checked after exec(), because a failing QVERIFY returns without a
        // value and this lambda must return an int.
        detached = !HintHandler::current();
        HintHandler::show(QStringLiteral("while open"));
        if (how == QLatin1String("ok"))
            static_cast<TFormVer&>(d).Button1->click();
        else if (how == QLatin1String("esc"))
            QTest::keyClick(&d, Qt::Key_Escape);
        else
            d.close();
        // Hands back the result that the chosen way of closing has set, so the comparison below
        // tests the dialog and not a fixed answer.
        return d.result();
    });
    const int result = ModalDialog::exec(dialog);
    QCOMPARE(result, how == QLatin1String("ok") ? int(QDialog::Accepted) : int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
    QVERIFY(detached);
    HintHandler::show(QStringLiteral("after"));
    // "while open" must be absent, since no handler was set then; "after" shows that closing put
    // the earlier handler back.
    QCOMPARE(hints, QStringList { QStringLiteral("after") });
    // The handler refers to the local list, so it must be gone before the list is.
    HintHandler::set({});
}

void TestAbout::layout()
{
    QWidget owner;
    // The owner's centre is at (109, 84), near the screen's corner, so a dialog centred on its
    // owner would miss the screen's centre clearly.
    owner.setGeometry(10, 10, 200, 150);
    owner.show();
    TFormVer dialog(&owner);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.size(), QSize(300, 224));
    // Centred on the screen, not over its owner window.
    const QPoint centre = dialog.frameGeometry().center();
    const QPoint screen = dialog.screen()->geometry().center();
    // Adds the horizontal and vertical distances; 2 pixels leave room for rounding when sizes are
    // odd or even.
    QVERIFY2((centre - screen).manhattanLength() <= 2, qPrintable(QDebug::toString(dialog.frameGeometry())));
    QCOMPARE(QApplication::focusWidget(), dialog.Button1);
    QCOMPARE(dialog.URLLabel1->geometry(), QRect(80, 104, 195, 12));
    QVERIFY(dialog.URLLabel1->font().underline());
    QCOMPARE(dialog.URLLabel1->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(dialog.Image1->pixmap().size(), QSize(32, 32));
    // Neither flag may be set. The dialog can still be closed by close(), as the test of the hints
    // does.
    QVERIFY(!(dialog.windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint)));
}

void TestAbout::assistiveToolsSeeALink()
{
    Opener opener;
    TFormVer dialog;
    QAccessibleInterface* link = QAccessible::queryAccessibleInterface(dialog.URLLabel1);
    QVERIFY(link);
    QCOMPARE(link->role(), QAccessible::Link);
    QCOMPARE(link->text(QAccessible::Name), TFormVer::supportAddress());
    QVERIFY(link->actionInterface());
    // Pressing through the accessibility interface sends no mouse event, so the link must open by
    // this path as well.
    link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(opener.opened, QStringList { TFormVer::supportAddress() });
}

// The main window shows no tool tips; the dialog's link does.
void TestAbout::linkHintShowsAsAToolTip()
{
    TFormVer dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Sent directly, so the test does not wait for the hover delay or depend on the real pointer.
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), dialog.URLLabel1->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(dialog.URLLabel1, &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QStringLiteral("作者のホームページです"));
    // The tool tip is shared by the whole application and would otherwise stay visible after this
    // test.
    QToolTip::hideText();
}

// The application object comes first because widgets cannot be created without one. The arguments
// go on to QTest, so single test functions can be chosen on the command line, and the exit code is
// non-zero when a test fails.
int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    TestAbout test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_about.moc"
