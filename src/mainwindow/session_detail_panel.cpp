#include "session_detail_panel.h"
