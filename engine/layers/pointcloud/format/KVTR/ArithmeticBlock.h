#pragma once

// Decoder of the arithmetic-coded point blocks (kind 26): per stream one
// attribute, or three coded together, every value coded as its bytes, one
// adaptive model per byte position, most values as deltas to the previous
// point relative to a per-attribute minimum.

#include <cstdint>

#include "KVTR/Headers.h"
#include "KVTR/StreamTypes.h"

namespace KVTR {

class AdaptiveModel;

// block points at the kind byte; available is the number of bytes from there
// to the end of the node data. The block must match the header's point count
// and data size and lie within the available bytes.
bool decodeArithmeticBlock(const DecompressionAttributeList& list, uint32_t stride, const DataNodeHeader& header,
                           const uint8_t* block, uint64_t available, uint8_t* output);

// Whether a node's coded streams may be shared with idle workers of the
// process: sets of streams decoded side by side, into the same bytes. By
// default only with workers waiting (one set each, and one on the decoding
// thread); Always splits even without them (the decoding thread then
// decodes the sets in turn), Never keeps every node on one thread.
enum class StreamSharing { WhenWorkerIdle, Always, Never };
void setStreamSharing(StreamSharing sharing);

// Sizes the models of one 8-byte value: models 0..t-1 get 256 symbols, model
// t (byte t of the range) + 1. Returns t, or 255 after a report for a zero
// range.
uint8_t initialize_model(AdaptiveModel* models, uint64_t range);

} // namespace KVTR
