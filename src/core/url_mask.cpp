#include "url_mask.h"
