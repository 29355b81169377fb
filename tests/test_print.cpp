/*
 * Checks printing from end to end: most tests hand the print dialog a prepared answer, run the
 * print command against a temporary folder, then read the resulting PDF back as words with
 * positions and compare it with geometry measured separately on a device of the same settings.
 * Layout arithmetic, scale and printer-list comparison are checked through data rows, with
 * callbacks supplying the printer list and device settings. Fault tests break a job at a chosen
 * moment and then look at the message, the files left behind and the printer's state. A private
 * CUPS daemon, started once before the tests, serves the two that need a real queue, and its
 * absence does not fail the run.
 */
#include "core/Error.h"
#include "print/NkPrintDialog.h"
#include "print/NkPrinter.h"
#include "print/NkPrinterError.h"
#include "print/PrintJob.h"
#include "print/PrintLayout.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/PdfText.h"
#include "tests/support/PrivateCups.h"
#include "tests/support/SmallTmpfs.h"
#include "tests/support/TempSettings.h"
#include "tests/support/TestData.h"
#include "ui/Application.h"
#include "ui/Main.h"
#include "ui/ModalDialog.h"
#include "ui/controls/MemoOrvex.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>
#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <sys/stat.h>

using Entry = TNkAllPrintersInfo::Entry;
// Rows carry these types in QTest columns, and addColumn and QFETCH work only with types known to
// the meta-type system.
Q_DECLARE_METATYPE(TNkAllPrintersInfo)
Q_DECLARE_METATYPE(PrintLayout::Input)
Q_DECLARE_METATYPE(PrintLayout)

namespace {

// The private daemon is started with this queue name, and the same name later picks its queue out
// of whatever else the system lists.
const QString CupsQueue = QStringLiteral("nibora-test-pdf");

// The view holds its lines as bytes in this code page, so test text written as Unicode has to pass
// through here before it goes into a print source.
QByteArray sjis(const QString& text)
{
    QStringEncoder encoder("windows-31j");
    return encoder.encode(text);
}

// The inverse of sjis, needed because the PDF's words come back as Unicode while the lines printed
// are bytes.
QString decoded(const QByteArray& bytes)
{
    QStringDecoder decoder("windows-31j");
    return decoder.decode(bytes);
}

// The face the view has by default, at the view's pixel size.
QFont viewFont()
{
    QFont font(QStringLiteral("ＭＳ ゴシック"));
    // The hint asks for a fixed-width substitute where the face is not installed; a proportional
    // one would break the column checks.
    font.setStyleHint(QFont::TypeWriter);
    // A size in pixels belongs to the screen. The print has its own size of 11 points, which
    // measure sets and zoomedViewPrintsAtElevenPoints checks.
    font.setPixelSize(12);
    return font;
}

TPrintJob::Source source(const QList<QByteArray>& lines)
{
    // The callback holds its own copy of the list, so the source stays valid after a temporary
    // list passed in is gone. Indexes run from 0 to the size given beside it; at() accepts nothing
    // beyond.
    return { viewFont(), int(lines.size()), [lines](int i) { return lines.at(i); } };
}

// The dialog's answer a user gives by choosing "print to file" with this name.
std::function<int(QPrintDialog&)> printToFile(
    const QString& path, std::optional<QMarginsF> marginsMm = std::nullopt)
{
    // Captured by value: the answer is stored now and runs later, when the dialog is executed and
    // the arguments of this call no longer exist.
    return [=](QPrintDialog& dialog) {
        QPrinter* printer = dialog.printer();
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(path);
        // Without margins given, the printer keeps those it already has. Tests that compare
        // positions pass them, so that measure can work with the same ones.
        if (marginsMm)
            printer->setPageMargins(*marginsMm, QPageLayout::Millimeter);
        return int(QDialog::Accepted);
    };
}

// Runs the print command's two halves as the main window does.
void printCommand(TNkPrinter& printer, const TPrintJob::Source& lines)
{
    // The dialog is run through ModalDialog::exec, which takes the answer queued with
    // setNextAnswer. An error from either half leaves this function as an exception, which
    // thrownMessage turns into text.
    TNkPrintDialog dialog(printer, nullptr, &ModalDialog::exec);
    if (dialog.Execute())
        TPrintJob::print(printer, lines);
}

// Gives the message of the EError the action throws and a null string when it throws nothing, so a
// test expects QString() for success. Other exception types pass through and fail the test.
QString thrownMessage(const std::function<void()>& action)
{
    try {
        action();
    } catch (const EError& error) {
        return error.message();
    }
    return QString();
}

// Words grouped into printed lines by their top edge, top to bottom and left to right; pdftotext
// itself reads a table column by column.
QList<QList<PdfText::Word>> printedLines(const PdfText::Page& page)
{
    QList<PdfText::Word> words = page.words;
    std::stable_sort(words.begin(), words.end(), [](const PdfText::Word& a, const PdfText::Word& b) {
        // Tops up to half a point apart count as one line and are ordered by their left edge:
        // 100.0 and 100.3 share a line, 100.0 and 114.0 do not. This relies on lines lying much
        // farther apart than the tolerance.
        return qAbs(a.yMin - b.yMin) > 0.5 ? a.yMin < b.yMin : a.xMin < b.xMin;
    });
    QList<QList<PdfText::Word>> lines;
    for (const PdfText::Word& word : words) {
        // Compared with the line's first word, not its latest, so small differences cannot add up
        // along a line and pull in the next one. The sort above is needed first, as a word can
        // only join the last line begun.
        if (lines.isEmpty() || qAbs(lines.last().first().yMin - word.yMin) > 0.5)
            lines.append(QList<PdfText::Word>());
        lines.last().append(word);
    }
    return lines;
}

QStringList wordTexts(const QList<PdfText::Word>& words)
{
    QStringList texts;
    for (const PdfText::Word& word : words)
        texts << word.text;
    return texts;
}

// The PDFs cups-pdf has written for jobs named as the program names them.
QFileInfoList jobFiles(const PrivateCups& cups)
{
    // The folder is read afresh on each call, so a listing from before a job can be set against
    // one from after it.
    return QDir(cups.outputDir()).entryInfoList({ QStringLiteral("Nibora*.pdf") }, QDir::Files);
}

// The moment at which a job breaks: when its file is opened, between BeginDoc and EndDoc, or while
// its data is written out.
enum class JobFault { Unopenable, QueryInsideJob, DiskFull };
// Two ways to make writing fail, a limit on the file's size and a file system without free room,
// beside a run where nothing fails.
enum class DiskFault { None, FileSizeLimit, FullTmpfs };

// The inked part of page 1 at 100 dpi, in pixels from the sheet's corner.
QRect inkBox(const QString& pdf)
{
    const QString base = pdf + QStringLiteral(".ink");
    QProcess render;
    // With -singlefile pdftoppm renders one page and adds no page number to the name, so the
    // picture is found at base plus .png.
    render.start(QStringLiteral("pdftoppm"),
        { QStringLiteral("-r"), QStringLiteral("100"), QStringLiteral("-gray"), QStringLiteral("-singlefile"),
            QStringLiteral("-png"), pdf, base });
    // A missing tool, a timeout or an error exit gives an empty box, which the caller must tell
    // apart from a real one with isEmpty().
    if (!render.waitForFinished(30000) || render.exitCode() != 0)
        return {};
    // One byte per pixel, so that row[x] below is the brightness of pixel x whatever format the
    // PNG was stored in.
    const QImage image = QImage(base + QStringLiteral(".png")).convertToFormat(QImage::Format_Grayscale8);
    // Starts as a null rectangle, and uniting that with a pixel gives the pixel itself. The box
    // therefore grows from the first inked pixel and stays null on a blank page.
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            // Only pixels darker than middle grey count as ink, so the pale rims of smoothed
            // glyphs do not widen the box.
            if (row[x] < 128)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// Job geometry as the job's own device measures it, in device pixels.
struct Geometry
{
    int dpi = 0;
    // The printable area's top left corner, counted from the corner of the sheet. PDF word
    // positions count from the sheet too, so these offsets are added before comparing.
    int offsetX = 0;
    int offsetY = 0;
    // Width and height are those of the printable area, without the margins.
    int width = 0;
    int height = 0;
    // The width of the measuring string in the print font, which is the T of the layout rows.
    int textWidth = 0;
    // The distance from one line's top to the next.
    int pitch = 0;
};

// Sets up a second PDF printer with the same margins and font as the job and reads its numbers.
// The painter opens the file given here, so it must not be the file the test prints to.
Geometry measure(const QString& file, const QMarginsF& marginsMm)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);
    printer.setPageMargins(marginsMm, QPageLayout::Millimeter);
    QPainter painter(&printer);
    QFont font = viewFont();
    // Replaces the view's pixel size by a point size, which grows with the device's resolution: 11
    // points are 11 * 600 / 72, about 92 pixels, at 600 dpi.
    font.setPointSize(11);
    painter.setFont(font);
    // This rectangle's corner holds the margins in device pixels, while printer.width() and
    // height() below give only the extent inside them.
    const QRect paint = printer.pageLayout().paintRectPixels(printer.resolution());
    return { printer.resolution(), paint.left(), paint.top(), printer.width(), printer.height(),
        painter.fontMetrics().horizontalAdvance(TPrintJob::measuringString()),
        painter.fontMetrics().height() };
}

} // namespace

