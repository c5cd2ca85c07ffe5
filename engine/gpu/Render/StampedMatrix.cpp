#include "Render/StampedMatrix.h"

#include <atomic>

namespace Render {

uint64_t newMatrixStamp()
{
    static std::atomic<uint64_t> last{0};
    return ++last;
}

} // namespace Render
