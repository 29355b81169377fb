#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A Windows private-profile file read and written as raw bytes (Shift-JIS text). Every call goes
// to the file itself: nothing is cached between calls. Section and key names compare without
// regard to ASCII case. A change rewrites only the line it touches: every other line keeps its
// bytes and line end, and a new line ends in CR LF.
//
// A file can have a former place: while the file itself does not exist, reads come from the
// former file, and the first change starts from its content, so the file takes it over whole.
class IniFile
{
public:
    explicit IniFile(QString path, QString formerPath = QString())
        : m_path(std::move(path))
        , m_formerPath(std::move(formerPath))
    {
    }

    const QString& path() const { return m_path; }
    const QString& formerPath() const { return m_formerPath; }

    // At most 2047 bytes of the value, surrounding blanks and one pair of enclosing quotes removed.
    QByteArray readString(const QByteArray& section, const QByteArray& key, const QByteArray& def) const;
    std::optional<QByteArray> value(const QByteArray& section, const QByteArray& key) const;
    int readInteger(const QByteArray& section, const QByteArray& key, int def) const;

    // Changes one entry and replaces the file atomically, keeping everything else as it was.
    // Throws EError "<path> に書き込めません" when the file cannot be written, and also when it
    // exists but cannot be read (it is never taken as empty). A missing file reads as empty.
    void writeString(const QByteArray& section, const QByteArray& key, const QByteArray& value) const;
    void writeInteger(const QByteArray& section, const QByteArray& key, int value) const;
    void deleteKey(const QByteArray& section, const QByteArray& key) const;

    // While one lives, every change of any IniFile on its path is made in memory (and read back
    // from there); commit() then writes them all in one checked whole-file replace. Dropped
    // without commit(), nothing is written.
    class Batch
    {
    public:
        explicit Batch(QString path);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        // Throws EError "<path> に書き込めません" as a single change does.
        void commit();

    private:
        QString m_path;
    };

    // "0x"/"0X" (longer than two characters) or "$" mark hexadecimal; anything invalid is nullopt.
    static std::optional<int> parseInteger(const QByteArray& text);

    static constexpr qsizetype MaxValueLength = 2047;

    // The same lookup and change on a file's bytes held in memory.
    static std::optional<QByteArray> valueIn(
        const QByteArray& content, const QByteArray& section, const QByteArray& key);
    static QByteArray changed(const QByteArray& content, const QByteArray& section, const QByteArray& key,
        const std::optional<QByteArray>& value);

private:
    static void store(const QString& path, const QByteArray& content);
    void change(
        const QByteArray& section, const QByteArray& key, const std::optional<QByteArray>& value) const;
    // The file's bytes, or the former file's while the file does not exist; nullopt: unreadable.
    std::optional<QByteArray> content() const;

    QString m_path;
    QString m_formerPath;
};