// These stand outside the unnamed namespace because the macro specializes a Qt template and must
// be used at global scope, after the enums are defined.
Q_DECLARE_METATYPE(JobFault)
Q_DECLARE_METATYPE(DiskFault)

class TestPrint : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls this once before the first test, and cleanup after every test function and data
    // row.
    void initTestCase();
    void cleanup();

    // Must stay first. QTest runs the slots in the order declared here, and this one checks that
    // Qt's print plugin is not loaded, which can no longer hold once a test has asked Qt for its
    // printers.
    void systemPrinterList();
    void layout_data();
    void layout();
    void scale_data();
    void scale();
    void snapshots_data();
    void snapshots();
    void noPrinter_data();
    void noPrinter();

    void placement_data();
    void placement();
    void japaneseBlock();
    void emptyViewPrintsOneBlankPage();
    void zoomedViewPrintsAtElevenPoints();
    void moreLinesThanFitStayOnOnePage();
    void wrappedLinePrintsAsTheScreenCutsIt();
    void cancelPrintsNothing();
    void secondPrintDuringAJobFails();
    void jobErrors_data();
    void jobErrors();
    void oldFileReplacedOnlyByAWholeOne_data();
    void oldFileReplacedOnlyByAWholeOne();
    void cupsQueue();

private:
    // Shared by all tests and kept until the object goes, so file names must differ between tests
    // or be safe to overwrite.
    QTemporaryDir m_dir;
    // Null when the daemon could not be started, and then m_cupsSkip holds the reason. Tests check
    // the pointer before using the queue.
    std::unique_ptr<PrivateCups> m_cups;
    QString m_cupsSkip;
};

void TestPrint::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // NIBORA_KEEP_PRINTS=1 keeps the printed PDFs to look at.
    if (qEnvironmentVariableIsSet("NIBORA_KEEP_PRINTS")) {
        // Without this the folder and the PDFs in it are deleted together with the test object.
        m_dir.setAutoRemove(false);
        qInfo("printed files in %s", qPrintable(m_dir.path()));
    }
    // Before anything asks CUPS for its printers: the client reads CUPS_SERVER once.
    m_cups = std::make_unique<PrivateCups>();
    // A daemon that does not start is no failure: the reason is kept and the tests that need the
    // queue leave their CUPS part out. The reason is fetched before reset, which destroys the
    // object holding it.
    if (!m_cups->start(CupsQueue)) {
        m_cupsSkip = m_cups->reason();
        m_cups.reset();
    }
}

void TestPrint::cleanup()
{
    // A test may end with an answer unused, as the noPrinter row without a dialog does on purpose.
    // Left in place, it would answer the next test's dialog.
    ModalDialog::clearAnswers();
}

namespace {

// Looks for the name in the process's own memory map, where each loaded library is listed with its
// path. An unreadable map also gives false.
bool mapped(const char* library)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

} // namespace

