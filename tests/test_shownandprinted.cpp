/*
 * Checks that the memo view, its accessible text and the printed sheet agree on characters, and
 * that screen colours stay readable but never reach the paper. Each test builds a PrintingWindow
 * and fills its memo, then either grabs the viewport's pixels or prints to a PDF that is read back
 * as words or rendered to an image by pdftoppm. The colour tests set the application palette
 * before the window exists; init and cleanup save and restore it around each row. The print
 * dialog's answer is queued in ModalDialog before printing starts, and a row that leaves one
 * unused fails in cleanup.
 */
#include "core/LineDiff.h"
#include "print/NkPrinter.h"
#include "tests/support/MainWindowFixture.h"
#include "tests/support/PdfText.h"
#include "ui/Main.h"
#include "ui/ModalDialog.h"
#include "ui/controls/MemoOrvex.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QScrollBar>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

// WCAG's contrast ratio of two colours, 1 to 21.
double contrast(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& c) {
        const auto linear
            = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        // The weights add up to 1, so white has luminance 1 and black 0.
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // Lighter over darker, so the argument order does not matter. The 0.05 keeps black from
    // dividing by zero: white and black give 1.05 / 0.05 = 21, equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette palette(const QColor& base, const QColor& text)
{
    QPalette p = QApplication::palette();
    // All three groups are set, so a window that is inactive or disabled during the test shows the
    // same colours as an active one.
    for (const QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::Window, base);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::WindowText, text);
    }
    return p;
}

QByteArray sjis(const QString& text)
{
    // Qt's own converter makes the input, so these bytes do not depend on the program's codec.
    QStringEncoder encoder("windows-31j");
    return encoder.encode(text);
}

// A race card's lines; the black square gives glyph pixels wholly in the text's colour.
const QList<QByteArray> Card = { sjis(QStringLiteral("■ 1R 12:30 キタサンブラック")),
    sjis(QStringLiteral("■ 2R 13:05 ドウデュース")), sjis(QStringLiteral("■ 3R 13:40 ｲｸｲﾉｯｸｽ")) };

LineChanges secondLineChanged()
{
    // The flags run parallel to Card's three lines and changedCount matches the single true one.
    // Index 1 is the line viewStaysReadable expects to find tinted.
    LineChanges c;
    c.changed = { false, true, false };
    c.changedCount = 1;
    c.hasPrevious = true;
    return c;
}

// The main window with the shared printer, printing to a PDF file as a user who chose one.
struct PrintingWindow : MainWindowFixture
{
    TNkPrinter printer;
    PrintingWindow()
        : MainWindowFixture(closedPort())
    {
        // Set before create(), so the shared pointer is valid for the window's whole life.
        NkPrinter = &printer;
        create();
    }
    ~PrintingWindow()
    {
        // The window belongs to the base class and would otherwise outlive printer, a member of
        // this one. It goes first, and the pointer is cleared before printer is destroyed.
        window.reset();
        NkPrinter = nullptr;
    }
    void print(const QString& file)
    {
        // Queued before the action runs, because the action itself opens the dialog and takes the
        // answer. The file name is captured by value.
        ModalDialog::setNextAnswer<QPrintDialog>([file](QPrintDialog& print) {
            print.printer()->setOutputFormat(QPrinter::PdfFormat);
            print.printer()->setOutputFileName(file);
            return int(QDialog::Accepted);
        });
        window->ActionPrintExecute();
    }
};

// Page 1 rendered in colour at 100 dpi.
QImage rendered(const QString& pdf)
{
    QProcess render;
    render.start(QStringLiteral("pdftoppm"),
        { QStringLiteral("-r"), QStringLiteral("100"), QStringLiteral("-singlefile"), QStringLiteral("-png"),
            pdf, pdf });
    // A missing pdftoppm, a timeout after 30 seconds or a failing exit code all give a null image,
    // which the caller tests for.
    if (!render.waitForFinished(30000) || render.exitCode() != 0)
        return {};
    // pdftoppm adds .png to the output name, so ink.pdf becomes ink.pdf.png. RGB32 lets the caller
    // read scan lines as QRgb.
    return QImage(pdf + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
}

} // namespace

