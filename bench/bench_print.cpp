// Printing a 200,000-line page to a PDF file, from the dialog's OK to the finished file, against
// a minimal QPainter-into-QPrinter program that draws the same lines that fit. Offscreen; medians
// of runs, the two sides taking turns. Run: bench_print [runs]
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

// The program's road: the print dialog answered OK with a PDF file, then the print command.
double printProgram(TMemoOrvex& memo, const QString& file)
{
    TNkPrinter printer;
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
// beside the name, synced and renamed over it as the program does, so a full disk keeps the old file.
double printMinimal(const QList<QByteArray>& lines, const QString& file)
{
    // The printer is set up before the clock starts, as the dialog has set up the program's.
    const QString beside = file + QStringLiteral(".new");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(beside);
    printer.setDocName(QStringLiteral("Nibora"));
    QElapsedTimer timer;
    timer.start();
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
        std::fputs(
            "usage: bench_print [RUNS]\n"
            "Printing a 200,000-line page to PDF, from the dialog's OK to the finished file, against\n"
            "a minimal QPainter->QPrinter program; both write the PDF beside its name, sync it and rename\n"
            "it over the name; offscreen, medians of RUNS runs (9).\n",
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
    printProgram(memo, programFile);
    printMinimal(longPage, minimalFile);
    std::vector<double> program, minimal;
    for (int i = 0; i < runs; ++i) {
        program.push_back(printProgram(memo, programFile));
        minimal.push_back(printMinimal(longPage, minimalFile));
    }
    const qint64 longSize = QFileInfo(programFile).size();
    const qint64 minimalSize = QFileInfo(minimalFile).size();

    memo.setLines(shortPage);
    const QString shortFile = dir.filePath(QStringLiteral("short.pdf"));
    printProgram(memo, shortFile);
    const qint64 shortSize = QFileInfo(shortFile).size();

    std::printf("display lines %d (wrap pass before printing %.1f ms, not counted)\n", shown, layoutMs);
    std::printf("OK to finished PDF (written beside, synced, renamed), median of %d: program %.1f ms, "
                "minimal QPainter->QPrinter %.1f ms, ratio %.2f\n",
        runs, median(program), median(minimal), median(program) / median(minimal));
    std::printf("PDF size: 200000 lines %lld bytes, 1000 lines %lld bytes, minimal %lld bytes\n", longSize,
        shortSize, minimalSize);
    return 0;
}
