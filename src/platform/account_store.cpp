#include "account_store.h"