// The list comes through libcups without Qt's print plugin and lets libcups go again, so a program
// that does not print holds neither; it names the queues as Qt's print dialog does.
void TestPrint::systemPrinterList()
{
    // If something else had libcups loaded already, fetching the list cannot unload it, so its
    // absence is checked only when it was absent before.
    const bool heldBefore = mapped("libcups.so");
    const TNkAllPrintersInfo system = TNkAllPrintersInfo::fromSystem();
    QVERIFY(!mapped("libcupsprintersupport"));
    if (!heldBefore)
        QVERIFY(!mapped("libcups.so"));
    QStringList names;
    for (const Entry& entry : system.entries()) {
        QCOMPARE(entry.attributes, 0u);
        names << entry.name;
    }
    // Also guards the takeLast below, which needs at least one entry.
    QVERIFY(!names.isEmpty());
    // The file output entry comes last in the list. Taking it off leaves only real queues, which
    // is what Qt's list is compared with.
    QCOMPARE(names.takeLast(), TNkAllPrintersInfo::fileOutputName());
    if (!m_cups)
        return;
    // Only the private daemon's queue is compared: printers found on the network may come and go.
    const auto ours = [](QStringList list) {
        // Keeps an entry if the part before the first slash is our queue, so "name/instance" would
        // be kept as well as the bare "name".
        list.removeIf([](const QString& name) { return name.section(u'/', 0, 0) != CupsQueue; });
        return list;
    };
    QCOMPARE(ours(names), QStringList { CupsQueue });
    // This call makes Qt load its print plugin, so it has to come after the check that the plugin
    // is not mapped.
    QCOMPARE(ours(QPrinterInfo::availablePrinterNames()), ours(names));
}

// The rows follow m = offY * 254 * S / (dpiY * 100) in tenths of a millimetre, d = 150 - m but not
// below 0, and y = d * dpiY * 100 / (254 * S), each cut to a whole number. First row: 100 * 254 /
// 600 gives 42, 150 - 42 is 108, and 108 * 600 / 254 gives 255. Last row: -1067958368 / 120000
// gives -8899, so d is 9049.
void TestPrint::layout_data()
{
    QTest::addColumn<PrintLayout::Input>("in");
    QTest::addColumn<PrintLayout>("out");
    // Input: W, T, offY, dpiY, S. Output: x, m, d, y.
    QTest::newRow("600 dpi, 100 px margin: 4.2 mm short of 15 mm")
        << PrintLayout::Input { 4800, 4000, 100, 600, 100 } << PrintLayout { 400, 42, 108, 255 };
    // 355 * 254 / 600 is 150.28, cut to 150, so no distance is left to add.
    QTest::newRow("margin of exactly 15 mm: first line at the printable top")
        << PrintLayout::Input { 4800, 4000, 355, 600, 100 } << PrintLayout { 400, 150, 0, 0 };
    // One pixel less gives 149.86, cut to 149. The remaining tenth of a millimetre is 600 / 254,
    // cut to 2 pixels.
    QTest::newRow("margin just under 15 mm still moves the line down")
        << PrintLayout::Input { 4800, 4000, 354, 600, 100 } << PrintLayout { 400, 149, 1, 2 };
    QTest::newRow("margin over 15 mm: y stays 0")
        << PrintLayout::Input { 4800, 4000, 600, 600, 100 } << PrintLayout { 400, 254, 0, 0 };
    // -3 / 2 must be cut toward zero. An arithmetic shift or rounding down would give -2.
    QTest::newRow("block wider than the page: W - T = -3 truncates to -1")
        << PrintLayout::Input { 997, 1000, 0, 600, 100 } << PrintLayout { -1, 0, 150, 354 };
    QTest::newRow("odd spare width truncates")
        << PrintLayout::Input { 1003, 1000, 0, 600, 100 } << PrintLayout { 1, 0, 150, 354 };
    // m is 100 * 254 * 50 / 60000, cut to 21, which leaves 129. Then 129 * 600 / 254 is about
    // 304.7, and doubling before the cut gives 609, where doubling the cut value would give 608.
    QTest::newRow("scale 50 halves the margin and doubles the distance")
        << PrintLayout::Input { 4800, 4000, 100, 600, 50 } << PrintLayout { 400, 21, 129, 609 };
    QTest::newRow("zero resolution does not divide: first line at the printable top")
        << PrintLayout::Input { 4800, 4000, 100, 0, 100 } << PrintLayout { 400, 0, 150, 0 };
    // The result equals the first row's, so a scale of 0 is handled as 100.
    QTest::newRow("valid scale of 0 does not divide: printed at full size")
        << PrintLayout::Input { 4800, 4000, 100, 600, 0 } << PrintLayout { 400, 42, 108, 255 };
    // 2000 * 254 * 65535 = 33291780000 wraps to -1067958368 as the 32-bit product does.
    QTest::newRow("32-bit product wraps instead of overflowing")
        << PrintLayout::Input { 0, 0, 2000, 1200, 65535 } << PrintLayout { 0, -8899, 9049, 65 };
}

void TestPrint::layout()
{
    QFETCH(PrintLayout::Input, in);
    QFETCH(PrintLayout, out);
    const PrintLayout got = PrintLayout::compute(in);
    // Compared field by field, so that a failure names the value that is off.
    QCOMPARE(got.x, out.x);
    QCOMPARE(got.m, out.m);
    QCOMPARE(got.d, out.d);
    QCOMPARE(got.y, out.y);
}

void TestPrint::scale_data()
{
    QTest::addColumn<quint32>("fields");
    QTest::addColumn<int>("scale");
    QTest::addColumn<int>("expected");
    // The scale counts only if bit 0x10 is set in the fields; otherwise 100 is used. The third row
    // sets all the other bits to show that none of them is taken for it.
    QTest::newRow("scale marked valid is used") << 0x10u << 90 << 90;
    QTest::newRow("scale not marked valid is 100") << 0u << 90 << 100;
    QTest::newRow("other field bits do not validate the scale") << 0xffffffefu << 90 << 100;
    // The largest 16-bit value: read as signed it would come out as -1.
    QTest::newRow("scale read as unsigned 16-bit") << 0x10u << 65535 << 65535;
}

void TestPrint::scale()
{
    QFETCH(quint32, fields);
    QFETCH(int, scale);
    QFETCH(int, expected);
    // The first callback supplies the printer list and the second the device settings, so the
    // result depends on the row and not on the machine's printers.
    TNkPrinter printer(
        [] {
            return TNkAllPrintersInfo({ { QStringLiteral("lp0"), 0 } });
        },
        [&](const QPrinter&) {
            return TNkPrinter::DeviceSettings { fields, quint16(scale) };
        });
    QCOMPARE(int(printer.GetScale()), expected);
}

