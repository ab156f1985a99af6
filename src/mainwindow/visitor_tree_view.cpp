#include "visitor_tree_view.h"
