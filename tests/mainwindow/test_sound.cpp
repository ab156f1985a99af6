// The wave players over Qt Multimedia: playing never fails and never blocks,
// whether or not there is an audio device and whatever the file holds.
// Nothing here waits for a sound to end (without a device it may never end).
#include "mainwindow/qt_sound_player.h"

#include "common/test_files.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

// Four bytes of v, least significant first, the byte order of RIFF sizes.
QByteArray le32(quint32 v)
{
    char bytes[4];
    qToLittleEndian(v, bytes);
    return QByteArray(bytes, 4);
}

// A RIFF chunk: a 4-byte id, the body size as le32, then the body. No pad byte is added, so an odd
// body leaves the next chunk at an odd offset; PaddedOddChunk adds its pad by hand.
QByteArray chunk(const char *id, const QByteArray &body)
{
    return QByteArray(id, 4) + le32(quint32(body.size())) + body;
}

// A 16-byte fmt body: tag, channels, sample rate, byte rate, frame size, bits per sample. The
// frame size uses integer division of bits by 8, so 12 bits gives 1 byte per channel and 4 bits
// gives 0. For example, format(1, 2, 16) gives a frame of 4 and a byte rate of 32000.
QByteArray format(quint16 tag, quint16 channels, quint16 bits, quint32 rate = 8000)
{
    QByteArray f;
    auto u16 = [&f](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        f.append(b, 2);
    };
    const quint16 frame = quint16(channels * (bits / 8));
    u16(tag);
    u16(channels);
    f.append(le32(rate));
    f.append(le32(rate * frame));
    u16(frame);
    u16(bits);
    return f;
}

// 8 kHz, mono, 8 bits.
QByteArray pcm8()
{
    return format(1, 1, 8);
}

// The RIFF size counts "WAVE" plus all chunks; riff lets a case put another tag in front.
QByteArray wave(const QByteArray &chunks, const char *riff = "RIFF")
{
    const QByteArray body = "WAVE" + chunks;
    return QByteArray(riff, 4) + le32(quint32(body.size())) + body;
}

// 0x80 is the midpoint of unsigned 8-bit PCM, so these samples are silence.
QByteArray samples(int bytes)
{
    return QByteArray(bytes, char(0x80));
}

// A short, silent wave file.
QByteArray silentWave()
{
    // Layout: a 12-byte RIFF header, the fmt header at 12, its 16-byte body at 20, the data header
    // at 36 and the samples from 44, 844 bytes in all. The truncated cases cut at these offsets.
    return wave(chunk("fmt ", pcm8()) + chunk("data", samples(800)));
}

QByteArray waveOf(const QByteArray &fmt, int dataBytes)
{
    return wave(chunk("fmt ", fmt) + chunk("data", samples(dataBytes)));
}

// Writes through the global ::writeFile from test_files.h and returns the path, so calls can be
// nested in lists.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &contents)
{
    const QString path = dir.filePath(name);
    ::writeFile(path, contents);
    return path;
}

// complete is what isPlayableWave is expected to return for these bytes.
struct WaveCase
{
    const char *name;
    QByteArray contents;
    bool complete;
};