class TestShownAndPrinted : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void sameCharactersOnScreenInAccessibleTextAndOnPaper_data();
    void sameCharactersOnScreenInAccessibleTextAndOnPaper();
    // Qt Test looks up rows under a test's name plus _data and does not run such slots as tests,
    // so two forwarders give both colour tests these rows.
    void darkPalettes_data();
    void printsBlackOnWhiteWithoutTint_data() { darkPalettes_data(); }
    void printsBlackOnWhiteWithoutTint();
    void viewStaysReadable_data() { darkPalettes_data(); }
    void viewStaysReadable();

private:
    // Shared by all rows, so each printout needs a file name of its own.
    QTemporaryDir m_dir;
    QPalette m_palette;
};

void TestShownAndPrinted::init()
{
    m_palette = QApplication::palette();
    ModalDialog::clearAnswers();
}

void TestShownAndPrinted::cleanup()
{
    // The palette is process-wide and would leak into the next row. cleanup runs after a failed
    // row too.
    QApplication::setPalette(m_palette);
    QCOMPARE(ModalDialog::pendingAnswers(), 0);
    ModalDialog::clearAnswers();
}

void TestShownAndPrinted::sameCharactersOnScreenInAccessibleTextAndOnPaper_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("shown");
    // The decoder behind the codec swaps these three controls and reads unreadable bytes as 0x1A.
    QTest::newRow("0x1A") << QByteArray("A\x1a"
                                        "B")
                          << QStringLiteral("A\x1a"
                                            "B");
    // The literals are split because B is a hex digit: joined, \x1cB would be read as one escape.
    QTest::newRow("0x1C") << QByteArray("A\x1c"
                                        "B")
                          << QStringLiteral("A\x1c"
                                            "B");
    QTest::newRow("DEL") << QByteArray("A\x7f"
                                       "B")
                         << QStringLiteral("A\x7f"
                                           "B");
    QTest::newRow("0x80 unreadable") << QByteArray("A\x80"
                                                   "B")
                                     << QStringLiteral("A\uFFFD"
                                                       "B");
    QTest::newRow("0xA0 unreadable") << QByteArray("A\xa0"
                                                   "B")
                                     << QStringLiteral("A\uFFFD"
                                                       "B");
    QTest::newRow("0xFD unreadable") << QByteArray("A\xfd"
                                                   "B")
                                     << QStringLiteral("A\uFFFD"
                                                       "B");
    QTest::newRow("lone lead byte at the line's end") << QByteArray("AB\x81") << QStringLiteral("AB\uFFFD");
    // A blank cannot be the second byte of a pair, so it survives: four bytes give four
    // characters.
    QTest::newRow("lone lead byte before a blank") << QByteArray("A\x81 B") << QStringLiteral("A\uFFFD B");
}

// The view's text, what a screen reader reads and the printout: one codec for all three.
void TestShownAndPrinted::sameCharactersOnScreenInAccessibleTextAndOnPaper()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, shown);
    PrintingWindow f;
    TMemoOrvex* memo = f.window->memo();
    memo->setLines({ line });
    QCOMPARE(memo->lineText(0), shown);

    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(memo);
    QVERIFY(iface && iface->textInterface());
    QCOMPARE(iface->textInterface()->text(0, iface->textInterface()->characterCount()), shown);

    // The row's tag becomes the file name, so a tag must not contain a slash.
    const QString file
        = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".pdf"));
    f.print(file);
    const PdfText pdf = PdfText::read(file);
    QVERIFY2(pdf.error().isEmpty(), qPrintable(pdf.error()));
    QCOMPARE(pdf.pages().size(), 1);
    // Paper shows what leaves ink: a control byte and a blank leave none, U+FFFD does.
    QString inked;
    for (const QChar c : shown) {
        if (c.isPrint() && !c.isSpace())
            inked.append(c);
    }
    QString printed;
    // Words are joined without gaps, so the PDF's word splitting does not matter, but any other
    // text on the page would fail the comparison.
    for (const PdfText::Word& word : pdf.pages().first().words)
        printed += word.text;
    QCOMPARE(printed, inked);
}

