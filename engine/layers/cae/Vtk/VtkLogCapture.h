#pragma once

// Collects the engine log lines of a test.

#include "Tarv/EngineLogCapture.h"

namespace CaeTest {

using LogCapture = SdkTesting::EngineLogLines;

} // namespace CaeTest
