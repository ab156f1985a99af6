#pragma once

#include <QString>

// The three wave players of the main window, behind a seam: the program plays
// through Qt Multimedia, tests record what would have played.
class SoundPlayer
{
public:
    enum Player { OnChatRequest, OnNewMessage, OnNewSession };
    virtual ~SoundPlayer() = default;
    virtual void play(Player player, const QString &file) = 0;
};
