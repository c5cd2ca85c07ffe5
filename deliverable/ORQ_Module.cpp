// Module-level exports of libORQ.so.
#include "ORQ_Export.h"

extern "C" {
// Ask hybrid-graphics drivers for the high-performance GPU.
ORQ_API unsigned long NvOptimusEnablement = 1;
ORQ_API int AmdPowerXpressRequestHighPerformance = 1;
}
