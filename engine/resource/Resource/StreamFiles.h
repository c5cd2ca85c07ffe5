#pragma once

#include <cstdint>
#include <string>

namespace Utils {

class MemoryStream;

// Limit of one decoded blob: the stored uncompressed size comes from outside
// data and is allocated before decoding.
constexpr uint64_t kMaxBlobBytes = 512ull * 1024 * 1024;

// One text line from the position: ends at a line feed (stepped over), a zero
// byte (stepped over too, so a reader looping until false always ends) or the
// end; a trailing carriage return is dropped unless it is the whole line.
// False only when the position is at or beyond the end.
bool readLine(MemoryStream& stream, std::string& line);

// The whole file, position 0. False (stream untouched) for a file that cannot
// be opened, is no regular file (a FIFO, device or socket is refused without
// waiting on it), is empty, or reads short. `failure`, when given, receives
// why a file that exists could not be used; it stays as it was for a missing
// file.
bool loadFile(MemoryStream& stream, const std::string& path, std::string* failure = nullptr);
// `length` bytes from `offset` of a non-empty file, fewer when the file ends
// first. False when the range starts at or past the end (a length of 0 at the
// end is allowed and gives an empty stream) or for a negative offset or length.
bool loadFileRange(MemoryStream& stream, const std::string& path, int64_t offset, int64_t length,
                   std::string* failure = nullptr);
// Writes the whole content to a temporary file beside `path` and renames it
// into place, so a reader never sees a half-written file. False on any
// failed open, write, flush or rename (nothing is left behind then);
// `failure`, when given, then receives the file and the system's reason
// ("cannot write <path>: No space left on device").
bool saveFile(const MemoryStream& stream, const std::string& path, std::string* failure = nullptr);

// A stored blob at the source's position (not advanced): "LZMA", u32 props
// length P, P property bytes, raw LZMA stream; anything else one zlib stream.
// False on any decoder error, a blob larger than what the source holds, or an
// uncompressed size above kMaxBlobBytes.
bool inflateBlob(const MemoryStream& source, MemoryStream& destination, uint64_t compressedSize,
                 uint64_t uncompressedSize);

} // namespace Utils
