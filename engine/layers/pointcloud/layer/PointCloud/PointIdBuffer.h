#pragma once

// The per-point pick ids a point-cloud layer shares among all its nodes or
// buffers: one u32 per point of the largest of them, entry i being
// (i & 0xFFFFFF) | (selection index << 24). The point-index pick pass reads
// them as a second vertex stream.

#include <cstdint>
#include <vector>

namespace KVTR {

class PointIdBuffer {
public:
    PointIdBuffer() = default;
    PointIdBuffer(const PointIdBuffer&) = delete;
    PointIdBuffer& operator=(const PointIdBuffer&) = delete;
    ~PointIdBuffer() { release(); }

    // The ids of count points for a layer's selection index.
    static std::vector<uint32_t> values(uint32_t count, int32_t selectionIndex);

    // Makes the buffer hold at least count ids (render thread): a larger count
    // replaces it with a new one; a smaller one keeps it. True when a new
    // buffer was made.
    bool reserve(uint32_t count, int32_t selectionIndex);
    // Destroys the buffer; no ids afterwards.
    void release();

    uint32_t id() const { return id_; }
    uint32_t count() const { return count_; }

private:
    uint32_t id_ = 0;
    uint32_t count_ = 0;
};

} // namespace KVTR
