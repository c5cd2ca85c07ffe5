#pragma once

// Chunked binary files of 32-bit little-endian words: a chunk is a tag word, a
// size word (bytes of content that follow) and the content (words or nested
// chunks). The writer fills a buffer the caller stores; the reader walks a
// byte buffer it does not own and never reads past its end.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Utils {

// A four-character tag as the word whose bytes, in file order, are the characters.
constexpr uint32_t chunkTag(const char (&text)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

class ChunkWriter {
public:
    // Writes the tag and a size of 0, which endChunk fills in.
    void beginChunk(uint32_t tag);
    void endChunk();
    void writeWord(uint32_t word);
    void writeWords(const void* words, size_t count);
    // True when every chunk begun was ended.
    bool balanced() const { return open_.empty(); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

    // Replaces the file at path with the bytes: written beside it under a
    // temporary name and renamed over it, so a failed write leaves the old
    // file (or none), never a half-written one. On a failed open, write,
    // flush or rename `failure`, when given, receives the file and the
    // system's reason ("cannot write <path>: No space left on device").
    static bool storeFile(const std::string& path, const std::vector<uint8_t>& bytes,
                          std::string* failure = nullptr);

private:
    std::vector<uint8_t> bytes_;
    std::vector<size_t> open_;  // positions of the size words of open chunks
};

class ChunkReader {
public:
    static constexpr size_t kMaxOpenChunks = 10;

    ChunkReader(const uint8_t* data, size_t length) : data_(data), length_(length) {}

    // 0 without moving at the end (and from then on) or when fewer than four bytes remain.
    uint32_t readWord();
    // Copies up to count words; returns how many were read.
    size_t readWords(void* destination, size_t count);
    // Reads a tag and a size and opens the chunk; false when ten are open already.
    bool readHeader(uint32_t& tag, uint32_t& size);
    // Moves to the end of the innermost open chunk (never beyond the data) and closes it.
    void skipChunk();
    // True once no further word can be read.
    bool atEnd() const { return ended_ || length_ - std::min(position_, length_) < 4; }
    bool ended() const { return ended_; }
    size_t position() const { return position_; }
    size_t remaining() const { return position_ < length_ ? length_ - position_ : 0; }
    size_t openChunks() const { return open_.size(); }

private:
    struct Open {
        size_t start;
        uint32_t size;
    };
    const uint8_t* data_;
    size_t length_;
    size_t position_ = 0;
    bool ended_ = false;
    std::vector<Open> open_;
};

} // namespace Utils
