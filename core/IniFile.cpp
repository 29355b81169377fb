#include "core/IniFile.h"

#include "core/AtomicFile.h"
#include "core/Error.h"
#include "core/ShiftJis.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

#include <climits>
#include <map>
#include <sys/stat.h>

namespace {

// The changes a live IniFile::Batch holds, by path; nullopt while none has been made.
std::map<QString, std::optional<QByteArray>>& batches()
{
    static std::map<QString, std::optional<QByteArray>> pending;
    return pending;
}

// One line of the file with the line end it had ("\r\n", "\n", "\r", or none for a last line
// without one), so that a change rewrites only the line it touches.
struct Line
{
    QByteArray text;
    QByteArray end;
};

// The file's bytes; an empty file when it does not exist, nullopt when it exists but cannot be read.
std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QFileInfo::exists(path) ? std::nullopt : std::optional<QByteArray>(QByteArray());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

QList<Line> splitLines(const QByteArray& bytes)
{
    QList<Line> lines;
    qsizetype start = 0;
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = bytes.at(i);
        if (c == '\r' || c == '\n') {
            const qsizetype endStart = i;
            if (c == '\r' && i + 1 < n && bytes.at(i + 1) == '\n')
                ++i;
            lines.append({ bytes.mid(start, endStart - start), bytes.mid(endStart, i + 1 - endStart) });
            start = i + 1;
        }
    }
    if (start < n)
        lines.append({ bytes.mid(start), QByteArray() });
    return lines;
}

// The name of a "[section]" line, or nullopt for any other line.
std::optional<QByteArray> sectionName(const QByteArray& line)
{
    const QByteArray t = line.trimmed();
    if (!t.startsWith('['))
        return std::nullopt;
    const qsizetype close = t.indexOf(']');
    if (close < 0)
        return std::nullopt;
    return t.mid(1, close - 1).trimmed();
}

// The key of a "key=value" line, or nullopt for comments and other lines.
std::optional<QByteArray> keyName(const QByteArray& line)
{
    const QByteArray t = line.trimmed();
    if (t.isEmpty() || t.startsWith(';'))
        return std::nullopt;
    const qsizetype eq = t.indexOf('=');
    if (eq < 0)
        return std::nullopt;
    return t.left(eq).trimmed();
}

struct Position
{
    qsizetype section = -1; // index of the section's header line
    qsizetype sectionEnd = -1; // one past its last line
    qsizetype key = -1;
};

Position locate(const QList<Line>& lines, const QByteArray& section, const QByteArray& key)
{
    Position pos;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const auto name = sectionName(lines.at(i).text);
        if (pos.section >= 0) {
            if (name) {
                pos.sectionEnd = i;
                return pos;
            }
            if (pos.key < 0) {
                const auto k = keyName(lines.at(i).text);
                if (k && ShiftJis::equalsNoCase(*k, key))
                    pos.key = i;
            }
        } else if (name && ShiftJis::equalsNoCase(*name, section)) {
            pos.section = i;
        }
    }
    if (pos.section >= 0)
        pos.sectionEnd = lines.size();
    return pos;
}

} // namespace

std::optional<QByteArray> IniFile::content() const
{
    // Changes waiting in a batch are the file's content, also before the file takes the former one over.
    const auto batch = batches().find(m_path);
    if (batch != batches().end() && batch->second)
        return batch->second;
    if (!m_formerPath.isEmpty() && !QFileInfo::exists(m_path) && !QFileInfo(m_path).isSymLink())
        return readFile(m_formerPath);
    return readFile(m_path);
}

std::optional<QByteArray> IniFile::value(const QByteArray& section, const QByteArray& key) const
{
    // A file that cannot be read gives the reader's defaults; writing to it is refused.
    return valueIn(content().value_or(QByteArray()), section, key);
}

std::optional<QByteArray> IniFile::valueIn(
    const QByteArray& content, const QByteArray& section, const QByteArray& key)
{
    const QList<Line> lines = splitLines(content);
    const Position pos = locate(lines, section, key);
    if (pos.key < 0)
        return std::nullopt;
    const QByteArray& line = lines.at(pos.key).text;
    QByteArray v = line.mid(line.indexOf('=') + 1).trimmed();
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.mid(1, v.size() - 2);
    return v.left(MaxValueLength);
}

QByteArray IniFile::readString(const QByteArray& section, const QByteArray& key, const QByteArray& def) const
{
    return value(section, key).value_or(def);
}

