#pragma once

#include "core/sound_player.h"

#include <QSoundEffect>

// The three wave players of the main window over Qt Multimedia. Playing is
// fire and forget: with no audio device, or a file that cannot be read,
// nothing is heard and nothing fails.
class QtSoundPlayer : public SoundPlayer
{
public:
    QtSoundPlayer();
    ~QtSoundPlayer() override;

    // Plays the file, unless it is not a wave file Qt Multimedia can load.
    void play(Player player, const QString &file) override;

    // Whether `file` is a regular file holding a little-endian RIFF wave
    // header, a whole "fmt " chunk of integer PCM (8, 16, 24 or 32 bits) or
    // 32-bit float, and a non-empty "data" chunk of whole sample frames that
    // the file holds to its declared end. Qt Multimedia 6.4 waits for ever
    // for bytes a truncated file or a partial last frame never gives, and the
    // next change of any player's file then waits for that load, freezing the
    // program; it also reads out of bounds on big-endian (RIFX) files.
    static bool isPlayableWave(const QString &file);

private:
    QSoundEffect &effect(Player player);

    QSoundEffect m_onChatRequest;
    QSoundEffect m_onNewMessage;
    QSoundEffect m_onNewSession;
};
