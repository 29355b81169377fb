/*
 * Builds made-up race pages as Shift-JIS HTML, the same bytes for the same page, date, padKib and
 * generation. build() writes the head, adds races row by row from one seeded generator until the
 * count or size is reached, then closes the page and redraws a few figures for each generation.
 * Tables and padding are measured in display columns, which also give the encoded size. Because
 * all draws share one sequence, adding, dropping or moving a draw changes everything after it on
 * the page.
 */
#include "tools/SamplePages.h"

#include <QStringEncoder>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace {

// What sets one page apart: the end of its path, the region in its titles, the set of columns, and
// the venues its races are placed at.
struct PageInfo
{
    const char* suffix;
    const char* region;
    bool paddock;
    std::array<const char*, 3> venues;
};

// The position is the page number: pathSuffix() and build() index by it, pageForSuffix() returns
// it, and it goes into the seed. Reordering the rows changes the content of the pages.
const std::array<PageInfo, SamplePages::Count> pageInfos { {
    { "t_w.html", "関西", false, { "京都", "阪神", "中京" } },
    { "p_p/padock_w.html", "関西", true, { "京都", "阪神", "中京" } },
    { "t_e.html", "関東", false, { "東京", "中山", "東京" } },
    { "p_p/padock_e.html", "関東", true, { "東京", "中山", "東京" } },
    { "t_l.html", "ローカル", false, { "新潟", "福島", "小倉" } },
} };

const char* const namePrefixes[]
    = { "キタノ", "サクラ", "ミヤビ", "ゴールド", "シルバー", "トウカイ", "ハヤテ", "エアリー", "ファイン",
          "スター", "ブライト", "ウインド", "ミラクル", "ローズ", "アサヒ", "ヤマト", "コスモ", "マイネル" };
const char* const nameSuffixes[]
    = { "アラシ", "カゼ", "ホープ", "ドリーム", "ヒカリ", "ソード", "キング", "クイーン", "ロマン",
          "フラッシュ", "リバー", "ムーン", "オー", "ボーイ", "ビジン", "タイガー", "ジェット" };
// Half-width katakana on purpose: old member pages use it for jockeys and short remarks.
const char* const jockeys[] = { "ﾀｹｳﾁ", "ﾏﾂﾓﾄ", "ｲｼｶﾜ", "ﾌｼﾞﾀ", "ﾓﾘﾀ", "ｱｵｷ", "ｻｶｲ", "ﾊｯﾄﾘ", "ｷﾑﾗ", "ﾖｼﾀﾞ",
    "ｺﾊﾞﾔｼ", "ﾀﾅｶ", "ﾜﾀﾞ", "ｵｶﾍﾞ", "ﾆｼﾑﾗ", "ﾐｳﾗ" };
const char* const remarks[] = { "ﾄﾓの張り良", "気合ﾉﾘ", "ｲﾚ込み気味", "落ち着き有", "ﾃﾝｼｮﾝ高め", "毛ヅヤ良好",
    "ﾎﾞﾃｯと映る", "二人引き", "ｷﾋﾞｷﾋﾞ歩く", "少し太め", "平凡", "" };
const char* const distances[] = { "芝1200m", "芝1400m", "芝1600m", "芝1800m", "芝2000m", "芝2400m", "ダ1000m",
    "ダ1200m", "ダ1400m", "ダ1700m", "ダ1800m", "ダ1900m" };
const char* const classes[] = { "2歳新馬", "2歳未勝利", "3歳未勝利", "1勝クラス", "2勝クラス", "3勝クラス",
    "オープン", "ハンデ", "特別" };

// Widths are in display columns, not characters: a full-width character takes two. columnHeader()
// and raceRows() share them, so the headings stay above their columns.
constexpr int raceWidth = 4;
constexpr int numberWidth = 3;
constexpr int nameWidth = 20;
constexpr int jockeyWidth = 8;
constexpr int remarkWidth = 12;
constexpr int markWidth = 4;
constexpr int weightWidth = 9;
constexpr int oddsWidth = 7;

