/*
 * Runs pdftotext and picks page and word tags out of its output with one expression. Matches come
 * in document order, so each word belongs to the page tag last seen. If the run fails, the pages
 * stay empty and the error is set.
 */
#include "tests/support/PdfText.h"

#include <QProcess>
#include <QRegularExpression>

namespace {

QString unescape(const QString& text)
{
    QString out = text;
    out.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    out.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    out.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    out.replace(QStringLiteral("&apos;"), QStringLiteral("'"));
    // The ampersand comes last: "&amp;lt;" stands for the text "&lt;" and would turn into "<" if
    // it were replaced first.
    out.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return out;
}

} // namespace

PdfText PdfText::read(const QString& path)
{
    PdfText result;
    QProcess process;
    process.start(QStringLiteral("pdftotext"),
        { QStringLiteral("-bbox"), QStringLiteral("-enc"), QStringLiteral("UTF-8"), path,
            QStringLiteral("-") });
    // A program that cannot be started also ends up here, as waitForFinished then returns false.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        result.m_error
            = QStringLiteral("pdftotext %1: %2 %3")
                  .arg(path, process.errorString(), QString::fromLocal8Bit(process.readAllStandardError()));
        return result;
    }
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    static const QRegularExpression tag(QStringLiteral(
        R"re(<page width="([0-9.]+)" height="([0-9.]+)">|<word xMin="(-?[0-9.]+)" yMin="(-?[0-9.]+)" xMax="(-?[0-9.]+)" yMax="(-?[0-9.]+)">([^<]*)</word>)re"));
    for (auto it = tag.globalMatch(out); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // Group 1 is filled only by a page tag; for a word tag, groups 3 to 6 hold the box and 7
        // the text. A word ahead of any page is dropped.
        if (m.capturedLength(1)) {
            result.m_pages.append({ m.captured(1).toDouble(), m.captured(2).toDouble(), {} });
        } else if (!result.m_pages.isEmpty()) {
            result.m_pages.last().words.append({ unescape(m.captured(7)), m.captured(3).toDouble(),
                m.captured(4).toDouble(), m.captured(5).toDouble(), m.captured(6).toDouble() });
        }
    }
    return result;
}
