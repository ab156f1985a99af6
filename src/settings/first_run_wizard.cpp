#include "first_run_wizard.h"
