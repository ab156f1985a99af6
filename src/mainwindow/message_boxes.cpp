#include "message_boxes.h"
