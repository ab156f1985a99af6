#include "password_cipher.h"