// Two lists are equal only with the same names, in the same case, the same flags and the same
// order. The rows change one of these at a time.
void TestPrint::snapshots_data()
{
    QTest::addColumn<TNkAllPrintersInfo>("before");
    QTest::addColumn<TNkAllPrintersInfo>("after");
    QTest::addColumn<bool>("same");
    const TNkAllPrintersInfo two({ { QStringLiteral("lp0"), 0 }, { QStringLiteral("office"), 0 } });
    QTest::newRow("same printers") << two << two << true;
    QTest::newRow("both empty") << TNkAllPrintersInfo() << TNkAllPrintersInfo() << true;
    QTest::newRow("same printers in another order")
        << two << TNkAllPrintersInfo({ { QStringLiteral("office"), 0 }, { QStringLiteral("lp0"), 0 } })
        << false;
    QTest::newRow("one renamed") << two
                                 << TNkAllPrintersInfo(
                                        { { QStringLiteral("lp0"), 0 }, { QStringLiteral("office2"), 0 } })
                                 << false;
    QTest::newRow("name differs only in case")
        << two << TNkAllPrintersInfo({ { QStringLiteral("lp0"), 0 }, { QStringLiteral("Office"), 0 } })
        << false;
    QTest::newRow("flag changed") << two
                                  << TNkAllPrintersInfo({ { QStringLiteral("lp0"), 0 },
                                         { QStringLiteral("office"), TNkAllPrintersInfo::Hidden } })
                                  << false;
    QTest::newRow("one added") << TNkAllPrintersInfo({ { QStringLiteral("lp0"), 0 } }) << two << false;
    QTest::newRow("all removed") << two << TNkAllPrintersInfo() << false;
}

void TestPrint::snapshots()
{
    QFETCH(TNkAllPrintersInfo, before);
    QFETCH(TNkAllPrintersInfo, after);
    QFETCH(bool, same);
    QCOMPARE(before == after, same);

    // The wrapper keeps its printer data over an unchanged list and reads it again after a change;
    // data to keep needs a printer on both sides.
    if (before.count() == 0 || after.count() == 0)
        return;
    // The printer's list callback reads this variable by reference, so assigning to it later is
    // how the test changes the system's printers under a living TNkPrinter.
    TNkAllPrintersInfo system = before;
    int reads = 0;
    TNkPrinter printer([&] { return system; },
        [&](const QPrinter&) {
            ++reads;
            return TNkPrinter::DeviceSettings {};
        });
    // Asking for the scale makes the printer read its device settings, the first read counted, and
    // remember which printer they belong to.
    printer.GetScale();
    QVERIFY(printer.cachedPrinter().has_value());
    if (!same)
        system = after;
    // Reports whether the list differs from the one seen before. On a difference the remembered
    // printer is dropped as well, as the next check shows.
    QCOMPARE(printer.checkPrinterList(true), !same);
    QCOMPARE(printer.cachedPrinter().has_value(), same);
    printer.GetScale();
    // Unchanged list: the second GetScale uses the kept data and the count stays 1. Changed list:
    // the data was dropped, so it is read again and the count is 2.
    QCOMPARE(reads, same ? 1 : 2);
}

void TestPrint::noPrinter_data()
{
    QTest::addColumn<TNkAllPrintersInfo>("printers");
    QTest::addColumn<bool>("dialogShown");
    QTest::addColumn<QString>("message");
    // An entirely empty list fails before the dialog opens. With entries that are all hidden, as
    // in the next row, the dialog is shown first and the command fails after it.
    QTest::newRow("no printer and no file output: no dialog")
        << TNkAllPrintersInfo() << false << QStringLiteral("デフォルト プリンタが存在しません");
    QTest::newRow("every printer hidden") << TNkAllPrintersInfo(
        { { QStringLiteral("a"), TNkAllPrintersInfo::Hidden }, { QStringLiteral("b"), 0x21 } })
                                          << true << QStringLiteral("TNkPrinter.CheckNoPrinter: No Printer");
    QTest::newRow("a visible printer after a hidden one passes") << TNkAllPrintersInfo(
        { { QStringLiteral("a"), TNkAllPrintersInfo::Hidden }, { QStringLiteral("b"), 0 } })
                                                                 << true << QString();
    QTest::newRow("file output counts as a printer")
        << TNkAllPrintersInfo({ { TNkAllPrintersInfo::fileOutputName(), 0 } }) << true << QString();
}

void TestPrint::noPrinter()
{
    QFETCH(TNkAllPrintersInfo, printers);
    QFETCH(bool, dialogShown);
    QFETCH(QString, message);
    TNkPrinter printer([&] { return printers; });
    // The rows share this file and nothing deletes it between them, so the rows that expect no
    // file must come before those that print one.
    const QString file = m_dir.filePath(QStringLiteral("noprinter.pdf"));
    ModalDialog::setNextAnswer<QPrintDialog>(printToFile(file));
    QCOMPARE(thrownMessage([&] { printCommand(printer, source({ "x" })); }), message);
    // An answer still waiting shows that the dialog was never opened.
    QCOMPARE(ModalDialog::pendingAnswers(), dialogShown ? 0 : 1);
    QCOMPARE(QFile::exists(file), message.isEmpty());
    QVERIFY(!printer.Printing());
    if (!message.isEmpty())
        QVERIFY(!printer.cachedPrinter().has_value());
}

void TestPrint::placement_data()
{
    QTest::addColumn<QMarginsF>("marginsMm");
    QTest::addColumn<double>("topMm");
    // QMarginsF takes left, top, right, bottom. The expected top is the larger of 15 mm and the
    // top margin, so the row with 20 mm expects 20.
    QTest::newRow("small margin: first line 15 mm below the edge") << QMarginsF(3.5, 3.5, 3.5, 3.5) << 15.0;
    QTest::newRow("no margin at all") << QMarginsF(0, 0, 0, 0) << 15.0;
    QTest::newRow("margin of 20 mm: first line at the printable top") << QMarginsF(10, 20, 25, 10) << 20.0;
    // With 40 mm on the left and 5 on the right, the middle of the printable area lies well away
    // from the middle of the sheet, so centring on the wrong one would show.
    QTest::newRow("lopsided side margins: centred in the printable area") << QMarginsF(40, 5, 5, 5) << 15.0;
}

