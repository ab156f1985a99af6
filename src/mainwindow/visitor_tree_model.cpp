#include "visitor_tree_model.h"
