#include "cORQ_WgMetaAdapterGroup.h"