void TestPrint::placement()
{
    QFETCH(QMarginsF, marginsMm);
    QFETCH(double, topMm);
    const QString file = m_dir.filePath(QStringLiteral("placement.pdf"));
    // Measured with the row's margins and in a file of its own, so the expected positions do not
    // come from the print being tested.
    const Geometry g = measure(m_dir.filePath(QStringLiteral("measure.pdf")), marginsMm);

    TNkPrinter printer;
    ModalDialog::setNextAnswer<QPrintDialog>(printToFile(file, marginsMm));
    // The first line is the very string that sets the block's width, so its left and right edges
    // are those of the whole block.
    const QByteArray digits = TPrintJob::measuringString().toLatin1();
    printCommand(printer, source({ digits, "2nd line" }));

    const PdfText pdf = PdfText::read(file);
    QVERIFY2(pdf.error().isEmpty(), qPrintable(pdf.error()));
    QCOMPARE(pdf.pages().size(), 1);
    const auto lines = printedLines(pdf.pages().first());
    QCOMPARE(lines.size(), 2);
    const PdfText::Word first = lines.at(0).at(0);
    QCOMPARE(first.text, TPrintJob::measuringString());

    // One device pixel in PDF points, which is both the unit conversion and the tolerance for the
    // comparisons below.
    const double pixel = 72.0 / g.dpi;
    // The layout's truncations land the line within a tenth of a millimetre below the rule.
    const PrintLayout layout = PrintLayout::compute({ g.width, g.textWidth, g.offsetY, g.dpi, 100 });
    const double top = (g.offsetY + layout.y) * pixel;
    QVERIFY2(qAbs(first.yMin - top) <= pixel,
        qPrintable(QStringLiteral("top %1 pt, expected %2 pt").arg(first.yMin).arg(top)));
    // Qt keeps margins in whole points, so a 20 mm margin is 20.1 mm.
    QVERIFY2(first.yMin >= PdfText::mmToPt(topMm) - pixel && first.yMin < PdfText::mmToPt(topMm + 0.2),
        qPrintable(QStringLiteral("top %1 mm").arg(first.yMin * 25.4 / 72)));
    // Centred across the printable area: left edge at (W - T) div 2 from the printable left edge.
    const double left = (g.offsetX + (g.width - g.textWidth) / 2) * pixel;
    QVERIFY2(qAbs(first.xMin - left) <= pixel,
        qPrintable(QStringLiteral("left %1 pt, expected %2 pt").arg(first.xMin).arg(left)));
    // Two pixels here, since each of the two edges may be off by one.
    QVERIFY(qAbs((first.xMax - first.xMin) - g.textWidth * pixel) <= 2 * pixel);
    // One line per pitch of the font's cell.
    QVERIFY(qAbs(lines.at(1).at(0).yMin - first.yMin - g.pitch * pixel) <= pixel);
    // The block is centred as a whole and its lines start at the same left edge. A shorter line
    // centred on its own would start farther right.
    QCOMPARE(lines.at(1).at(0).xMin, first.xMin);
}

void TestPrint::japaneseBlock()
{
    // A race card: full-width names, half-width katakana, digits in columns; bytes as the page has them.
    // Columns: number 3, mark 3, name 21, jockey 9; the weight starts at column 36.
    const auto row = [](const QString& no, const QString& mark, const QString& name, int nameGap,
                         const QString& jockey, int jockeyGap, const QString& weight) {
        // The gaps are passed in because they fill up columns, not characters: eight full-width
        // letters take 16 columns and need 5 spaces to reach 21, seven half-width ones need 14.
        return sjis(no + QLatin1Char(' ') + mark + QLatin1Char(' ') + name
            + QString(nameGap, QLatin1Char(' ')) + jockey + QString(jockeyGap, QLatin1Char(' ')) + weight);
    };
    const QList<QByteArray> lines {
        row(QStringLiteral(" 1"), QStringLiteral("◎"), QStringLiteral("キタサンブラック"), 5,
            QStringLiteral("武豊"), 5, QStringLiteral("480(+4)")),
        row(QStringLiteral(" 2"), QStringLiteral("○"), QStringLiteral("ｲｸｲﾉｯｸｽ"), 14, QStringLiteral("ﾙﾒｰﾙ"),
            5, QStringLiteral("470(-2)")),
        row(QStringLiteral("12"), QStringLiteral("▲"), QStringLiteral("ドウデュース"), 9,
            QStringLiteral("戸崎圭太"), 1, QStringLiteral("502(0)")),
    };
    // In this encoding a full-width letter has two bytes and a half-width one has one, so byte
    // offsets equal columns. The weight has three digits before its bracket and must start at 3 +
    // 3 + 21 + 9 = 36. This guards the test data before anything is printed.
    for (const QByteArray& line : lines)
        QCOMPARE(line.indexOf('(') - 3, 36);
    const QString file = m_dir.filePath(QStringLiteral("japanese.pdf"));
    TNkPrinter printer;
    ModalDialog::setNextAnswer<QPrintDialog>(printToFile(file));
    printCommand(printer, source(lines));

    const PdfText pdf = PdfText::read(file);
    QVERIFY2(pdf.error().isEmpty(), qPrintable(pdf.error()));
    QCOMPARE(pdf.pages().size(), 1);
    const auto printed = printedLines(pdf.pages().first());
    QCOMPARE(printed.size(), lines.size());
    // pdftotext gives words without the spaces between them, so runs of spaces in the expected
    // line are skipped too.
    for (int i = 0; i < lines.size(); ++i)
        QCOMPARE(wordTexts(printed.at(i)), decoded(lines.at(i)).split(QLatin1Char(' '), Qt::SkipEmptyParts));
    // The weights start in the same column on every line: a full-width letter is two half-widths.
    const double column = printed.at(0).last().xMin;
    for (const auto& line : printed)
        QVERIFY2(qAbs(line.last().xMin - column) < 0.1, qPrintable(line.last().text));
}

void TestPrint::emptyViewPrintsOneBlankPage()
{
    const QString file = m_dir.filePath(QStringLiteral("empty.pdf"));
    TNkPrinter printer;
    ModalDialog::setNextAnswer<QPrintDialog>(printToFile(file));
    printCommand(printer, source({}));
    const PdfText pdf = PdfText::read(file);
    QVERIFY2(pdf.error().isEmpty(), qPrintable(pdf.error()));
    QCOMPARE(pdf.pages().size(), 1);
    QVERIFY(pdf.pages().first().words.isEmpty());
}

