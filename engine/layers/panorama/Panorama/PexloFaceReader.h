#pragma once

// The depth of one cube face of a cube panorama, stored as an "LCCF" chunk: a
// square grid of N x N samples, each a quantised distance and two quantised
// angle corrections, packed into most-significant-bit-first bit streams that
// are deflated one block each. The reader decodes a chunk once and turns a
// sample into a point relative to the panorama centre.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Pano {

// Limits of a chunk's grid and codes: larger values are refused before any
// allocation.
constexpr int32_t kMaxFaceGrid = 2048;
constexpr int32_t kMaxFaceCodeBits = 32;

class PexloFaceDecoder {
public:
    PexloFaceDecoder() = default;
    virtual ~PexloFaceDecoder() = default;

    // Decodes a chunk; false for a wrong tag or version, grid or code sizes
    // out of range, a block outside the chunk or larger than its stream, or a
    // block that does not inflate.
    bool decode(const uint8_t* bytes, size_t size);
    // (a, b) either fractions of the face (both at most 1) or a column and a
    // row. False outside the grid or where the sample has no depth.
    bool pointAtFaceCoordinates(double a, double b, double point[3]) const;
    bool pointAt(int32_t column, int32_t row, double point[3]) const;

    int32_t faceNumber() const { return face_; }
    int32_t gridSize() const { return n_; }
    int32_t axisConvention() const { return axis_; }
    float version() const { return version_; }
    double depthMinimum() const { return depthMin_; }
    double depthMaximum() const { return depthMax_; }
    const std::vector<double>& centreAngles() const { return centre_; }

protected:
    virtual void reset();
    virtual bool allocate();
    virtual void release();

private:
    bool readHeader(const uint8_t* bytes, size_t size);
    bool blocksFit(size_t size) const;
    bool readBlock(const uint8_t* bytes, size_t size, int block, std::vector<uint8_t>& stream);

    float version_ = 0;
    int32_t axis_ = 0, face_ = 0, reserved_ = 0;
    double depthMin_ = 0, depthMax_ = 0;
    int32_t n_ = 0, depthBits_ = 0, angleBits_ = 0;
    int64_t depthStreamSize_ = 0, angleStreamSize_ = 0;
    double halfA_ = 0, halfB_ = 0;
    std::vector<double> centre_, pixelSize_;
    double range_ = 0;
    int64_t depthCodeBase_ = 1, depthCodeSpan_ = 0, angleCodeCentre_ = 0, angleCodeSpan_ = 0;
    std::vector<uint8_t> depth_, angleA_, angleB_;
    int32_t blocks_[9] = {};  // depth, A, B: offset, uncompressed size, compressed size
};

// The reader the depth resources create per face file.
class PexloFaceReader : public PexloFaceDecoder {};

} // namespace Pano
