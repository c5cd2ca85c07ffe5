#include "Utils/MemoryStream.h"

#include <cstring>

namespace Utils {

int64_t MemoryStream::seek(int64_t offset, int32_t origin)
{
    const int64_t old = position_;
    switch (origin) {
    case 0: position_ = offset; break;
    case 1: position_ = position_ + offset; break;
    case 2: position_ = static_cast<int64_t>(bytes_.size()) - offset; break;
    default: return 0;
    }
    return position_ - old;
}

bool MemoryStream::read(void* destination, uint64_t n)
{
    if (position_ < 0 || static_cast<uint64_t>(position_) > bytes_.size() ||
        n > bytes_.size() - static_cast<uint64_t>(position_))
        return false;
    if (n > 0)
        std::memcpy(destination, bytes_.data() + position_, static_cast<size_t>(n));
    position_ += static_cast<int64_t>(n);
    return true;
}

bool MemoryStream::append(const void* source, uint64_t n)
{
    if (n > 0) {
        const auto* p = static_cast<const uint8_t*>(source);
        bytes_.insert(bytes_.end(), p, p + n);
    }
    return true;
}

bool MemoryStream::assign(const std::vector<uint8_t>& bytes)
{
    bytes_ = bytes;
    position_ = 0;
    return true;
}

bool MemoryStream::copyTo(std::string& out) const
{
    out.assign(bytes_.begin(), bytes_.end());
    return true;
}

bool MemoryStream::toVector(std::vector<uint8_t>& out) const
{
    if (bytes_.empty())
        return false;
    out = bytes_;
    return true;
}

} // namespace Utils
