#include "LayerBase/InflateStream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace Utils {

struct InflateStream::State {
    z_stream z{};
};

InflateStream::InflateStream(const uint8_t* compressed, size_t length, uint64_t uncompressedSize)
    : state_(std::make_unique<State>()), total_(uncompressedSize)
{
    z_stream& z = state_->z;
    z.next_in = const_cast<Bytef*>(compressed);
    z.avail_in = static_cast<uInt>(std::min<size_t>(length, 0xFFFFFFFFu));
    open_ = inflateInit(&z) == Z_OK;
    if (open_)
        refill();
}

InflateStream::~InflateStream()
{
    close();
}

void InflateStream::close()
{
    if (open_) {
        inflateEnd(&state_->z);
        open_ = false;
    }
}

bool InflateStream::refill()
{
    windowPos_ = 0;
    windowFill_ = 0;
    if (!open_)
        return false;
    z_stream& z = state_->z;
    z.next_out = window_;
    z.avail_out = sizeof window_;
    while (z.avail_out > 0) {
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END || (rc != Z_OK) || (z.avail_in == 0 && z.avail_out > 0)) {
            // The end of the stream, an error or input used up: nothing more will come.
            windowFill_ = sizeof window_ - z.avail_out;
            close();
            return windowFill_ > 0;
        }
    }
    windowFill_ = sizeof window_;
    return true;
}

size_t InflateStream::read(void* buffer, size_t n)
{
    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, remaining()));
    while (done < n) {
        if (windowPos_ == windowFill_ && !refill())
            break;
        const size_t take = std::min(n - done, windowFill_ - windowPos_);
        if (out)
            std::memcpy(out + done, window_ + windowPos_, take);
        windowPos_ += take;
        done += take;
    }
    handedOut_ += done;
    return done;
}

size_t InflateStream::skip(size_t n)
{
    return read(nullptr, n);
}

} // namespace Utils
