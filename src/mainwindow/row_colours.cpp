#include "row_colours.h"
