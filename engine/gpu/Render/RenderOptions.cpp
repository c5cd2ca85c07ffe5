#include "Render/RenderOptions.h"

#include "Foundation/Clock.h"

namespace Render {

RenderOptions::RenderOptions()
    : timeStamp(Foundation::Clock::nowMilliseconds())
{
}

} // namespace Render
