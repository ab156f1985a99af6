#include "visitor_tree_delegate.h"
