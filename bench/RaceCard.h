#pragma once

#include <QByteArray>
#include <QString>
#include <QStringEncoder>

// A race card table as the member pages hold (full-width names, half-width katakana, digits,
// about 50 bytes a line); `variant` changes every 997th row's weight and drops every 4999th row.
inline QByteArray generateRaceCard(int blockLines, int variant)
{
    static const char16_t* horses[] = { u"キタサンブラック", u"ドウデュース", u"ｲｸｲﾉｯｸｽ",
        u"リバティアイランド", u"ｼﾞｬｽﾃｨﾝﾐﾗﾉ", u"タスティエーラ", u"ソールオリエンス", u"ﾍﾞﾗｼﾞｵｵﾍﾟﾗ" };
    static const char16_t* jockeys[]
        = { u"武豊", u"川田将雅", u"ﾙﾒｰﾙ", u"戸崎圭太", u"横山武史", u"松山弘平" };
    QStringEncoder encoder("windows-31j");
    QByteArray page = encoder.encode(u"<html><head><title>直前情報</title></head><body>\r\n<PRE>\r\n");
    quint32 seed = 12345;
    const auto next = [&seed](quint32 n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int i = 0; i < blockLines; ++i) {
        int weight = 440 + int(next(80));
        if (variant && i % 997 == 0)
            weight += variant;
        const QString line = QStringLiteral("%1 %2 %3 %4 %5(%6) 1:%7.%8")
                                 .arg(i % 18 + 1, 2)
                                 .arg(QString::fromUtf16(horses[next(8)]), -9, QChar(u'　'))
                                 .arg(QString::fromUtf16(jockeys[next(6)]), -5)
                                 .arg(54 + next(5))
                                 .arg(weight)
                                 .arg(int(next(9)) - 4)
                                 .arg(32 + next(4))
                                 .arg(next(10));
        if (variant && i % 4999 == 0)
            continue; // a scratched horse
        page += encoder.encode(line);
        page += "\r\n";
    }
    page += "</PRE>\r\n</body></html>\r\n";
    return page;
}

// The number of block lines that makes the unchanged race card at least `bytes` long.
inline int raceCardLinesFor(qsizetype bytes)
{
    const QByteArray sample = generateRaceCard(10000, 0);
    return int(double(bytes) / double(sample.size()) * 10000) + 100;
}
