#include "Panorama/PexloFaceReader.h"

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <new>

#include "Utils/Inflate.h"

namespace Pano {

namespace {

// The header reader: reads past the end give 0 and consume nothing.
class LccfByteReader {
public:
    LccfByteReader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
    template <class T>
    T read()
    {
        T value{};
        if (position_ >= size_) {
            ended_ = true;
            return value;
        }
        if (size_ - position_ < sizeof(T))
            return value;
        std::memcpy(&value, bytes_ + position_, sizeof(T));
        position_ += sizeof(T);
        return value;
    }

private:
    const uint8_t* bytes_;
    size_t size_;
    size_t position_ = 0;
    bool ended_ = false;
};

uint64_t lccfCode(const std::vector<uint8_t>& stream, int64_t sample, int32_t bits)
{
    uint64_t code = 0;
    const int64_t first = sample * bits;
    for (int32_t i = 0; i < bits; ++i) {
        const int64_t t = first + i;
        const size_t byte = static_cast<size_t>(t / 8);
        const int bit = (stream[byte] >> (7 - (t % 8))) & 1;
        code = (code << 1) | static_cast<uint64_t>(bit);
    }
    return code;
}

} // namespace

void PexloFaceDecoder::reset()
{
    reserved_ = 0;
}

void PexloFaceDecoder::release()
{
    depth_.clear();
    depth_.shrink_to_fit();
    angleA_.clear();
    angleA_.shrink_to_fit();
    angleB_.clear();
    angleB_.shrink_to_fit();
    centre_.clear();
    pixelSize_.clear();
}

bool PexloFaceDecoder::decode(const uint8_t* bytes, size_t size)
{
    release();
    if (!bytes || !readHeader(bytes, size) || !blocksFit(size) || !allocate())
        return false;
    return readBlock(bytes, size, 0, depth_) && readBlock(bytes, size, 1, angleA_) && readBlock(bytes, size, 2, angleB_);
}

bool PexloFaceDecoder::readHeader(const uint8_t* bytes, size_t size)
{
    if (size < 4 || std::memcmp(bytes, "LCCF", 4) != 0)
        return false;
    LccfByteReader reader(bytes + 4, size - 4);
    version_ = reader.read<float>();
    const double version = static_cast<double>(version_);
    int layout = 0;
    if (version >= 0.9999 && version <= 1.1001)
        layout = 1;
    else if (version > 1.1001 && version <= static_cast<double>(1.2001f))
        layout = 2;
    if (layout == 0)
        return false;
    face_ = reader.read<int32_t>();
    n_ = reader.read<int32_t>();
    depthBits_ = reader.read<int32_t>();
    angleBits_ = reader.read<int32_t>();
    depthMin_ = reader.read<double>();
    depthMax_ = reader.read<double>();
    auto readBlockEntry = [&](int index) {
        for (int i = 0; i < 3; ++i)
            blocks_[index * 3 + i] = reader.read<int32_t>();
    };
    if (layout == 1) {
        reserved_ = reader.read<int32_t>();
        readBlockEntry(0);
        readBlockEntry(1);
        readBlockEntry(2);
        axis_ = reader.read<int32_t>();
    } else {
        reader.read<uint16_t>();
        axis_ = reader.read<int32_t>();
        reserved_ = reader.read<int32_t>();
        readBlockEntry(0);
        reader.read<uint8_t>();
        readBlockEntry(2);
        readBlockEntry(1);
    }
    if (n_ < 1 || n_ > kMaxFaceGrid || depthBits_ < 1 || depthBits_ > kMaxFaceCodeBits || angleBits_ < 1 ||
        angleBits_ > kMaxFaceCodeBits)
        return false;
    return std::isfinite(depthMin_) && std::isfinite(depthMax_);
}

bool PexloFaceDecoder::blocksFit(size_t size) const
{
    // Checked before the streams are allocated: every block lies inside the
    // chunk, inflates to no more than its stream and could come from a zlib
    // stream of its length.
    const int64_t samples = static_cast<int64_t>(n_) * n_;
    const int64_t streams[3] = {(samples * depthBits_ + 7) / 8, (samples * angleBits_ + 7) / 8,
                                (samples * angleBits_ + 7) / 8};
    for (int block = 0; block < 3; ++block) {
        const int32_t offset = blocks_[block * 3], uncompressed = blocks_[block * 3 + 1],
                      compressed = blocks_[block * 3 + 2];
        if (offset < 0 || compressed < 0 || uncompressed < 0 || static_cast<uint64_t>(offset) > size ||
            static_cast<uint64_t>(compressed) > size - static_cast<uint64_t>(offset) ||
            uncompressed > streams[block] || !Utils::plausibleInflatedSize(static_cast<uint64_t>(uncompressed),
                                                                           static_cast<size_t>(compressed)))
            return false;
    }
    return true;
}

bool PexloFaceDecoder::allocate()
{
    const int64_t samples = static_cast<int64_t>(n_) * n_;
    depthStreamSize_ = (samples * depthBits_ + 7) / 8;
    angleStreamSize_ = (samples * angleBits_ + 7) / 8;
    try {
        depth_.assign(static_cast<size_t>(depthStreamSize_), 0);
        angleA_.assign(static_cast<size_t>(angleStreamSize_), 0);
        angleB_.assign(static_cast<size_t>(angleStreamSize_), 0);
        centre_.assign(static_cast<size_t>(n_), 0.0);
        pixelSize_.assign(static_cast<size_t>(n_), 0.0);
    } catch (const std::bad_alloc&) {
        release();
        return false;
    }
    depthCodeBase_ = 1;
    depthCodeSpan_ = (int64_t(1) << depthBits_) - 2;
    angleCodeCentre_ = int64_t(1) << (angleBits_ - 1);
    angleCodeSpan_ = (int64_t(1) << angleBits_) - 2;
    range_ = depthMax_ - depthMin_;
    halfA_ = halfB_ = n_ / 2.0;
    const double half = n_ / 2.0;
    for (int32_t i = n_ / 2; i < n_; ++i) {
        const double c = i - (half - 0.5);
        centre_[i] = std::atan(c / half);
        centre_[n_ - 1 - i] = -centre_[i];
        pixelSize_[i] = pixelSize_[n_ - 1 - i] = 2 * (std::atan(c / half) - std::atan((c - 0.5) / half));
    }
    return true;
}

bool PexloFaceDecoder::readBlock(const uint8_t* bytes, size_t size, int block, std::vector<uint8_t>& stream)
{
    const int32_t offset = blocks_[block * 3], uncompressed = blocks_[block * 3 + 1],
                  compressed = blocks_[block * 3 + 2];
    if (offset < 0 || compressed < 0 || uncompressed < 0 || static_cast<uint64_t>(offset) > size ||
        static_cast<uint64_t>(compressed) > size - static_cast<uint64_t>(offset))
        return false;
    // The inflated block must stay within its stream.
    if (static_cast<int64_t>(uncompressed) > static_cast<int64_t>(stream.size()))
        return false;
    uLongf outLength = static_cast<uLongf>(uncompressed);
    Bytef none = 0;
    return uncompress(stream.empty() ? &none : stream.data(), &outLength, bytes + offset,
                      static_cast<uLong>(compressed)) == Z_OK;
}

bool PexloFaceDecoder::pointAtFaceCoordinates(double a, double b, double point[3]) const
{
    if (!(std::isfinite(a) && std::isfinite(b)))
        return false;
    double column, row;
    if (a > 1 || b > 1) {
        column = std::trunc(a);
        row = std::trunc(b);
    } else {
        column = std::trunc(n_ * a);
        row = std::trunc(n_ * b);
    }
    if (column < 0 || row < 0 || column > n_ - 1 || row > n_ - 1)
        return false;
    return pointAt(static_cast<int32_t>(column), static_cast<int32_t>(row), point);
}

bool PexloFaceDecoder::pointAt(int32_t column, int32_t row, double point[3]) const
{
    if (column < 0 || row < 0 || column >= n_ || row >= n_ || depth_.empty() || angleA_.empty() || angleB_.empty())
        return false;
    const int64_t k = column + static_cast<int64_t>(row) * n_;
    const uint64_t d = lccfCode(depth_, k, depthBits_);
    if (d == 0)
        return false;
    const double r = static_cast<double>(d - 1) * range_ / static_cast<double>(static_cast<uint64_t>(depthCodeSpan_)) +
                     depthMin_;
    const int64_t p = static_cast<int64_t>(lccfCode(angleA_, k, angleBits_));
    const int64_t q = static_cast<int64_t>(lccfCode(angleB_, k, angleBits_));
    const double span = static_cast<double>(angleCodeSpan_);
    const double columnCorrection = span > 0 ? (p - angleCodeCentre_) * pixelSize_[column] / span : 0;
    const double rowCorrection = span > 0 ? (q - angleCodeCentre_) * pixelSize_[row] / span : 0;
    const double ta = std::tan(centre_[column] + columnCorrection), tb = std::tan(centre_[row] + rowCorrection);
    const double w = r / std::sqrt(ta * ta + 1 + tb * tb);
    const double u = w * ta, v = w * tb;
    double x = point[0], y = point[1], z = point[2];
    const bool other = axis_ != 0;
    switch (face_) {
    case 0: other ? (x = -w, y = -v, z = -u) : (x = -w, y = u, z = -v); break;
    case 1: other ? (x = u, y = -v, z = -w) : (x = u, y = w, z = -v); break;
    case 2: other ? (x = w, y = -v, z = u) : (x = w, y = -u, z = -v); break;
    case 3: other ? (x = -u, y = -v, z = w) : (x = -u, y = -w, z = -v); break;
    case 4: other ? (x = u, y = w, z = -v) : (x = u, y = v, z = w); break;
    case 5: other ? (x = u, y = -w, z = v) : (x = u, y = -v, z = -w); break;
    default: break;
    }
    point[0] = x;
    point[1] = y;
    point[2] = z;
    return true;
}

} // namespace Pano
