#include "history_database.h"
