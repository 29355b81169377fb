#pragma once

#include <QList>
#include <QString>

// A PDF's pages and words as `pdftotext -bbox` reads them back, in points from the sheet's corner.
class PdfText
{
public:
    struct Word
    {
        QString text;
        double xMin = 0;
        double yMin = 0;
        double xMax = 0;
        double yMax = 0;
    };
    struct Page
    {
        double width = 0;
        double height = 0;
        QList<Word> words;
    };

    // Empty with error() set when pdftotext cannot read the file.
    static PdfText read(const QString& path);

    const QList<Page>& pages() const { return m_pages; }
    const QString& error() const { return m_error; }

    static double mmToPt(double mm) { return mm * 72.0 / 25.4; }

private:
    QList<Page> m_pages;
    QString m_error;
};
