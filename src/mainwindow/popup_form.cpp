#include "popup_form.h"
