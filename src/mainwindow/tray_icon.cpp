#include "tray_icon.h"
