#pragma once

#include <QTime>

#include <array>

class IniFile;

// What the automatic fetch is told to do, as kept in the settings file's "[Watch]" section.
struct WatchValues
{
    bool Enabled = false;
    int IntervalMinutes = 10;
    QTime From { 9, 0 };
    QTime To { 17, 0 };
    // Indexed by day of the week from Sunday (0) to Saturday (6), as the dialog lists them.
    std::array<bool, 7> Days { true, false, false, false, false, false, true };
    bool Notify = true;

    static constexpr int MinInterval = 5;
    static constexpr int MaxInterval = 120;

    // Day index (0 Sunday) of a Qt day of the week (1 Monday .. 7 Sunday).
    static constexpr int dayIndex(int qtDayOfWeek) { return qtDayOfWeek % 7; }
    bool operator==(const WatchValues&) const = default;
};

// Reads and writes the "[Watch]" section. A file that never had it stays byte for byte as it
// was until the member has confirmed the dialog once.
class WatchSettings
{
public:
    explicit WatchSettings(const IniFile& file);

    // Each value that is missing or makes no sense is taken at its default, alone.
    void read();
    // Writes the section when it was read from the file or confirmed since; throws EError
    // "<path> に書き込めません" at the first failing write.
    void write() const;

    const WatchValues& values() const { return m_values; }
    // The dialog was confirmed with these.
    void confirm(const WatchValues& values);

    // "HH:MM" with two digits each, as the file keeps a time; nullopt-like invalid time otherwise.
    static QTime parseTime(const QByteArray& text);
    static QByteArray timeText(const QTime& time);
    // Seven "0"/"1" from Sunday to Saturday.
    static QByteArray daysText(const std::array<bool, 7>& days);

private:
    const IniFile& m_file;
    WatchValues m_values;
    bool m_stored = false; // the file held the section when read
    bool m_confirmed = false;
};
