#include "country_names.h"
