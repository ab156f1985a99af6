#include "rc6.h"