// Data sizes are chosen against the frame size. Mono24 with 801 bytes is 267 whole frames, while
// 800 bytes leaves a partial one. PartialLastFrame16 has an odd count, and 802 bytes is not a
// multiple of the stereo 16-bit frame of 4. DataDeclaredLonger declares 100000 bytes but 800
// follow.
std::vector<WaveCase> waveCases()
{
    const QByteArray good = silentWave();
    return {
        {"Complete", good, true},
        {"Stereo16", waveOf(format(1, 2, 16), 800), true},
        {"Mono24", waveOf(format(1, 1, 24), 801), true},
        {"Int32", waveOf(format(1, 1, 32), 800), true},
        {"Float32", waveOf(format(3, 2, 32), 800), true},
        {"LongerFormatChunk", waveOf(format(1, 1, 8) + "\0\0", 800), true},
        {"DataSizeZeroMeansToTheEnd", wave(chunk("fmt ", pcm8()) + "data" + le32(0) + samples(800)), true},
        {"EvenChunkBeforeTheFormat", wave(chunk("LIST", "abcd") + chunk("fmt ", pcm8()) + chunk("data", samples(8))),
         true},
        {"SecondFormatIgnored", wave(chunk("fmt ", pcm8()) + chunk("fmt ", format(1, 1, 16)) + chunk("data", samples(3))),
         true},
        // Truncated files: the loader would wait for ever.
        {"Empty", QByteArray(), false},
        {"RiffOnly", good.left(4), false},
        {"HeaderOnly", good.left(12), false},
        {"FormatChunkHeaderOnly", good.left(20), false},
        {"FormatCut", good.left(30), false},
        {"NoDataChunk", good.left(36), false},
        {"DataHeaderOnly", good.left(44), false},
        {"DataCut", good.left(200), false},
        {"DataDeclaredLonger", wave(chunk("fmt ", pcm8()) + "data" + le32(100000) + samples(800)), false},
        {"PartialLastFrame16", waveOf(format(1, 1, 16), 801), false},
        {"PartialLastFrame24", waveOf(format(1, 1, 24), 800), false},
        {"PartialLastFrameStereo", waveOf(format(1, 2, 16), 802), false},
        {"NoSamples", waveOf(pcm8(), 0), false},
        {"ChunkRunningPastTheEnd", wave("LIST" + le32(100000) + "abcd"), false},
        // Layouts and formats the loader misreads or cannot play.
        {"PaddedOddChunk", wave(chunk("LIST", "abc") + '\0' + chunk("fmt ", pcm8()) + chunk("data", samples(8))), false},
        {"BigEndianRifx", wave(chunk("fmt ", pcm8()) + chunk("data", samples(800)), "RIFX"), false},
        {"ShortFormat", wave(chunk("fmt ", pcm8().left(14)) + chunk("data", samples(800))), false},
        {"DataBeforeFormat", wave(chunk("data", samples(800)) + chunk("fmt ", pcm8())), false},
        {"Adpcm", waveOf(format(2, 1, 4), 800), false},
        {"TwelveBits", waveOf(format(1, 1, 12), 800), false},
        {"Float64", waveOf(format(3, 1, 64), 800), false},
        {"NoChannels", waveOf(format(1, 0, 8), 800), false},
        {"NoSampleRate", waveOf(format(1, 1, 8, 0), 800), false},
        {"NotRiff", "RIFY" + good.mid(4), false},
        {"NotWave", good.left(8) + "AVI " + good.mid(12), false},
        {"Text", QByteArray("hello, this is not a wave file at all").repeated(3), false},
    };
}

class WaveCheckTest : public ::testing::TestWithParam<WaveCase>
{};

TEST_P(WaveCheckTest, OnlyWavesTheLoaderFinishesAreHandedToThePlayers)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const WaveCase c = GetParam();
    // Each case is written to x.wav in its own temporary directory before the check.
    EXPECT_EQ(QtSoundPlayer::isPlayableWave(writeFile(dir, QStringLiteral("x.wav"), c.contents)), c.complete);
}

INSTANTIATE_TEST_SUITE_P(Files, WaveCheckTest, ::testing::ValuesIn(waveCases()),
                         [](const ::testing::TestParamInfo<WaveCase> &info) { return std::string(info.param.name); });

// None of these is a regular wave file: a missing path, a directory, an empty path and /dev/zero,
// a device that never ends.
TEST(WaveCheckTest, MissingFilesFoldersAndDevicesAreNoWaves)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_FALSE(QtSoundPlayer::isPlayableWave(dir.filePath(QStringLiteral("absent.wav"))));
    EXPECT_FALSE(QtSoundPlayer::isPlayableWave(dir.path()));
    EXPECT_FALSE(QtSoundPlayer::isPlayableWave(QString()));
    EXPECT_FALSE(QtSoundPlayer::isPlayableWave(QStringLiteral("/dev/zero")));
}

// Each player in turn gets every kind of file, damaged ones included, then
// a good one: a damaged file must not hold up the next change of source.
TEST(QtSoundPlayerTest, PlaysAnyFileOrNoneWithoutFailingOrBlocking)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ring = writeFile(dir, QStringLiteral("ring.wav"), silentWave());
    const QString other = writeFile(dir, QStringLiteral("other.wav"), silentWave());
    // The same file twice in a row, a missing file, an empty path and another good file come
    // first, then every case file, then the good ring file again.
    QStringList files{ring, ring, dir.filePath(QStringLiteral("absent.wav")), QString(), other};
    int n = 0;
    for (const WaveCase &c : waveCases())
        files.append(writeFile(dir, QStringLiteral("case%1.wav").arg(n++), c.contents));
    files.append(ring);

    {
        // One player serves all three kinds; leaving the scope destroys it while sounds may still
        // be loading or playing.
        QtSoundPlayer player;
        for (SoundPlayer::Player which :
             {SoundPlayer::OnChatRequest, SoundPlayer::OnNewMessage, SoundPlayer::OnNewSession}) {
            // play is called for every file without waiting; the test only needs each call and the
            // destructor to return.
            for (const QString &file : files)
                player.play(which, file);
        }
        // Let the loading threads report, then drop the players mid-sound.
        QTest::qWait(50);
        player.play(SoundPlayer::OnChatRequest, other);
        player.play(SoundPlayer::OnNewMessage, other);
    }
    // Lets events queued around the destroyed player run, so a late callback into it would surface
    // inside this test.
    QTest::qWait(20);
}

} // namespace
