#include "cORQ_DblValidator.h"
