#pragma once

// Where the map layers find the interface through which they offer the
// composite's current level of detail to icon, object and vector layers.
#include "Icons/CurrentLODService.h"
