#include "push_url_dialog.h"
