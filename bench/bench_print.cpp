// Printing a 200,000-line page to a PDF file, from the dialog's OK to the finished file, against
// a minimal QPainter-into-QPrinter program that draws the same lines that fit. Twice: with both
// sides asking the printing service for its printer list inside the clock, and with neither
// doing so. Offscreen; medians of runs, the two sides taking turns. Run: bench_print [runs]
#include "print/NkPrintDialog.h"
#include "print/NkPrinter.h"
#include "print/PrintJob.h"
#include "ui/ModalDialog.h"
#include "ui/controls/MemoOrvex.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

QList<QByteArray> racecard(int count)
{
    static const char16_t* horses[] = { u"キタサンブラック", u"ドウデュース", u"ｲｸｲﾉｯｸｽ",
        u"リバティアイランド", u"ｼﾞｬｽﾃｨﾝﾐﾗﾉ", u"タスティエーラ" };
    static const char16_t* jockeys[] = { u"武豊", u"川田将雅", u"ﾙﾒｰﾙ", u"戸崎圭太" };
    QStringEncoder encoder("windows-31j");
    QList<QByteArray> lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString line = QStringLiteral("%1 %2 %3 %4 %5(%6)")
                                 .arg(i % 18 + 1, 2)
                                 .arg(QString::fromUtf16(horses[i % 6]), -20)
                                 .arg(QString::fromUtf16(jockeys[i % 4]), -10)
                                 .arg(54.0 + i % 5, 4, 'f', 1)
                                 .arg(440 + i % 80)
                                 .arg(i % 9 - 4);
        lines << encoder.encode(line);
    }
    return lines;
}

