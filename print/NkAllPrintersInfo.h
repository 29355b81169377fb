#pragma once

#include <QList>
#include <QString>

// A snapshot of the printers the system offers: names and attribute flags, in the system's order.
class TNkAllPrintersInfo
{
public:
    // Attribute flag of a printer that is not offered for printing.
    static constexpr quint32 Hidden = 0x20;

    struct Entry
    {
        QString name;
        quint32 attributes = 0;
        bool operator==(const Entry&) const = default;
    };

    TNkAllPrintersInfo() = default;
    explicit TNkAllPrintersInfo(QList<Entry> entries)
        : m_entries(std::move(entries))
    {
    }

    // The CUPS queues, then printing to a PDF file, which Qt always offers. Reads libcups without
    // Qt's print plugin, so that it can be taken on any thread, before the application exists.
    static TNkAllPrintersInfo fromSystem();
    // The entry that stands for printing to a PDF file; no CUPS queue name holds a blank.
    static QString fileOutputName() { return QStringLiteral("Print to File (PDF)"); }

    quint32 count() const { return quint32(m_entries.size()); }
    const Entry& entry(quint32 index) const { return m_entries.at(index); }
    const QList<Entry>& entries() const { return m_entries; }

    // Same count, and index by index the same name (case-sensitive) and flags.
    bool operator==(const TNkAllPrintersInfo&) const = default;

private:
    QList<Entry> m_entries;
};