std::optional<int> IniFile::parseInteger(const QByteArray& text)
{
    QByteArrayView t(text);
    // Hexadecimal only where the text itself begins "0x", "0X" or "$": a sign makes it decimal,
    // so "-0x100" is no number at all.
    int base = 10;
    bool negative = false;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        t = t.sliced(2);
    } else if (!t.isEmpty() && t.front() == '$') {
        base = 16;
        t = t.sliced(1);
    } else if (!t.isEmpty() && (t.front() == '-' || t.front() == '+')) {
        negative = t.front() == '-';
        t = t.sliced(1);
    }
    if (t.isEmpty())
        return std::nullopt;
    qint64 v = 0;
    for (const char c : t) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        v = v * base + digit;
        // Hexadecimal may spell the full 32-bit pattern ("$FFFFFFFF" is -1), decimal may not.
        if (v > (base == 16 ? qint64(0xFFFFFFFF) : qint64(0x80000000)))
            return std::nullopt;
    }
    if (base == 16)
        return int(quint32(v));
    if (negative)
        v = -v;
    if (v > INT_MAX || v < INT_MIN)
        return std::nullopt;
    return int(v);
}

int IniFile::readInteger(const QByteArray& section, const QByteArray& key, int def) const
{
    const auto text = value(section, key);
    if (!text)
        return def;
    return parseInteger(*text).value_or(def);
}

void IniFile::writeString(const QByteArray& section, const QByteArray& key, const QByteArray& value) const
{
    change(section, key, value);
}

void IniFile::writeInteger(const QByteArray& section, const QByteArray& key, int value) const
{
    change(section, key, QByteArray::number(value));
}

void IniFile::deleteKey(const QByteArray& section, const QByteArray& key) const
{
    change(section, key, std::nullopt);
}

QByteArray IniFile::changed(const QByteArray& content, const QByteArray& section, const QByteArray& key,
    const std::optional<QByteArray>& value)
{
    QList<Line> lines = splitLines(content);
    const Position pos = locate(lines, section, key);
    // A line that gets a line after it needs an end of its own; new lines end in CR LF.
    const auto endLine = [&lines](qsizetype i) {
        if (i >= 0 && lines[i].end.isEmpty())
            lines[i].end = "\r\n";
    };
    if (!value) {
        if (pos.key >= 0)
            lines.removeAt(pos.key);
    } else if (pos.key >= 0) {
        // Keep the key as it was spelled, its spacing and its line end; only the value changes.
        QByteArray& text = lines[pos.key].text;
        qsizetype start = text.indexOf('=') + 1;
        while (start < text.size() && (text.at(start) == ' ' || text.at(start) == '\t'))
            ++start;
        text = text.left(start) + *value;
    } else if (pos.section >= 0) {
        // After the section's last non-blank line, so blank separators stay between sections.
        qsizetype at = pos.sectionEnd;
        while (at > pos.section + 1 && lines.at(at - 1).text.trimmed().isEmpty())
            --at;
        endLine(at - 1);
        lines.insert(at, { key + '=' + *value, "\r\n" });
    } else {
        endLine(lines.size() - 1);
        lines.append({ '[' + section + ']', "\r\n" });
        lines.append({ key + '=' + *value, "\r\n" });
    }
    QByteArray bytes;
    for (const Line& line : std::as_const(lines)) {
        bytes += line.text;
        bytes += line.end;
    }
    return bytes;
}

void IniFile::change(
    const QByteArray& section, const QByteArray& key, const std::optional<QByteArray>& value) const
{
    // A file that exists but cannot be read is never taken as empty: that would wipe it.
    const std::optional<QByteArray> content = this->content();
    if (!content)
        throw EError(QStringLiteral("%1 に書き込めません").arg(m_path));
    if (!value && !valueIn(*content, section, key))
        return; // nothing to delete; leave the file as it is
    const QByteArray bytes = changed(*content, section, key, value);
    const auto batch = batches().find(m_path);
    if (batch != batches().end()) {
        batch->second = bytes;
        return;
    }
    store(m_path, bytes);
}

void IniFile::store(const QString& path, const QByteArray& content)
{
    const auto fail = [&path] { throw EError(QStringLiteral("%1 に書き込めません").arg(path)); };
    // A file marked read-only stays untouched even for a user the permissions would not stop,
    // because the atomic replace below would otherwise bypass the mark.
    struct stat st
    {
    };
    const QByteArray native = QFile::encodeName(path);
    if (::stat(native.constData(), &st) == 0 && (st.st_mode & 0222) == 0)
        fail();
    if (!AtomicFile::write(path, content).isEmpty())
        fail();
}

IniFile::Batch::Batch(QString path)
    : m_path(std::move(path))
{
    batches().emplace(m_path, std::nullopt);
}

IniFile::Batch::~Batch()
{
    batches().erase(m_path);
}

void IniFile::Batch::commit()
{
    const auto batch = batches().find(m_path);
    if (batch == batches().end() || !batch->second)
        return; // nothing changed
    store(m_path, *batch->second);
    batch->second.reset();
}
