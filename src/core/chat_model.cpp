#include "chat_model.h"