void TestPrint::zoomedViewPrintsAtElevenPoints()
{
    const QList<QByteArray> lines { "1R 12:10", "\x83\x4c\x83\x5e\x83\x54\x83\x93 480(+4)" };
    // A copy of the same source in which only the font differs, so any difference in the print
    // would come from the view's size.
    TPrintJob::Source zoomed = source(lines);
    zoomed.font.setPixelSize(30); // the view zoomed in
    QList<QList<PdfText::Word>> printed[2];
    // The flag also serves as the index: printed[0] is the view at its usual size, printed[1] the
    // zoomed one.
    for (const bool zoom : { false, true }) {
        const QString file
            = m_dir.filePath(zoom ? QStringLiteral("zoomed.pdf") : QStringLiteral("design.pdf"));
        TNkPrinter printer;
        ModalDialog::setNextAnswer<QPrintDialog>(printToFile(file));
        printCommand(printer, zoom ? zoomed : source(lines));
        const PdfText pdf = PdfText::read(file);
        QVERIFY2(pdf.error().isEmpty(), qPrintable(pdf.error()));
        printed[zoom] = printedLines(pdf.pages().first());
    }
    // Word for word in the same boxes: the print's own size, whatever the screen shows.
    QCOMPARE(printed[1].size(), lines.size());
    for (int i = 0; i < lines.size(); ++i) {
        QCOMPARE(printed[1].at(i).size(), printed[0].at(i).size());
        for (int w = 0; w < printed[0].at(i).size(); ++w) {
            const PdfText::Word& a = printed[0].at(i).at(w);
            const PdfText::Word& b = printed[1].at(i).at(w);
            QCOMPARE(b.text, a.text);
            QVERIFY2(qAbs(b.xMin - a.xMin) < 0.01 && qAbs(b.yMin - a.yMin) < 0.01
                    && qAbs(b.xMax - a.xMax) < 0.01 && qAbs(b.yMax - a.yMax) < 0.01,
                qPrintable(a.text));
        }
    }
}

void TestPrint::moreLinesThanFitStayOnOnePage()
{
    QList<QByteArray> lines;
    for (int i = 0; i < 1000; ++i)
        lines << "line" + QByteArray::number(i);
    const QString file = m_dir.filePath(QStringLiteral("long.pdf"));
    const QMarginsF margins(10, 10, 10, 10);
    const Geometry g = measure(m_dir.filePath(QStringLiteral("measure.pdf")), margins);
    TNkPrinter printer;
    ModalDialog::setNextAnswer<QPrintDialog>(printToFile(file, margins));
    printCommand(printer, source(lines));

    const PdfText pdf = PdfText::read(file);
    QVERIFY2(pdf.error().isEmpty(), qPrintable(pdf.error()));
    QCOMPARE(pdf.pages().size(), 1);
    // Every line whose top lies within the printable area, in order, and none after it.
    const int y = PrintLayout::compute({ g.width, g.textWidth, g.offsetY, g.dpi, 100 }).y;
    // Rounds up, so a last line that begins inside the area counts even if its foot is cut off.
    // With height 1000, y 100 and pitch 200 it gives (900 + 199) / 200 = 5, for tops at 100, 300,
    // 500, 700 and 900.
    const int fit = (g.height - y + g.pitch - 1) / g.pitch;
    const auto printed = printedLines(pdf.pages().first());
    QCOMPARE(printed.size(), fit);
    QCOMPARE(printed.first().first().text, QStringLiteral("line0"));
    // Lines are numbered from 0, so the last one printed is fit - 1. With the count above this
    // shows that lines are dropped at the end and not in between.
    QCOMPARE(printed.last().first().text, QStringLiteral("line%1").arg(fit - 1));
}

