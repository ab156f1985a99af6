#include "qt_sound_player.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QtEndian>

QtSoundPlayer::QtSoundPlayer() = default;

QtSoundPlayer::~QtSoundPlayer() = default;

bool QtSoundPlayer::isPlayableWave(const QString &file)
{
    // Only regular files: a pipe or a device would block or never end.
    if (!QFileInfo(file).isFile())
        return false;
    QFile wave(file);
    if (!wave.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = wave.size();

    const QByteArray riff = wave.read(12);
    if (riff.size() < 12 || !riff.startsWith("RIFF") || riff.mid(8, 4) != "WAVE")
        return false;

    int frameBytes = 0; // from the "fmt " chunk; 0 until it is read
    qint64 offset = 12;
    while (offset + 8 <= size) {
        if (!wave.seek(offset))
            return false;
        const QByteArray header = wave.read(8);
        if (header.size() < 8)
            return false;
        const QByteArray id = header.left(4);
        const qint64 chunkSize = qFromLittleEndian<quint32>(header.constData() + 4);
        const qint64 end = offset + 8 + chunkSize;
        if (id == "data") {
            if (frameBytes == 0 || end > size)
                return false;
            // A size of 0 stands for "up to the end of the file".
            const qint64 dataBytes = chunkSize != 0 ? chunkSize : size - (offset + 8);
            return dataBytes > 0 && dataBytes % frameBytes == 0;
        }
        // Qt's reader skips no pad byte after a chunk of odd size, so it
        // would fall out of step with the chunks that follow.
        if (chunkSize & 1)
            return false;
        if (id == "fmt " && frameBytes == 0) { // the reader takes the first one
            if (chunkSize < 16 || end > size)
                return false;
            const QByteArray format = wave.read(16);
            if (format.size() < 16)
                return false;
            const auto formatTag = qFromLittleEndian<quint16>(format.constData());
            const auto channels = qFromLittleEndian<quint16>(format.constData() + 2);
            const auto sampleRate = qFromLittleEndian<quint32>(format.constData() + 4);
            const auto bits = qFromLittleEndian<quint16>(format.constData() + 14);
            const bool pcm = formatTag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
            const bool ieeeFloat = formatTag == 3 && bits == 32;
            if (!(pcm || ieeeFloat) || channels == 0 || sampleRate == 0)
                return false;
            frameBytes = channels * (bits / 8);
        }
        offset = end;
    }
    return false;
}

QSoundEffect &QtSoundPlayer::effect(Player player)
{
    switch (player) {
    case OnChatRequest:
        return m_onChatRequest;
    case OnNewMessage:
        return m_onNewMessage;
    case OnNewSession:
    default:
        return m_onNewSession;
    }
}

void QtSoundPlayer::play(Player player, const QString &file)
{
    if (!isPlayableWave(file))
        return;
    QSoundEffect &sound = effect(player);
    const QUrl source = QUrl::fromLocalFile(file);
    // A new source reloads the file; the same one plays from memory.
    if (sound.source() != source)
        sound.setSource(source);
    // Never wait on isPlaying(): without an audio device it may stay set.
    sound.play();
}
