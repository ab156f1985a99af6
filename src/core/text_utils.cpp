#include "text_utils.h"
