#include "reply_tree.h"