void TestShownAndPrinted::darkPalettes_data()
{
    QTest::addColumn<QColor>("base");
    QTest::addColumn<QColor>("text");
    QTest::newRow("white on near black") << QColor(27, 30, 32) << QColor(252, 252, 252);
    QTest::newRow("light grey on dark grey") << QColor(60, 60, 60) << QColor(200, 200, 200);
    QTest::newRow("black on white, the light desktop") << QColor(255, 255, 255) << QColor(0, 0, 0);
}

// The screen's colours and marks are display only: the sheet gets black ink on its own white.
void TestShownAndPrinted::printsBlackOnWhiteWithoutTint()
{
    QFETCH(QColor, base);
    QFETCH(QColor, text);
    QApplication::setPalette(palette(base, text));
    PrintingWindow f;
    f.window->memo()->setLines(Card);
    f.window->memo()->setChangeMarks(secondLineChanged());
    // Proves the palette reached the view; otherwise black ink on the sheet would show nothing.
    QCOMPARE(f.window->memo()->palette().color(QPalette::Text), text);

    const QString file = m_dir.filePath(QStringLiteral("ink-%1.pdf").arg(text.name().mid(1)));
    f.print(file);
    const QImage sheet = rendered(file);
    QVERIFY2(!sheet.isNull(), "pdftoppm could not render the printout");
    int darkest = 255, inked = 0, tinted = 0;
    for (int y = 0; y < sheet.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(sheet.constScanLine(y));
        for (int x = 0; x < sheet.width(); ++x) {
            const int r = qRed(row[x]), g = qGreen(row[x]), b = qBlue(row[x]);
            // A pixel is as dark as its brightest channel, so pure blue is not taken for black.
            // The spread between channels is 0 for grey, which keeps smoothed glyph edges from
            // counting as tint.
            const int high = std::max({ r, g, b }), low = std::min({ r, g, b });
            darkest = std::min(darkest, high);
            inked += high < 128;
            tinted += high - low > 24;
        }
    }
    QVERIFY2(darkest <= 16, qPrintable(QStringLiteral("the darkest ink is %1 of 255").arg(darkest)));
    // A few stray dark pixels are not enough: the lines themselves must have been printed.
    QVERIFY2(inked > 100, qPrintable(QStringLiteral("%1 dark pixels").arg(inked)));
    QCOMPARE(tinted, 0);
}

// Measured on the view's own pixels: the text stands out of the background and of the tint.
void TestShownAndPrinted::viewStaysReadable()
{
    QFETCH(QColor, base);
    QFETCH(QColor, text);
    QApplication::setPalette(palette(base, text));
    PrintingWindow f;
    TMemoOrvex* memo = f.window->memo();
    memo->setLines(Card);
    memo->setChangeMarks(secondLineChanged());
    QVERIFY(f.show());
    const QImage image = memo->viewport()->grab().toImage();
    const QRect tr = memo->textRect();
    const int pitch = QFontMetrics(memo->font()).lineSpacing();
    QColor backgrounds[2];
    for (int line = 0; line < 2; ++line) {
        // Scrolling moves the text up, so the scroll value is subtracted to get the line's place
        // in the grabbed image.
        const int top = tr.top() + line * pitch - memo->verticalScrollBar()->value();
        // Above the letters the line's background shows; its most distant pixel is the ink.
        const QColor background = image.pixelColor(tr.left() + tr.width() / 2, top + 1);
        double best = 1;
        for (int y = top; y < top + pitch; ++y) {
            for (int x = tr.left(); x < tr.right(); ++x)
                best = std::max(best, contrast(image.pixelColor(x, y), background));
        }
        QVERIFY2(best >= 4.5,
            qPrintable(
                QStringLiteral("line %1: text on %2 at %3:1").arg(line).arg(background.name()).arg(best)));
        backgrounds[line] = background;
    }
    QCOMPARE(backgrounds[0], base);
    QVERIFY2(backgrounds[1] != base, "the changed line shows no tint");
}

QTEST_MAIN(TestShownAndPrinted)
#include "test_shownandprinted.moc"
