/*
 * Converts the automatic fetch's settings between the file's text and a WatchValues. read fills
 * the values from the file, confirm replaces them with the dialog's, and write stores them in the
 * forms read parses. Whether write touches the file hangs on what read found and on confirm, so
 * read has to come first for existing keys to count.
 */
#include "core/WatchSettings.h"

#include "core/IniFile.h"

namespace {

constexpr char section[] = "Watch";

std::optional<bool> flag(const std::optional<QByteArray>& text)
{
    // A missing key equals neither text, so it ends as nullopt like "true" or "2" would, and the
    // caller's default applies.
    if (text == "0")
        return false;
    if (text == "1")
        return true;
    return std::nullopt;
}

} // namespace

WatchSettings::WatchSettings(const IniFile& file)
    : m_file(file)
{
}

QTime WatchSettings::parseTime(const QByteArray& text)
{
    if (text.size() != 5 || text.at(2) != ':')
        return {};
    // toInt alone would take a sign, so "+9:30" would pass as 09:30. "24:00" gets through here and
    // fails the range check below.
    for (const int i : { 0, 1, 3, 4 }) {
        if (text.at(i) < '0' || text.at(i) > '9')
            return {};
    }
    const int hour = text.left(2).toInt();
    const int minute = text.mid(3).toInt();
    if (hour > 23 || minute > 59)
        return {};
    return QTime(hour, minute);
}

QByteArray WatchSettings::timeText(const QTime& time)
{
    return time.toString(u"HH:mm").toLatin1();
}

QByteArray WatchSettings::daysText(const std::array<bool, 7>& days)
{
    QByteArray text;
    for (const bool on : days)
        text += on ? '1' : '0';
    return text;
}

void WatchSettings::read()
{
    const WatchValues defaults;
    const auto value = [this](const char* key) { return m_file.value(section, key); };
    const auto enabled = value("Enabled");
    const auto interval = value("Interval");
    const auto from = value("From");
    const auto to = value("To");
    const auto days = value("Days");
    const auto notify = value("Notify");
    // One key is enough, even with an unusable value; write then stores all six.
    m_stored = enabled || interval || from || to || days || notify;

    // Starting from the defaults keeps a second read from mixing in values of the first.
    m_values = defaults;
    m_values.Enabled = flag(enabled).value_or(defaults.Enabled);
    m_values.Notify = flag(notify).value_or(defaults.Notify);
    if (interval) {
        const std::optional<int> minutes = IniFile::parseInteger(*interval);
        if (minutes && *minutes >= WatchValues::MinInterval && *minutes <= WatchValues::MaxInterval)
            m_values.IntervalMinutes = *minutes;
    }
    const QTime fromTime = from ? parseTime(*from) : QTime();
    const QTime toTime = to ? parseTime(*to) : QTime();
    if (fromTime.isValid())
        m_values.From = fromTime;
    if (toTime.isValid())
        m_values.To = toTime;
    // All seven must be good or the default days stay: "1000001" is Sunday and Saturday, while
    // "100000x" counts only six.
    if (days && days->size() == 7 && days->count('0') + days->count('1') == 7) {
        for (int i = 0; i < 7; ++i)
            m_values.Days[std::size_t(i)] = days->at(i) == '1';
    }
}

void WatchSettings::confirm(const WatchValues& values)
{
    // Taken unchecked, and not yet in the file until write is called.
    m_values = values;
    m_confirmed = true;
}

void WatchSettings::write() const
{
    // A file that never used the automatic fetch keeps its bytes.
    if (!m_stored && !m_confirmed)
        return;
    m_file.writeInteger(section, "Enabled", m_values.Enabled ? 1 : 0);
    m_file.writeInteger(section, "Interval", m_values.IntervalMinutes);
    m_file.writeString(section, "From", timeText(m_values.From));
    m_file.writeString(section, "To", timeText(m_values.To));
    m_file.writeString(section, "Days", daysText(m_values.Days));
    m_file.writeInteger(section, "Notify", m_values.Notify ? 1 : 0);
}
