#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <array>
#include <functional>

struct PageEntry
{
    QByteArray UrlTemplate; // path below BaseUrl, with the "%D"/"%d" date placeholders
    QByteArray FileName; // cache file name below CacheDir
    QByteArray Key; // key in the settings section "URL"
    QString Caption; // display name
    quint8 Enabled = 1; // 0: left out of fetch runs, its view command disabled
};

inline constexpr int PageCount = 5;

// The five member pages, index 0 to 4; the settings read replaces templates and flags.
class PageTable
{
public:
    PageTable();

    PageEntry& operator[](int index) { return m_entries.at(index); }
    const PageEntry& operator[](int index) const { return m_entries.at(index); }
    static constexpr int size() { return PageCount; }

    // "W", "E" or "L": the "GET" key of the meeting group that page index belongs to.
    static const char* groupKey(int index);
    // The first page of each meeting group, in the order the settings file keeps them.
    static constexpr std::array<int, 3> groupStarts() { return { 0, 2, 4 }; }

    // Meeting groups switch as a whole: West sets pages 0 and 1, East 2 and 3, Local 4.
    void setGroupEnabled(int firstIndex, quint8 enabled);
    // Called after every setGroupEnabled: the commands that show the flags follow them from here.
    void setEnabledChanged(std::function<void()> changed) { m_enabledChanged = std::move(changed); }

private:
    std::array<PageEntry, PageCount> m_entries;
    std::function<void()> m_enabledChanged;
};

// Expands "%D" (yyyymmdd) and "%d" (yymmdd); "%x" gives "x"; a lone trailing "%" is dropped.
QByteArray ExpandUrlTemplate(const QByteArray& templ, const QDateTime& moment);
