#pragma once

// Wrap modes per texture axis, given at texture creation. Without
// PerAxis in the creation flags, TextureFlags::Repeat repeats both axes and
// its absence clamps them.

#include "RenderCore/Types.h"

#include <cstdint>

namespace Tarv {
namespace RenderCore {

namespace TextureWrap {
enum : uint32_t {
    Clamp = 0,
    Repeat = 1,
    Border = 2,
    MirroredRepeat = 3,
    // Creation flag: the wraps of S and T are in the two-bit fields below.
    PerAxis = 128,
    SShift = 8,
    TShift = 10,
};

// The creation flag bits of one wrap mode per axis.
constexpr uint32_t creationFlags(uint32_t s, uint32_t t)
{
    return PerAxis | ((s & 3u) << SShift) | ((t & 3u) << TShift);
}

// The wrap bits of the sampler flags for the given creation flags.
constexpr uint32_t samplerBits(uint32_t flags)
{
    return (flags & PerAxis) ? ((((flags >> SShift) & 3u) << SamplerFlags::WrapSShift) |
                                (((flags >> TShift) & 3u) << SamplerFlags::WrapTShift))
                             : ((flags & TextureFlags::Repeat) ? static_cast<uint32_t>(SamplerFlags::RepeatAll) : 0u);
}
} // namespace TextureWrap

} // namespace RenderCore
} // namespace Tarv