QFont viewFont()
{
    QFont font(QStringLiteral("IPAGothic"));
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(12);
    return font;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The program's road: the print dialog answered OK with a PDF file, then the print command. Its
// job compares the printer list with the service's as it starts; without `refreshList` the
// printer list it is given is the one taken before, so no service is asked inside the clock.
double printProgram(TMemoOrvex& memo, const QString& file, bool refreshList)
{
    const TNkAllPrintersInfo held = TNkAllPrintersInfo::fromSystem();
    TNkPrinter printer(refreshList ? TNkPrinter::SnapshotSource(&TNkAllPrintersInfo::fromSystem)
                                   : TNkPrinter::SnapshotSource([held] { return held; }));
    QElapsedTimer timer;
    ModalDialog::setNextAnswer<QPrintDialog>([&](QPrintDialog& dialog) {
        QPrinter* p = dialog.printer();
        p->setOutputFormat(QPrinter::PdfFormat);
        p->setOutputFileName(file);
        timer.start(); // the user's OK
        return int(QDialog::Accepted);
    });
    TNkPrintDialog dialog(printer, nullptr, &ModalDialog::exec);
    if (!dialog.Execute())
        return -1;
    TPrintJob::print(
        printer, { memo.font(), memo.displayLineCount(), [&memo](int i) { return memo.displayLine(i); } });
    return timer.nsecsElapsed() / 1e6;
}

// The floor: a QPrinter PDF, the font at 11 points, and drawText for each line that fits, written
// beside the name, synced and renamed over it as the program does, so a full disk keeps the old
// file; with `refreshList` it asks the printing service for its printers first, as the program's
// job does.
double printMinimal(const QList<QByteArray>& lines, const QString& file, bool refreshList)
{
    // The printer is set up before the clock starts, as the dialog has set up the program's.
    const QString beside = file + QStringLiteral(".new");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(beside);
    printer.setDocName(QStringLiteral("Nibora"));
    QElapsedTimer timer;
    timer.start();
    if (refreshList && QPrinterInfo::availablePrinterNames().contains(QStringLiteral("\t")))
        return -1; // no queue has that name; the call is what counts
    QPainter painter(&printer);
    QFont font = viewFont();
    font.setPointSize(11);
    painter.setFont(font);
    const QFontMetrics metrics = painter.fontMetrics();
    QStringDecoder decoder("windows-31j");
    int y = 0;
    for (const QByteArray& line : lines) {
        if (y >= printer.height())
            break;
        painter.drawText(QPoint(0, y + metrics.ascent()), decoder.decode(line));
        y += metrics.height();
    }
    painter.end();
    const int fd = ::open(QFile::encodeName(beside).constData(), O_RDONLY);
    if (fd < 0 || ::fsync(fd) != 0
        || ::rename(QFile::encodeName(beside).constData(), QFile::encodeName(file).constData()) != 0)
        std::fputs("minimal: the file could not be synced and renamed\n", stderr);
    if (fd >= 0)
        ::close(fd);
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && (qstrcmp(argv[1], "--help") == 0 || qstrcmp(argv[1], "-h") == 0)) {
        std::fputs("usage: bench_print [RUNS]\n"
                   "Printing a 200,000-line page to PDF, from the dialog's OK to the finished file, against\n"
                   "a minimal QPainter->QPrinter program, with both sides refreshing the printer list and\n"
                   "with neither; offscreen, medians of RUNS runs (9).\n",
            stdout);
        return 0;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 9;
    QTemporaryDir dir;

    const QList<QByteArray> longPage = racecard(200000);
    const QList<QByteArray> shortPage = racecard(1000);
    TMemoOrvex memo;
    memo.setFont(viewFont());
    memo.resize(1000, 600);
    memo.show();
    memo.setLines(longPage);
    // The page is on screen before the user asks to print it: the view has laid it out.
    QElapsedTimer layout;
    layout.start();
    const int shown = memo.displayLineCount();
    const double layoutMs = layout.nsecsElapsed() / 1e6;

    const QString programFile = dir.filePath(QStringLiteral("program.pdf"));
    const QString minimalFile = dir.filePath(QStringLiteral("minimal.pdf"));
    std::printf("program  the print dialog answered OK with a PDF file, then the print command: the job\n"
                "         started (the printer list compared with the held one), the layout measured,\n"
                "         drawText of each line that fits, the job ended and the file's end checked\n"
                "minimal  a QPrinter for a PDF file set up before the clock, a QPainter on it, the font at\n"
                "         11 points, drawText of each line that fits, end\n"
                "         (both sides write the PDF beside its name, sync it and rename it over the name)\n"
                "both     each side asks the printing service for its printer list inside the clock\n"
                "neither  no side asks it: the program's job is given the list taken before the clock\n");
    std::printf("display lines %d (wrap pass before printing %.1f ms, not counted)\n", shown, layoutMs);
    std::printf("OK to finished PDF, median of %d runs taking turns, ms:\n", runs);
    std::printf("  %-26s %9s %9s %7s\n", "printer list", "program", "minimal", "ratio");
    for (const bool refresh : { true, false }) {
        printProgram(memo, programFile, refresh);
        printMinimal(longPage, minimalFile, refresh);
        std::vector<double> program, minimal;
        for (int i = 0; i < runs; ++i) {
            program.push_back(printProgram(memo, programFile, refresh));
            minimal.push_back(printMinimal(longPage, minimalFile, refresh));
        }
        std::printf("  %-26s %9.1f %9.1f %6.2fx\n", refresh ? "both refresh it" : "neither refreshes it",
            median(program), median(minimal), median(program) / median(minimal));
    }
    std::printf("no goal is set for printing: the figures only\n");
    const qint64 longSize = QFileInfo(programFile).size();
    const qint64 minimalSize = QFileInfo(minimalFile).size();

    memo.setLines(shortPage);
    const QString shortFile = dir.filePath(QStringLiteral("short.pdf"));
    printProgram(memo, shortFile, false);
    const qint64 shortSize = QFileInfo(shortFile).size();

    std::printf("PDF size: 200000 lines %lld bytes, 1000 lines %lld bytes, minimal %lld bytes\n", longSize,
        shortSize, minimalSize);
    return 0;
}
