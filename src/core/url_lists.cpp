#include "url_lists.h"
