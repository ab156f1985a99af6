// The INI reader and writer. The input is a file, optionally followed by two
// NUL bytes and write orders ("section\0key\0value\0", an empty key erasing
// the section). The file is read, the orders are carried out in one batch,
// and a second reader of the saved file must see exactly what the first one
// holds: every value that was written, every value that was erased gone, and
// every other value as it was before.

#include "fuzz_support.h"

#include "platform/codec.h"
#include "platform/ini_file.h"

#include <QList>

#include <limits>
#include <optional>

namespace {

struct Name
{
    QString section;
    QString key;
};

struct Order
{
    QString section;
    QString key; // empty: erase the section
    QString value;
};

bool sameName(const QString &a, const QString &b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

QString blankTrimmed(QByteArrayView bytes)
{
    qsizetype begin = 0;
    qsizetype end = bytes.size();
    while (begin < end && (bytes[begin] == ' ' || bytes[begin] == '\t'))
        ++begin;
    while (end > begin && (bytes[end - 1] == ' ' || bytes[end - 1] == '\t'))
        --end;
    return Codec::fromLocal8(bytes.sliced(begin, end - begin));
}

// Names to look at: whatever looks like a section or key line. A rough scan
// is enough: it only chooses what to compare, the file decides what is there.
QList<Name> probeNames(const QByteArray &file, const QList<Order> &orders)
{
    constexpr qsizetype MaxProbes = 200;
    QList<Name> names;
    QString section;
    for (const QByteArray &line : file.split('\n')) {
        if (names.size() >= MaxProbes)
            break;
        const QByteArray text = line.trimmed();
        if (text.startsWith('[') && text.indexOf(']') > 0) {
            section = blankTrimmed(QByteArrayView(text).sliced(1, text.indexOf(']') - 1));
            names.append({section, QStringLiteral("Count")});
        } else if (const qsizetype equals = text.indexOf('='); equals > 0) {
            names.append({section, blankTrimmed(QByteArrayView(text).first(equals))});
        }
    }
    for (const Order &order : orders) {
        if (!order.key.isEmpty())
            names.append({order.section, order.key});
    }
    return names;
}

QList<Order> readOrders(QByteArrayView rest)
{
    constexpr qsizetype MaxOrders = 64;
    QList<Order> orders;
    const QList<QByteArrayView> fields = [&] {
        QList<QByteArrayView> parts;
        for (qsizetype nul = rest.indexOf('\0'); nul >= 0; nul = rest.indexOf('\0')) {
            parts.append(rest.first(nul));
            rest = rest.sliced(nul + 1);
        }
        parts.append(rest);
        return parts;
    }();
    for (qsizetype i = 0; i + 2 < fields.size() && orders.size() < MaxOrders; i += 3)
        orders.append({Codec::fromLocal8(fields[i]), Codec::fromLocal8(fields[i + 1]), Codec::fromLocal8(fields[i + 2])});
    return orders;
}

// What a value reads back as after it was written: line breaks become blanks.
QString asReadBack(const QString &value)
{
    QString text = value;
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

std::optional<QString> valueOf(const IniFile &ini, const Name &name)
{
    if (!ini.valueExists(name.section, name.key))
        return std::nullopt;
    return ini.readString(name.section, name.key);
}

QString describe(const Name &name, const std::optional<QString> &expected, const std::optional<QString> &found)
{
    return QStringLiteral("[%1] %2: expected %3, found %4")
        .arg(name.section, name.key, expected ? QLatin1Char('"') + *expected + QLatin1Char('"') : QStringLiteral("none"),
             found ? QLatin1Char('"') + *found + QLatin1Char('"') : QStringLiteral("none"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input = inputBytes(data, size);
    const qsizetype split = input.indexOf(QByteArrayView("\0\0", 2));
    const QByteArray file = split >= 0 ? input.first(split) : input;
    const QList<Order> orders = split >= 0 ? readOrders(QByteArrayView(input).sliced(split + 2)) : QList<Order>();

    const QString path = scratchFolder() + QStringLiteral("/fuzz.ini");
    writeScratchFile(path, file);
    IniFile ini(path);
    const QList<Name> names = probeNames(file, orders);

    // With no orders of its own, the input's first keys are written again,
    // with blanks and quotes that the writer has to protect.
    QList<Order> work = orders;
    if (split < 0) {
        for (qsizetype i = 0; i < names.size() && work.size() < 8; ++i)
            work.append({names[i].section, names[i].key, QLatin1Char(' ') + valueOf(ini, names[i]).value_or(QString()) + QLatin1Char('"')});
    }

    // What each probed name must read as once every order is carried out.
    QList<std::optional<QString>> expected;
    for (const Name &name : names) {
        const std::optional<QString> value = valueOf(ini, name);
        // The typed readers agree with each other: a number that reads (the
        // default does not show through) is the integer, the 64-bit integer
        // and the boolean alike.
        const qint64 number = ini.readInt64(name.section, name.key, 1);
        if (number == ini.readInt64(name.section, name.key, 2)) {
            fuzzCheck(value.has_value(), "a missing key reads as a number");
            fuzzCheck(ini.readBool(name.section, name.key, number == 0) == (number != 0), "a number reads as another boolean");
            if (number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max())
                fuzzCheck(ini.readInteger(name.section, name.key, int(number) ^ 1) == number, "a number reads as another integer");
        }
        expected.append(value);
    }
    fuzzCheck(ini.readListCount(names.isEmpty() ? QStringLiteral("FilterList") : names.first().section) <= IniFile::MaxListCount,
              "a list count beyond the cap");

    bool saved = true;
    {
        IniFile::Batch batch(ini);
        for (const Order &order : std::as_const(work)) {
            if (order.key.isEmpty()) {
                saved = ini.eraseSection(order.section) && saved;
                for (qsizetype i = 0; i < names.size(); ++i) {
                    if (sameName(names[i].section, order.section))
                        expected[i].reset();
                }
                continue;
            }
            if (!ini.writeString(order.section, order.key, order.value))
                continue; // a name that would damage the file is refused; nothing changes
            for (qsizetype i = 0; i < names.size(); ++i) {
                if (sameName(names[i].section, order.section) && sameName(names[i].key, order.key))
                    expected[i] = asReadBack(Codec::fromLocal8(Codec::toLocal8(order.value)));
            }
        }
    }
    fuzzCheck(saved && ini.save(), "the INI file could not be saved", ini.lastError());

    const IniFile again(path);
    for (qsizetype i = 0; i < names.size(); ++i) {
        const std::optional<QString> inMemory = valueOf(ini, names[i]);
        const std::optional<QString> fromFile = valueOf(again, names[i]);
        fuzzCheck(inMemory == expected[i], "a value differs from what was written", describe(names[i], expected[i], inMemory));
        fuzzCheck(fromFile == expected[i], "a value reads back otherwise from the saved file",
                  describe(names[i], expected[i], fromFile));
    }
    return 0;
}