// splitmix64: the same date always gives the same page.
class Rng
{
public:
    explicit Rng(std::uint64_t seed)
        : m_state(seed)
    {
    }
    std::uint64_t next()
    {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1; n must be above zero. The remainder is taken unsigned, before the
    // conversion to int, so it cannot be negative.
    int below(int n) { return int(next() % std::uint64_t(n)); }
    // The list's length comes from its type, so a list can grow without a count to adjust, though
    // the drawn pages then change.
    template <typename T, std::size_t N> QString pick(T (&items)[N])
    {
        return QString::fromUtf8(items[below(int(N))]);
    }

private:
    std::uint64_t m_state;
};

QString u(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Shifts each ASCII digit to its full-width form, 12 to "１２". A minus sign would be shifted too,
// so n must not be negative.
QString fullWidthDigits(int n)
{
    QString s = QString::number(n);
    for (QChar& c : s)
        c = QChar(c.unicode() - u'0' + 0xFF10);
    return s;
}

QString horseName(Rng& rng)
{
    for (;;) {
        QString name = rng.pick(namePrefixes) + rng.pick(nameSuffixes);
        // The longest pair in the lists is 4 + 5 = 9 characters and just passes; a longer one
        // would be drawn again. Nine full-width characters take 18 of the name column's 20.
        if (name.size() <= 9) // the registry's limit for a horse name
            return name;
    }
}

QString weight(Rng& rng)
{
    // Even weights from 420 to 538 kg, with an even change from -12 to +12.
    const int kg = 420 + 2 * rng.below(60);
    const int diff = 2 * rng.below(13) - 12;
    // Only a gain needs its sign added: a loss brings its own minus and no change shows as 0, as
    // in "480(+4)", "480(-4)" and "480(0)".
    return QStringLiteral("%1(%2)").arg(kg).arg(
        diff > 0 ? QStringLiteral("+%1").arg(diff) : QString::number(diff));
}

QString odds(Rng& rng)
{
    // Cubing r makes low odds common and high ones rare: 0.2 gives 1.2 + 0.008 * 250 = 3.2, while
    // the top value 0.999 gives about 250.
    const double r = double(rng.below(1000)) / 1000.0;
    return QString::number(1.2 + r * r * r * 250.0, 'f', 1);
}

QString raceHeader(Rng& rng, const QString& venue, int race)
{
    // Minutes since midnight: race 1 starts at 605, shown as 10:05, and race 12 at 605 + 330 =
    // 935, shown as 15:35.
    const int start = 10 * 60 + 5 + 30 * (race - 1);
    const QString distance = rng.pick(distances);
    return u("【%1%2Ｒ】 %3 %4 発走 %5:%6")
        .arg(venue, fullWidthDigits(race), rng.pick(classes), distance)
        .arg(start / 60)
        .arg(start % 60, 2, 10, QChar(u'0'));
}

QString columnHeader(bool paddock)
{
    QString line = SamplePages::padLeft(u("Ｒ"), raceWidth) + SamplePages::padLeft(u("番"), numberWidth)
        + u(" ") + SamplePages::padRight(u("馬名"), nameWidth);
    if (paddock)
        return line + SamplePages::padRight(u("印"), markWidth)
            + SamplePages::padRight(u("気配"), remarkWidth) + u("  ") + u("馬体重");
    return line + SamplePages::padRight(u("騎手"), jockeyWidth) + u("  ")
        + SamplePages::padRight(u("馬体重"), weightWidth) + SamplePages::padLeft(u("単勝"), oddsWidth);
}

QStringList raceRows(Rng& rng, bool paddock, int race)
{
    // 8 to 18 runners. The marks array below must hold at least the largest field, and the
    // smallest must exceed the five marks or some would never be shuffled in.
    const int runners = 8 + rng.below(11);
    // Paddock marks go to a few different horses only, the rest stay blank.
    std::array<QString, 19> marks { u("◎"), u("○"), u("▲"), u("△"), u("△") };
    // Shuffles the marks over the first entries, one per runner. It also runs for pages that show
    // no marks, and its draws are part of their sequence too.
    for (int i = runners - 1; i > 0; --i)
        std::swap(marks[std::size_t(i)], marks[std::size_t(rng.below(i + 1))]);
    QStringList rows;
    for (int horse = 1; horse <= runners; ++horse) {
        QString row = SamplePages::padLeft(QStringLiteral("%1R").arg(race), raceWidth)
            + SamplePages::padLeft(QString::number(horse), numberWidth) + u(" ")
            + SamplePages::padRight(horseName(rng), nameWidth);
        if (paddock) {
            row += SamplePages::padRight(marks[std::size_t(horse - 1)], markWidth)
                + SamplePages::padRight(rng.pick(remarks), remarkWidth) + u("  ") + weight(rng);
        } else {
            // The odds must stay last and exactly oddsWidth wide, since build() cuts them off the
            // row's end by that width.
            row += SamplePages::padRight(rng.pick(jockeys), jockeyWidth) + u("  ")
                + SamplePages::padRight(weight(rng), weightWidth)
                + SamplePages::padLeft(odds(rng), oddsWidth);
        }
        rows << row;
    }
    return rows;
}

} // namespace

// An unknown page number throws std::out_of_range.
const char* SamplePages::pathSuffix(int page)
{
    return pageInfos.at(page).suffix;
}

// Matches the whole suffix, including its directory part, and gives -1 when no page has it.
int SamplePages::pageForSuffix(std::string_view suffix)
{
    for (int i = 0; i < Count; ++i)
        if (suffix == pageInfos[i].suffix)
            return i;
    return -1;
}

// ASCII and half-width katakana count as one column, all else as two. A half-width voicing mark is
// a character of its own, so "ﾌｼﾞﾀ" takes four.
int SamplePages::displayWidth(QStringView text)
{
    int width = 0;
    for (QChar c : text)
        width += (c.unicode() < 0x80 || (c.unicode() >= 0xFF61 && c.unicode() <= 0xFF9F)) ? 1 : 2;
    return width;
}

// Text already wider than the column is returned whole, never cut.
QString SamplePages::padRight(const QString& text, int width)
{
    return text + QString(qMax(0, width - displayWidth(text)), QChar(u' '));
}

QString SamplePages::padLeft(const QString& text, int width)
{
    return QString(qMax(0, width - displayWidth(text)), QChar(u' ')) + text;
}

QByteArray SamplePages::build(int page, QDate date, int padKib, int generation)
{
    const PageInfo& info = pageInfos.at(page);
    const QString region = u(info.region);
    const QString kind = info.paddock ? u("パドック情報") : u("直前情報");
    const QString day = u("%1年%2月%3日")
                            .arg(date.year())
                            .arg(date.month(), 2, 10, QChar(u'0'))
                            .arg(date.day(), 2, 10, QChar(u'0'));
    // Qt counts Monday as 1 and Sunday as 7; the remainder turns Sunday into 0, the first
    // character of the string.
    const QString weekday = u("日月火水木金土").mid(date.dayOfWeek() % 7, 1);
    // The factor keeps the seeds of neighbouring dates apart for every page number below 131.
    Rng rng(std::uint64_t(date.toJulianDay()) * 131 + std::uint64_t(page));
    const QString venue = u(info.venues[date.toJulianDay() % 2]);

    QStringList head {
        u("<HTML>"),
        u("<HEAD>"),
        u("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=Shift_JIS\">"),
        u("<TITLE>%1%2 %3</TITLE>").arg(region, kind, day),
        u("</HEAD>"),
        u("<BODY BGCOLOR=\"#FFFFFF\">"),
        u("<H2>%1 %2</H2>").arg(region, kind),
        u("<P>%1(%2) %3競馬 最終更新 9:45</P>").arg(day, weekday, venue),
        u("<PRE>"),
        u("%1 %2 %3 %4").arg(day, venue, region, kind),
        QString(),
        columnHeader(info.paddock),
    };
    // As wide as the column headings, which therefore have to stay the last line of head.
    const QString rule(displayWidth(head.last()), QChar(u'-'));
    head << rule;
    const QStringList tail {
        rule,
        info.paddock ? u("印: ◎特に良く見せる ○良く見せる ▲気配上昇 △注意")
                     : u("※ 馬体重・単勝オッズは締切前の参考値です。"),
        u("</PRE>"),
        u("<P>この情報は会員専用です。無断転載を禁じます。</P>"),
        u("<HR>"),
        u("<A HREF=\"../index.html\">メニューへ戻る</A>"),
        u("</BODY>"),
        u("</HTML>"),
    };

    QStringList lines = head;
    QList<qsizetype> horseRows;
    const qsizetype target = qsizetype(padKib) * 1024;
    // Shift-JIS takes one byte per display column, so widths give the encoded size.
    qsizetype size = 0;
    // The closing lines are counted in advance so that the target covers the whole page; the 2 is
    // for each line's CR LF.
    for (const QString& line : head + tail)
        size += displayWidth(line) + 2;
    int race = 0;
    for (;;) {
        // After race 12 the numbers begin again at 1, and the venue below changes with them.
        const int number = race % 12 + 1;
        const QString raceVenue = u(info.venues[(date.toJulianDay() + race / 12) % 2]);
        const QString header = raceHeader(rng, raceVenue, number);
        // The first race is always begun, even if head and tail alone reach the target, so the
        // page has at least one horse row.
        if (race > 0 && padKib > 0 && size >= target)
            break;
        lines << header;
        size += displayWidth(header) + 2;
        for (const QString& row : raceRows(rng, info.paddock, number)) {
            // Remembers the row's place in lines; the tail is added behind it later, so the index
            // stays right.
            horseRows << lines.size();
            lines << row;
            size += displayWidth(row) + 2;
            if (padKib > 0 && size >= target)
                break;
        }
        ++race;
        // Without a target size the page is one full day of 12 races.
        if (padKib <= 0 && race == 12)
            break;
    }
    lines << tail;

    // Generations build on each other: 3 repeats the changes of 1 and 2 and adds its own. Each has
    // its own seed, so the earlier changes come out the same every time; 0 leaves the page as
    // drawn.
    for (int g = 1; g <= generation && !horseRows.isEmpty(); ++g) {
        Rng news(std::uint64_t(date.toJulianDay()) * 131 + std::uint64_t(page)
            + 0xD1B54A32D192ED03ull * std::uint64_t(g));
        const int count = 1 + news.below(2);
        for (int c = 0; c < count; ++c) {
            QString& row = lines[horseRows.at(news.below(int(horseRows.size())))];
            // Finds where the last figure begins. A weight contains no blanks, so the last double
            // blank stands right before it; the odds fill the final oddsWidth characters, blanks
            // included.
            const qsizetype keep
                = info.paddock ? row.lastIndexOf(QStringLiteral("  ")) + 2 : row.size() - oddsWidth;
            const QString before = row.mid(keep);
            QString after = before;
            // A figure drawn again until it differs, so every generation changes the page.
            while (after == before)
                after = info.paddock ? weight(news) : padLeft(odds(news), oddsWidth);
            // Odds keep the row's length, while a weight is not padded and may change it slightly,
            // as from "(0)" to "(+12)".
            row = row.left(keep) + after;
        }
    }

    QStringEncoder encoder("windows-31j");
    QByteArray body = encoder.encode(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    // Asked after the conversion, which is what sets the error: a character the encoding lacks
    // stops the build instead of slipping into the page as a substitute.
    if (encoder.hasError())
        throw std::runtime_error("page text has no Shift-JIS form");
    return body;
}
