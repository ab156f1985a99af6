#include "popup_list.h"
