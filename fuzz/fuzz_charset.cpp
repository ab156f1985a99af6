// The character-set (.chr) reader: a file of a name line and two tables of
// comma-separated hexadecimal bytes. The input is the file. It is loaded as
// a translation and listed as an available file, and both tables translate
// every byte.

#include "fuzz_support.h"

#include "core/charsets.h"
#include "platform/codec.h"

#include <QDir>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const QString folder = [] {
        const QString made = scratchFolder() + QStringLiteral("/charsets");
        fuzzCheck(QDir().mkpath(made), "the charsets folder could not be made");
        return made;
    }();
    const QByteArray input = inputBytes(data, size);
    const QString path = folder + QStringLiteral("/fuzz.chr");
    writeScratchFile(path, input);

    Charset charSet;
    QString error;
    const bool loaded = charSet.loadFromFile(path, QLatin1Char(','), &error);
    fuzzCheck(loaded == error.isEmpty(), "a failed load without a reason, or a reason without a failure", error);
    fuzzCheck(input.startsWith(Codec::toLocal8(charSet.Name)) || charSet.Name.contains(u'?'),
              "the name is not the file's first line", charSet.Name);

    CharsetList list;
    list.loadList(folder);
    fuzzCheck(list.count() == 1 && list.at(0)->DisplayName == charSet.Name, "the listed name differs from the loaded one");

    QByteArray everyByte(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        everyByte[i] = char(i);
    const QByteArray in = TranslateText(QByteArrayView(everyByte), charSet.IncomingTable);
    const QByteArray out = TranslateText(QByteArrayView(everyByte), charSet.OutgoingTable);
    fuzzCheck(in.size() == 256 && out.size() == 256, "a translation changes the length");
    TranslateText(Codec::fromLocal8(input.left(512)), charSet.IncomingTable);
    return 0;
}
