#include "charsets.h"

#include "text_utils.h"

#include "platform/codec.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace {

// Lines 2 to 12 of a ".chr" file give the incoming table, 13 to 23 the
// outgoing one; anything after line 23 is never read.
constexpr int LinesPerTable = 11;
constexpr int LinesRead = 1 + 2 * LinesPerTable;

// Reads up to `maxLines` lines of a file as raw bytes, each without its line
// feed and without a carriage return just before it. A missing or unreadable
// file gives no lines, which the callers treat like a file of empty lines.
QList<QByteArray> readLines(const QString &path, int maxLines)
{
    QList<QByteArray> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    while (lines.size() < maxLines && !file.atEnd()) {
        QByteArray line = file.readLine();
        if (line.isEmpty()) // a read error: even an empty line holds its line feed
            break;
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        lines.append(line);
    }
    return lines;
}

// The lowest 8 bits of a hexadecimal number written with digits only (no
// sign, prefix or blank); nothing when the text is not such a number. A long
// number is accepted: only its last two digits reach the low byte.
std::optional<quint8> lowByteOfHex(QByteArrayView value)
{
    if (value.isEmpty())
        return std::nullopt;
    unsigned low = 0;
    for (const char c : value) {
        const int digit = hexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        low = ((low << 4) | unsigned(digit)) & 0xFFu;
    }
    return static_cast<quint8>(low);
}

// Fills `table` from its 11 lines. A value counts only when the separator
// follows it, so text after a line's last separator is ignored. False with
// *error at the first value that is not a hexadecimal number; what was
// stored before it stays.
bool readTable(const QList<QByteArray> &lines, qsizetype firstLine, char separator,
               TranslationTable &table, QString *error)
{
    std::size_t index = 0;
    for (qsizetype n = firstLine; n < firstLine + LinesPerTable && n < lines.size(); ++n) {
        QByteArrayView rest = lines.at(n);
        for (qsizetype end = rest.indexOf(separator); end >= 0; end = rest.indexOf(separator)) {
            const QByteArrayView value = rest.first(end);
            rest = rest.sliced(end + 1);
            const std::optional<quint8> byte = lowByteOfHex(value);
            if (!byte) {
                if (error) {
                    *error = QStringLiteral("'$%1' is not a valid integer value")
                                 .arg(Codec::fromLocal8(value));
                }
                return false;
            }
            // A file may give more than 256 values for a table: they are
            // still checked as numbers, but those past the table's end are
            // ignored, never stored.
            if (index < table.size())
                table[index] = *byte;
            ++index;
        }
    }
    return true;
}

} // namespace

bool Charset::loadFromFile(const QString &path, QChar separator, QString *error)
{
    clear();
    const QList<QByteArray> lines = readLines(path, LinesRead);
    if (!lines.isEmpty())
        Name = Codec::fromLocal8(lines.first());

    // The file is in the code page, so the separator is looked for as its
    // byte there. A separator the code page lacks cannot occur in the file.
    const char sepByte = Codec::byteOfChar(separator.unicode());
    if (sepByte == '?' && separator != QLatin1Char('?'))
        return true;

    return readTable(lines, 1, sepByte, IncomingTable, error)
        && readTable(lines, 1 + LinesPerTable, sepByte, OutgoingTable, error);
}

void Charset::clear()
{
    Name.clear();
    IncomingTable.fill(0);
    OutgoingTable.fill(0);
}

QByteArray TranslateText(QByteArrayView text, const TranslationTable &table)
{
    QByteArray result(text.size(), Qt::Uninitialized);
    char *out = result.data();
    for (const char c : text) {
        const quint8 mapped = table[static_cast<quint8>(c)];
        *out++ = mapped != 0 ? static_cast<char>(mapped) : c;
    }
    return result;
}

QString TranslateText(const QString &text, const TranslationTable &table)
{
    QString result = text;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t ch = text[i].unicode();
        if (!Codec::hasByte(ch))
            continue; // no byte, so no entry in the table: it passes unchanged
        const quint8 mapped = table[static_cast<quint8>(Codec::byteOfChar(ch))];
        if (mapped != 0)
            result[i] = QChar(Codec::charOfByte(mapped));
    }
    return result;
}

void CharsetList::loadList(const QString &folder)
{
    clear();
    const QDir dir(folder);
    // Every file, hidden ones included; the pattern matches the extension in
    // any case, as it does on the file systems the files come from. Pipes and
    // devices are left out: reading a name line from one could block.
    QStringList names = dir.entryList({QStringLiteral("*.chr")},
                                      QDir::Files | QDir::Hidden, QDir::NoSort);
    // The order does not depend on the order in which the file system lists
    // its entries: by name regardless of case, and by exact name between
    // names that differ in case only.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a.compare(b, Qt::CaseSensitive) < 0;
    });
    for (const QString &name : std::as_const(names)) {
        auto file = std::make_unique<CharsetFile>();
        const QList<QByteArray> firstLine = readLines(dir.filePath(name), 1);
        if (!firstLine.isEmpty())
            file->DisplayName = Codec::fromLocal8(firstLine.first());
        file->FileName = name;
        Add(std::move(file));
    }
}

int CharsetList::indexOfFileName(const QString &fileName) const
{
    for (int i = 0; i < count(); ++i) {
        if (at(i)->FileName == fileName)
            return i;
    }
    return -1;
}
