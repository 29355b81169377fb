/*
 * Turns a comma-joined settings value into raw byte fields and builds such values from structs.
 * Reading takes two steps: split() cuts the text without judging it, then number() and flag()
 * interpret one field by its position, so a bad field costs only its own fallback. Both format()
 * overloads put out nine fields, the count at which split() stops.
 */
#include "ui/FramePosValue.h"

#include "core/IniFile.h"

namespace {

bool isBlank(char c)
{
    // Outside quotes a NUL ends the whole value in split(), so it must not be skipped as a blank.
    return c != '\0' && quint8(c) <= ' ';
}

// "%d,%d,...": decimal integers joined by commas.
QByteArray joined(std::initializer_list<int> numbers)
{
    QByteArray out;
    for (const int n : numbers) {
        if (!out.isEmpty())
            out += ',';
        out += QByteArray::number(n);
    }
    return out;
}

} // namespace

QList<QByteArray> FramePosValue::split(const QByteArray& value)
{
    QList<QByteArray> fields;
    const qsizetype n = value.size();
    qsizetype i = 0;
    const auto skipBlanks = [&] {
        while (i < n && isBlank(value.at(i)))
            ++i;
    };
    skipBlanks();
    // The comma between fields is optional: "1 2" gives 1 and 2, while "1,,2" gives an empty
    // middle field.
    while (i < n && value.at(i) != '\0' && fields.size() < FieldCount) {
        QByteArray field;
        if (value.at(i) == '"') {
            ++i;
            while (i < n) {
                if (value.at(i) == '"') {
                    if (i + 1 < n && value.at(i + 1) == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += value.at(i++);
            }
        } else {
            const qsizetype start = i;
            while (i < n && quint8(value.at(i)) > ' ' && value.at(i) != ',')
                ++i;
            field = value.mid(start, i - start);
        }
        fields.append(field);
        skipBlanks();
        if (i < n && value.at(i) == ',') {
            ++i;
            // A comma at the very end still ends an empty last field.
            if (i == n && fields.size() < FieldCount)
                fields.append(QByteArray());
            skipBlanks();
        }
    }
    return fields;
}

std::optional<int> FramePosValue::number(const QList<QByteArray>& fields, int index)
{
    if (index < 0 || index >= fields.size())
        return std::nullopt;
    return IniFile::parseInteger(fields.at(index));
}

int FramePosValue::number(const QList<QByteArray>& fields, int index, int fallback)
{
    return number(fields, index).value_or(fallback);
}

bool FramePosValue::flag(const QList<QByteArray>& fields, int index, bool fallback)
{
    const auto v = number(fields, index);
    // 256 has a zero low byte and reads as false, -1 reads as true; the fallback serves only a
    // missing or invalid field.
    return v ? (*v & 0xFF) != 0 : fallback;
}

QByteArray FramePosValue::format(const Form& f)
{
    return joined({ f.left, f.top, f.right, f.bottom, f.minX, f.minY, f.maxX, f.maxY, f.state });
}

QByteArray FramePosValue::format(const ToolBar& b)
{
    // An empty site leaves a trailing comma, which split() reads back as an empty ninth field.
    return joined({ b.visible ? 1 : 0, b.docked ? 1 : 0, b.top, b.left, b.undockedWidth, b.undockedHeight,
               b.dockedWidth, b.dockedHeight })
        + ',' + b.site;
}