void TestPrint::wrappedLinePrintsAsTheScreenCutsIt()
{
    TempSettings settings;
    settings.write("[URL]\r\nHP=http://127.0.0.1:9/\r\n");
    const QString service = TempSettings::uniqueService();
    TNkPrinter shared;
    // The window's print action takes no printer argument, so it has to find this one through the
    // global pointer. It must be set before the action runs and cleared before shared goes out of
    // scope.
    NkPrinter = &shared;
    {
        // The inner block destroys the window while the global printer is still set. The settings
        // file and service name belong to this test, so the user's own are not touched.
        TFormMain window({ settings.dir() + QStringLiteral("/nibora"), service, settings.path(),
            settings.dir() + QLatin1Char('/') });
        // 30 bytes repeated six times make 180 half-width columns, too wide for a window of 300
        // pixels. Full-width and half-width letters are mixed so that cuts can fall among either.
        const QByteArray wide = sjis(QStringLiteral("１２３４５６７８９０ABCDEFGHIJ")).repeated(6);
        window.memo()->setLines({ "head", wide, "tail" });
        window.resize(300, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Read after the window is exposed, because the wrapping depends on the width the view
        // really got.
        const int shown = window.memo()->displayLineCount();
        // Head and tail take one line each, so four means that the wide line was cut into at least
        // two pieces.
        QVERIFY2(shown >= 4, "the narrowed window should wrap the wide line");

        const QString file = m_dir.filePath(QStringLiteral("wrapped.pdf"));
        ModalDialog::setNextAnswer<QPrintDialog>(printToFile(file));
        window.ActionPrintExecute();
        const PdfText pdf = PdfText::read(file);
        QVERIFY2(pdf.error().isEmpty(), qPrintable(pdf.error()));
        const auto printed = printedLines(pdf.pages().first());
        QCOMPARE(printed.size(), shown);
        // The lines contain no spaces, so joining the words of a printed line without a separator
        // restores it even if pdftotext splits it.
        for (int i = 0; i < shown; ++i)
            QCOMPARE(wordTexts(printed.at(i)).join(QString()), decoded(window.memo()->displayLine(i)));
    }
    NkPrinter = nullptr;
    // The service name is made up for this run, and anything stored under it would otherwise stay
    // behind.
    CredentialStore(service).remove();
}

void TestPrint::cancelPrintsNothing()
{
    TNkPrinter printer;
    const QString file = m_dir.filePath(QStringLiteral("cancelled.pdf"));
    ModalDialog::setNextAnswer<QPrintDialog>([&](QPrintDialog& dialog) {
        // The file name is set up before the dialog is refused, so the test shows that the refusal
        // decides, not the missing of a destination.
        printToFile(file)(dialog);
        return int(QDialog::Rejected);
    });
    QCOMPARE(thrownMessage([&] { printCommand(printer, source({ "x" })); }), QString());
    QVERIFY(!QFile::exists(file));
    QVERIFY(!printer.Printing());
}

void TestPrint::secondPrintDuringAJobFails()
{
    TNkPrinter printer;
    const QString first = m_dir.filePath(QStringLiteral("first.pdf"));
    const QString second = m_dir.filePath(QStringLiteral("second.pdf"));
    ModalDialog::setNextAnswer<QPrintDialog>(printToFile(first));
    QVERIFY(TNkPrintDialog(printer, nullptr, &ModalDialog::exec).Execute());
    // Called by hand and left without EndDoc, which keeps the first job open while the print
    // command below runs.
    printer.BeginDoc(QStringLiteral("first"));

    // The second dialog is confirmed, and only then the command fails; the running job is untouched.
    ModalDialog::setNextAnswer<QPrintDialog>(printToFile(second));
    QCOMPARE(thrownMessage([&] { printCommand(printer, source({ "second" })); }),
        QStringLiteral("現在印刷中です"));
    QCOMPARE(ModalDialog::pendingAnswers(), 0);
    QVERIFY(printer.Printing());
    // The page is still drawn on after the refused command, and the word must turn up in the first
    // file, which proves the open job survived.
    printer.Canvas().drawText(QPoint(0, 500), QStringLiteral("first"));
    printer.EndDoc();
    QVERIFY(!QFile::exists(second));
    const PdfText pdf = PdfText::read(first);
    QVERIFY2(pdf.error().isEmpty(), qPrintable(pdf.error()));
    QCOMPARE(wordTexts(pdf.pages().value(0).words), QStringList { QStringLiteral("first") });
}

void TestPrint::jobErrors_data()
{
    QTest::addColumn<JobFault>("fault");
    QTest::addColumn<QString>("message");
    QTest::newRow("file cannot be opened: job never starts")
        << JobFault::Unopenable << QStringLiteral("印刷を開始できません: %1/missing/job.pdf");
    // The %1 in the other rows marks the temporary folder and is filled in by the test. This
    // message names no file, so the test picks the file name itself.
    QTest::newRow("printer query fails between BeginDoc and EndDoc: job aborted")
        << JobFault::QueryInsideJob << QStringLiteral("device settings unreadable");
    QTest::newRow("disk full while the file is written: no half file left")
        << JobFault::DiskFull << QStringLiteral("印刷を終了できません: %1/full.pdf");
}

void TestPrint::jobErrors()
{
    QFETCH(JobFault, fault);
    QFETCH(QString, message);
    message.replace(QStringLiteral("%1"), m_dir.path());
    const bool failInsideJob = fault == JobFault::QueryInsideJob;
    // Everything after the message's first space is the path, even if the path has spaces too. For
    // the first row that is a file in a folder that is never made, so it cannot be opened.
    const QString file = failInsideJob ? m_dir.filePath(QStringLiteral("aborted.pdf"))
                                       : message.section(QLatin1Char(' '), 1);
    // A file size limit fails writes past it as a full disk does.
    std::optional<FileSizeLimit> full;
    if (fault == JobFault::DiskFull)
        full.emplace(2048);

    // The list changes between the dialog and the job, so the job reads the device settings again.
    int snapshots = 0;
    int reads = 0;
    TNkPrinter printer(
        [&] {
            // The first two snapshots say "old" and later ones "new". The change makes the printer
            // drop the settings it read for the dialog.
            ++snapshots;
            return TNkAllPrintersInfo(
                { { snapshots >= 3 ? QStringLiteral("new") : QStringLiteral("old"), 0 } });
        },
        [&](const QPrinter&) {
            // Fails the second read alone. The first must pass so that the job gets under way, and
            // later ones must pass so that the follow-up print works. Reads are counted just for
            // this fault.
            if (failInsideJob && ++reads == 2)
                throw ENkPrinter(QStringLiteral("device settings unreadable"));
            return TNkPrinter::DeviceSettings {};
        });
    ModalDialog::setNextAnswer<QPrintDialog>(printToFile(file));
    QCOMPARE(thrownMessage([&] { printCommand(printer, source({ "lost" })); }), message);
    // Lifted before the follow-up print, which would otherwise run into the same limit.
    full.reset();
    QVERIFY(!printer.Printing());
    QVERIFY(!QFile::exists(file));

    // The printer is not left printing: the next print works.
    const QString next = m_dir.filePath(QStringLiteral("next.pdf"));
    ModalDialog::setNextAnswer<QPrintDialog>(printToFile(next));
    // Uses the same printer object on purpose: state left over from the failed job would show
    // here.
    printCommand(printer, source({ "next" }));
    QCOMPARE(wordTexts(PdfText::read(next).pages().value(0).words), QStringList { QStringLiteral("next") });
}

void TestPrint::oldFileReplacedOnlyByAWholeOne_data()
{
    QTest::addColumn<DiskFault>("fault");
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("whole print replaces the old file and keeps its mode") << DiskFault::None << false;
    QTest::newRow("whole print through a link replaces the link's file") << DiskFault::None << true;
    QTest::newRow("file size limit: the old file stays") << DiskFault::FileSizeLimit << false;
    QTest::newRow("file size limit through a link: the link's file stays")
        << DiskFault::FileSizeLimit << true;
    QTest::newRow("full tmpfs: the old file stays") << DiskFault::FullTmpfs << false;
}

// The user chose a file that exists and answered the overwrite question with yes.
void TestPrint::oldFileReplacedOnlyByAWholeOne()
{
    QFETCH(DiskFault, fault);
    QFETCH(bool, throughLink);
    std::optional<SmallTmpfs> tmpfs;
    // A fresh folder for each row, so that the listing at the end holds nothing from other rows or
    // tests.
    QTemporaryDir own(m_dir.filePath(QStringLiteral("replace-XXXXXX")));
    QString folder = own.path();
    if (fault == DiskFault::FullTmpfs) {
        tmpfs.emplace();
        if (!tmpfs->isMounted())
            QSKIP(qPrintable(tmpfs->skipReason()));
        folder = tmpfs->path();
    }
    const QString old = folder + QStringLiteral("/old.pdf");
    TNkPrinter printer;
    ModalDialog::setNextAnswer<QPrintDialog>(printToFile(old));
    printCommand(printer, source({ "old" }));
    // Read and write for the owner, read for the group: 0640. The mode is set by hand so that a
    // replacement which does not carry it over shows at the end.
    QVERIFY(QFile::setPermissions(old, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const QByteArray oldBytes = readTestFile(old);
    // The end mark shows that the old file is a complete PDF, so a later match of its bytes means
    // that a whole file was kept.
    QVERIFY(oldBytes.contains("%%EOF"));
    const QString chosen = throughLink ? folder + QStringLiteral("/link.pdf") : old;
    if (throughLink)
        QVERIFY(QFile::link(old, chosen));

    // Enough lines that the file runs past the limit and the free room.
    QList<QByteArray> lines;
    for (int i = 0; i < 60; ++i)
        lines << "new line " + QByteArray::number(i);
    std::optional<FileSizeLimit> limit;
    if (fault == DiskFault::FileSizeLimit)
        limit.emplace(2048);
    // Filled only now, because the old file had to be written first. What the new print needs must
    // then find no room.
    if (tmpfs)
        QVERIFY(tmpfs->fill());
    ModalDialog::setNextAnswer<QPrintDialog>(printToFile(chosen));
    const QString message = thrownMessage([&] { printCommand(printer, source(lines)); });
    // Limit and filling are removed before the results are looked at, so the checks themselves do
    // not run into the fault.
    limit.reset();
    if (tmpfs)
        QVERIFY(tmpfs->unfill());

    QVERIFY(!printer.Printing());
    if (fault == DiskFault::None) {
        QCOMPARE(message, QString());
        // Read through the old name even if a link was chosen: the new pages must be in the file
        // the link points to.
        const auto printed = printedLines(PdfText::read(old).pages().value(0));
        QCOMPARE(printed.size(), lines.size());
        QCOMPARE(wordTexts(printed.first()), QStringList({ "new", "line", "0" }));
    } else {
        // The message names what the user chose, which is the link's own name when printing
        // through one.
        QCOMPARE(message, QStringLiteral("印刷を終了できません: %1").arg(chosen));
        QCOMPARE(readTestFile(old), oldBytes);
    }
    struct stat mode = {};
    QCOMPARE(::stat(QFile::encodeName(old).constData(), &mode), 0);
    // Expected after success and failure alike: a new file takes over the mode, and a failed print
    // leaves the old file as it was.
    QCOMPARE(mode.st_mode & 07777, mode_t(0640));
    if (throughLink)
        QCOMPARE(QFileInfo(chosen).symLinkTarget(), old);
    // Nothing half-written is left beside them.
    QStringList expected { QStringLiteral("old.pdf") };
    if (throughLink)
        expected << QStringLiteral("link.pdf");
    // Hidden and system entries are listed too, so a temporary file with a dotted name would be
    // found.
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden);
    names.sort();
    expected.sort();
    QCOMPARE(names, expected);
    // The printer takes the chosen name back for the next dialog.
    QCOMPARE(printer.printer().outputFileName(), chosen);
}

void TestPrint::cupsQueue()
{
    if (!m_cups)
        QSKIP(qPrintable(QStringLiteral("no CUPS queue to print to: ") + m_cupsSkip));
    TNkPrinter printer;
    QVERIFY(printer.snapshot().entries().contains(Entry { CupsQueue, 0 }));
    QVERIFY(printer.snapshot().entries().contains(Entry { TNkAllPrintersInfo::fileOutputName(), 0 }));

    // One second early, to allow for file times coarser than the clock read here.
    const QDateTime started = QDateTime::currentDateTime().addSecs(-1);
    QSet<QString> before;
    for (const QFileInfo& info : jobFiles(*m_cups))
        before.insert(info.filePath() + info.lastModified().toString(Qt::ISODateWithMs));
    ModalDialog::setNextAnswer<QPrintDialog>([](QPrintDialog& dialog) {
        QPrinter* p = dialog.printer();
        // The native format sends the job to the named queue, where the answers of the other tests
        // have it written to a PDF file directly.
        p->setOutputFormat(QPrinter::NativeFormat);
        p->setPrinterName(CupsQueue);
        return int(QDialog::Accepted);
    });
    const QList<QByteArray> lines { sjis(QStringLiteral("直前情報 関西")), "1R 12:30" };
    printCommand(printer, source(lines));
    QCOMPARE(printer.cachedPrinter(), std::optional<QString>(CupsQueue));
    // The queue's own resolution, not the 96 dpi a default QPrinter reports on CUPS.
    QVERIFY(printer.GetPixelsPerInch().height() >= 300);

    // The job is only handed over when the print command returns, and cups-pdf writes its file
    // later, so looking for it earlier could find nothing or a part.
    QVERIFY2(m_cups->waitUntilIdle(CupsQueue, 30000), "the CUPS job did not finish");
    // cups-pdf names the file after the job's title, in this daemon's own output folder.
    QString found;
    for (const QFileInfo& info : jobFiles(*m_cups)) {
        if (!before.contains(info.filePath() + info.lastModified().toString(Qt::ISODateWithMs))
            && info.lastModified() >= started && info.size() > 0)
            found = info.filePath();
    }
    QVERIFY2(!found.isEmpty(), qPrintable(QStringLiteral("no job PDF in ") + m_cups->outputDir()));
    const QString job = m_dir.filePath(QStringLiteral("cups-job.pdf"));
    // Copied into the test's folder and then removed from the daemon's, which also puts it among
    // the files NIBORA_KEEP_PRINTS keeps.
    QVERIFY(QFile::copy(found, job));
    QFile::remove(found);
    const PdfText pdf = PdfText::read(job);
    QVERIFY2(pdf.error().isEmpty(), qPrintable(pdf.error()));
    QCOMPARE(pdf.pages().size(), 1);
    const auto printed = printedLines(pdf.pages().first());
    QCOMPARE(printed.size(), 2);
    // cups-pdf rewrites the job through Ghostscript into glyphs without text, so the job is compared
    // as a picture with the same lines printed to a PDF file: the ink lands in the same place.
    QCOMPARE(printed.size(), lines.size());
    const QString direct = m_dir.filePath(QStringLiteral("cups-direct.pdf"));
    // The margins are read back from the printer that did the queue job, so both prints have the
    // same printable area and their ink can be compared by position.
    ModalDialog::setNextAnswer<QPrintDialog>(
        printToFile(direct, printer.printer().pageLayout().margins(QPageLayout::Millimeter)));
    printCommand(printer, source(lines));
    const QRect viaCups = inkBox(job);
    const QRect viaFile = inkBox(direct);
    QVERIFY2(!viaCups.isEmpty(), "the CUPS job shows no ink");
    // Used merely to hold four signed differences, one for each edge of the two boxes.
    const QMargins apart(viaCups.left() - viaFile.left(), viaCups.top() - viaFile.top(),
        viaCups.right() - viaFile.right(), viaCups.bottom() - viaFile.bottom());
    // Two pixels at 100 dpi are about half a millimetre, which leaves room for rendering
    // differences but not for a shifted block.
    QVERIFY2(qAbs(apart.left()) <= 2 && qAbs(apart.top()) <= 2 && qAbs(apart.right()) <= 2
            && qAbs(apart.bottom()) <= 2,
        qPrintable(QStringLiteral("ink at %1,%2 %3x%4 via CUPS, %5,%6 %7x%8 via a file")
                       .arg(viaCups.x())
                       .arg(viaCups.y())
                       .arg(viaCups.width())
                       .arg(viaCups.height())
                       .arg(viaFile.x())
                       .arg(viaFile.y())
                       .arg(viaFile.width())
                       .arg(viaFile.height())));
}

int main(int argc, char** argv)
{
    // Written out instead of a QTest main macro, because the tests need the program's own
    // application class. It must exist before any font, window or printer is made.
    TApplication app(argc, argv);
    TestPrint test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_print.moc"
