#pragma once

// The graph debugger's 8 × 8 bitmap font: 256 glyphs in code page 437 order,
// one byte per pixel (0 clear, anything else set), glyph c in rows 8c to
// 8c + 7, each row 8 bytes from left to right, top row first.

namespace Tarv {
namespace FilterGraph {

constexpr int kDebugFontTableSize = 16384;

const unsigned char* debugFontTable();

} // namespace FilterGraph
} // namespace Tarv
