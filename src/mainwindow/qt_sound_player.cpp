#include "qt_sound_player.h"
