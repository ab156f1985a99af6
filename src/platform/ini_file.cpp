#include "ini_file.h"

#include "codec.h"
#include "private_files.h"

#include <QFile>
#include <QFileInfo>

#include <limits>
#include <optional>

namespace {

// The parse of one stored line. Views point into the line itself.
struct ParsedLine
{
    enum Kind { Other, Section, Key };
    Kind kind = Other;
    QByteArrayView name;  // section or key name, without surrounding blanks
    QByteArrayView value; // key lines: the value as it reads back
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArrayView trimmed(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

ParsedLine parseLine(const QByteArray &line)
{
    ParsedLine parsed;
    const QByteArrayView text = trimmed(line);
    if (text.isEmpty() || text.front() == ';')
        return parsed;
    if (text.front() == '[') {
        const qsizetype close = text.indexOf(']');
        if (close > 0) {
            parsed.kind = ParsedLine::Section;
            parsed.name = trimmed(text.sliced(1, close - 1));
            return parsed;
        }
    }
    const qsizetype equals = text.indexOf('=');
    if (equals < 0)
        return parsed;
    parsed.name = trimmed(text.first(equals));
    if (parsed.name.isEmpty())
        return parsed;
    parsed.kind = ParsedLine::Key;
    QByteArrayView value = trimmed(text.sliced(equals + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')
        && value.back() == value.front())
        value = value.sliced(1, value.size() - 2);
    parsed.value = value;
    return parsed;
}

// Compares a name from the file with a name asked for, as text and without
// regard to case. Windows-1251 maps every byte to one character, so names of
// different lengths never match; ASCII is compared without decoding.
bool nameMatches(QByteArrayView stored, QStringView wanted)
{
    if (stored.size() != wanted.size())
        return false;
    for (qsizetype i = 0; i < stored.size(); ++i) {
        const uchar byte = uchar(stored[i]);
        const char16_t ch = wanted[i].unicode();
        if (byte >= 0x80 || ch >= 0x80)
            return QString::compare(Codec::fromLocal8(stored), wanted, Qt::CaseInsensitive) == 0;
        if (QChar::toLower(char16_t(byte)) != QChar::toLower(ch))
            return false;
    }
    return true;
}

// Index of the first header of the section, or -1.
qsizetype findSection(const QList<QByteArray> &lines, QStringView section, qsizetype from = 0)
{
    for (qsizetype i = from; i < lines.size(); ++i) {
        const ParsedLine parsed = parseLine(lines[i]);
        if (parsed.kind == ParsedLine::Section && nameMatches(parsed.name, section))
            return i;
    }
    return -1;
}

// One past the last line of the section whose header is at headerIndex.
qsizetype sectionEnd(const QList<QByteArray> &lines, qsizetype headerIndex)
{
    qsizetype i = headerIndex + 1;
    while (i < lines.size() && parseLine(lines[i]).kind != ParsedLine::Section)
        ++i;
    return i;
}

struct KeyLookup
{
    qsizetype header = -1;  // the section's header line, -1 when the section is missing
    qsizetype line = -1;    // the key's line, -1 when the key is missing
    qsizetype lastKey = -1; // the section's last key line, -1 when it has none
};

KeyLookup findKey(const QList<QByteArray> &lines, QStringView section, QStringView key)
{
    KeyLookup result;
    result.header = findSection(lines, section);
    if (result.header < 0)
        return result;
    const qsizetype end = sectionEnd(lines, result.header);
    for (qsizetype i = result.header + 1; i < end; ++i) {
        const ParsedLine parsed = parseLine(lines[i]);
        if (parsed.kind != ParsedLine::Key)
            continue;
        result.lastKey = i;
        if (result.line < 0 && nameMatches(parsed.name, key))
            result.line = i;
    }
    return result;
}

std::optional<QByteArray> rawValue(const QList<QByteArray> &lines, QStringView section,
                                   QStringView key)
{
    const KeyLookup found = findKey(lines, section, key);
    if (found.line < 0)
        return std::nullopt;
    return parseLine(lines[found.line]).value.toByteArray();
}

// Optional blanks, an optional sign and decimal digits, within [min, max].
std::optional<qint64> parseInteger(QByteArrayView text, qint64 min, qint64 max)
{
    text = trimmed(text);
    bool negative = false;
    if (!text.isEmpty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text = text.sliced(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    // Accumulate towards the sign so that the most negative value fits.
    qint64 result = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        if (negative) {
            if (result < (min + digit) / 10)
                return std::nullopt;
            result = result * 10 - digit;
        } else {
            if (result > (max - digit) / 10)
                return std::nullopt;
            result = result * 10 + digit;
        }
    }
    return result;
}

std::optional<qint64> readNumber(const QList<QByteArray> &lines, QStringView section,
                                 QStringView key, qint64 min, qint64 max)
{
    const std::optional<QByteArray> raw = rawValue(lines, section, key);
    return raw ? parseInteger(*raw, min, max) : std::nullopt;
}

bool validSectionName(QStringView name)
{
    if (name.isEmpty() || name.trimmed().size() != name.size())
        return false;
    return !name.contains(u']') && !name.contains(u'\r') && !name.contains(u'\n');
}

bool validKeyName(QStringView name)
{
    if (name.isEmpty() || name.trimmed().size() != name.size())
        return false;
    if (name.front() == u';' || name.front() == u'[')
        return false;
    return !name.contains(u'=') && !name.contains(u'\r') && !name.contains(u'\n');
}

} // namespace

IniFile::IniFile(QString path)
    : m_path(std::move(path))
{
    reload();
}

bool IniFile::reload()
{
    m_lines.clear();
    m_dirty = false;
    m_unreadable = false;
    m_lastError.clear();
    // A link that leads nowhere reads as no file too; saving refuses it.
    if (!QFileInfo::exists(m_path))
        return true;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_lastError = file.errorString();
        m_unreadable = true;
        return false;
    }
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        m_lastError = file.errorString();
        m_unreadable = true;
        return false;
    }
    if (content.isEmpty())
        return true;
    m_lines = content.split('\n');
    // A final line end does not begin another line.
    if (content.endsWith('\n'))
        m_lines.removeLast();
    for (QByteArray &line : m_lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return true;
}

bool IniFile::sectionExists(QStringView section) const
{
    return findSection(m_lines, section) >= 0;
}

bool IniFile::valueExists(QStringView section, QStringView key) const
{
    return findKey(m_lines, section, key).line >= 0;
}

QString IniFile::readString(QStringView section, QStringView key, const QString &defaultValue) const
{
    const std::optional<QByteArray> raw = rawValue(m_lines, section, key);
    return raw ? Codec::fromLocal8(*raw) : defaultValue;
}

int IniFile::readInteger(QStringView section, QStringView key, int defaultValue) const
{
    const std::optional<qint64> value = readNumber(m_lines, section, key,
                                                   std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max());
    return value ? int(*value) : defaultValue;
}

qint64 IniFile::readInt64(QStringView section, QStringView key, qint64 defaultValue) const
{
    return readNumber(m_lines, section, key, std::numeric_limits<qint64>::min(),
                      std::numeric_limits<qint64>::max())
        .value_or(defaultValue);
}

bool IniFile::readBool(QStringView section, QStringView key, bool defaultValue) const
{
    const std::optional<qint64> value = readNumber(m_lines, section, key,
                                                   std::numeric_limits<qint64>::min(),
                                                   std::numeric_limits<qint64>::max());
    return value ? *value != 0 : defaultValue;
}

int IniFile::readListCount(QStringView section) const
{
    return qBound(0, readInteger(section, u"Count", 0), MaxListCount);
}

bool IniFile::writeString(QStringView section, QStringView key, const QString &value)
{
    if (!validSectionName(section) || !validKeyName(key)) {
        m_lastError = QStringLiteral("Invalid section or key name");
        return false;
    }
    // A line break inside a value would end the line and let the rest of the
    // value pose as further keys or sections.
    QByteArray bytes = Codec::toLocal8(value);
    bytes.replace("\r\n", " ");
    bytes.replace('\r', ' ');
    bytes.replace('\n', ' ');
    // Reading trims blanks and tabs from both ends and removes one pair of
    // matching quotes; a value those rules would change goes inside double
    // quotes, so it reads back exactly as written.
    if (!bytes.isEmpty()
        && (isBlank(bytes.front()) || isBlank(bytes.back())
            || (bytes.size() >= 2 && (bytes.front() == '"' || bytes.front() == '\'')
                && bytes.back() == bytes.front()))) {
        bytes = '"' + bytes + '"';
    }

    const KeyLookup found = findKey(m_lines, section, key);
    if (found.line >= 0) {
        // Keep the key as the file spells it.
        const ParsedLine parsed = parseLine(m_lines[found.line]);
        const QByteArray line = parsed.name.toByteArray() + '=' + bytes;
        if (line == m_lines[found.line])
            return m_dirty ? saveUnlessBatched() : true; // unchanged: no rewrite of the file
        m_lines[found.line] = line;
    } else {
        const QByteArray line = Codec::toLocal8(key) + '=' + bytes;
        if (found.header < 0) {
            m_lines.append('[' + Codec::toLocal8(section) + ']');
            m_lines.append(line);
        } else {
            // After the section's last key, so that blank lines and comments
            // that close the section stay below it.
            const qsizetype after = found.lastKey >= 0 ? found.lastKey : found.header;
            m_lines.insert(after + 1, line);
        }
    }
    m_dirty = true;
    return saveUnlessBatched();
}

bool IniFile::writeInteger(QStringView section, QStringView key, qint64 value)
{
    return writeString(section, key, QString::number(value));
}

bool IniFile::writeBool(QStringView section, QStringView key, bool value)
{
    return writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool IniFile::eraseSection(QStringView section)
{
    // Every copy goes, so that a list written whole afterwards is the only one.
    bool erased = false;
    for (qsizetype header = findSection(m_lines, section); header >= 0;
         header = findSection(m_lines, section, header)) {
        m_lines.remove(header, sectionEnd(m_lines, header) - header);
        erased = true;
    }
    if (!erased)
        return true;
    m_dirty = true;
    return saveUnlessBatched();
}

bool IniFile::save()
{
    if (m_unreadable) {
        m_lastError = QStringLiteral("%1 could not be read, so it is not overwritten").arg(m_path);
        return false;
    }
    QByteArray content;
    qsizetype size = 0;
    for (const QByteArray &line : std::as_const(m_lines))
        size += line.size() + 2;
    content.reserve(size);
    for (const QByteArray &line : std::as_const(m_lines)) {
        content += line;
        content += "\r\n";
    }
    // The whole file or nothing: a full disk leaves the old file as it was.
    if (!replacePrivateFile(m_path, content, &m_lastError))
        return false;
    m_dirty = false;
    m_lastError.clear();
    return true;
}

bool IniFile::saveUnlessBatched()
{
    if (m_batchDepth > 0)
        return true;
    return save();
}

IniFile::Batch::Batch(IniFile &file)
    : m_file(file)
{
    ++m_file.m_batchDepth;
}

IniFile::Batch::~Batch()
{
    if (--m_file.m_batchDepth == 0 && m_file.m_dirty)
        m_file.save();
}
