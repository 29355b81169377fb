/*
 * Holds five pages in a fixed order that the index rules here depend on: 0 and 1 form group W, 2
 * and 3 group E, and 4 stands alone as L. setGroupEnabled() switches a group as a whole, and
 * ExpandUrlTemplate() fills a date into templates such as those of the table.
 */
#include "core/PageTable.h"

PageTable::PageTable()
{
    m_entries = { {
        { "member/%D/nibora/t_w.html", "t_w.html", "T_W", QStringLiteral("関西直前") },
        { "member/%D/nibora/p_p/padock_w.html", "p_w.html", "P_W", QStringLiteral("関西パドック") },
        { "member/%D/nibora/t_e.html", "t_e.html", "T_E", QStringLiteral("関東直前") },
        { "member/%D/nibora/p_p/padock_e.html", "p_e.html", "P_E", QStringLiteral("関東パドック") },
        { "member/%D/nibora/t_l.html", "t_l.html", "T_L", QStringLiteral("ローカル直前") },
    } };
}

const char* PageTable::groupKey(int index)
{
    static const char* const keys[PageCount] = { "W", "W", "E", "E", "L" };
    return keys[index];
}

void PageTable::setGroupEnabled(int firstIndex, quint8 enabled)
{
    m_entries.at(firstIndex).Enabled = enabled;
    // The first pages of W and E have their second right after them; index 4 has none. The
    // callback runs after both are set, so it sees them agree.
    if (firstIndex == 0 || firstIndex == 2)
        m_entries.at(firstIndex + 1).Enabled = enabled;
    if (m_enabledChanged)
        m_enabledChanged();
}

// %D gives the date as eight digits, %d as six with a two-digit year; month 3 becomes 03. Another
// code byte stands for itself, so %% gives a single %.
QByteArray ExpandUrlTemplate(const QByteArray& templ, const QDateTime& moment)
{
    const QDate date = moment.date();
    QByteArray result;
    result.reserve(templ.size() + 8);
    for (qsizetype i = 0; i < templ.size(); ++i) {
        const char c = templ.at(i);
        if (c != '%') {
            result += c;
            continue;
        }
        if (++i >= templ.size())
            break; // a "%" with no code byte after it stands for nothing
        switch (const char code = templ.at(i)) {
        case 'D':
            result += QByteArray::number(date.year()).rightJustified(4, '0');
            result += QByteArray::number(date.month()).rightJustified(2, '0');
            result += QByteArray::number(date.day()).rightJustified(2, '0');
            break;
        case 'd':
            result += QByteArray::number(date.year() % 100).rightJustified(2, '0');
            result += QByteArray::number(date.month()).rightJustified(2, '0');
            result += QByteArray::number(date.day()).rightJustified(2, '0');
            break;
        default:
            result += code;
        }
    }
    return result;
}
