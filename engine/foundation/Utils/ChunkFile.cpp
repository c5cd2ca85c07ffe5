#include "Utils/ChunkFile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace Utils {

namespace {

void putWord(uint8_t* out, uint32_t word)
{
    out[0] = static_cast<uint8_t>(word);
    out[1] = static_cast<uint8_t>(word >> 8);
    out[2] = static_cast<uint8_t>(word >> 16);
    out[3] = static_cast<uint8_t>(word >> 24);
}

uint32_t getWord(const uint8_t* in)
{
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
           static_cast<uint32_t>(in[3]) << 24;
}

} // namespace

void ChunkWriter::writeWord(uint32_t word)
{
    const size_t at = bytes_.size();
    bytes_.resize(at + 4);
    putWord(&bytes_[at], word);
}

void ChunkWriter::writeWords(const void* words, size_t count)
{
    if (count == 0)
        return;
    const size_t at = bytes_.size();
    bytes_.resize(at + count * 4);
    // The words are little-endian in memory on every platform we build for.
    std::memcpy(&bytes_[at], words, count * 4);
}

void ChunkWriter::beginChunk(uint32_t tag)
{
    writeWord(tag);
    open_.push_back(bytes_.size());
    writeWord(0);
}

void ChunkWriter::endChunk()
{
    if (open_.empty())
        return;
    const size_t sizeAt = open_.back();
    open_.pop_back();
    putWord(&bytes_[sizeAt], static_cast<uint32_t>(bytes_.size() - sizeAt - 4));
}

bool ChunkWriter::storeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* failure)
{
    auto fail = [&](int error) {
        if (failure)
            *failure = "cannot write " + path + ": " + std::strerror(error);
        return false;
    };
    if (path.empty()) {
        if (failure)
            *failure = "cannot write a file without a name";
        return false;
    }
    std::random_device random;
    const std::string temporary = path + ".part" + std::to_string(random() % 1000000);
    FILE* file = std::fopen(temporary.c_str(), "wbx");
    if (!file)
        return fail(errno);
    // The first call that fails keeps its errno for the reason.
    int error = 0;
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
        error = errno ? errno : ENOSPC;
    if (!error && std::fflush(file) != 0)
        error = errno;
    if (!error && fsync(fileno(file)) != 0)
        error = errno;
    if (std::fclose(file) != 0 && !error)
        error = errno;
    if (!error && std::rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error) {
        std::remove(temporary.c_str());
        return fail(error);
    }
    return true;
}

uint32_t ChunkReader::readWord()
{
    if (position_ >= length_)
        ended_ = true;
    if (ended_ || length_ - position_ < 4)
        return 0;
    const uint32_t word = getWord(data_ + position_);
    position_ += 4;
    return word;
}

size_t ChunkReader::readWords(void* destination, size_t count)
{
    if (position_ >= length_)
        ended_ = true;
    if (ended_)
        return 0;
    const size_t n = std::min(count, (length_ - position_) / 4);
    if (n == 0)
        return 0;
    std::memcpy(destination, data_ + position_, n * 4);
    position_ += n * 4;
    return n;
}

bool ChunkReader::readHeader(uint32_t& tag, uint32_t& size)
{
    tag = readWord();
    size = readWord();
    if (open_.size() >= kMaxOpenChunks)
        return false;
    open_.push_back(Open{position_, size});
    return true;
}

void ChunkReader::skipChunk()
{
    if (open_.empty())
        return;
    const Open chunk = open_.back();
    open_.pop_back();
    const size_t end = chunk.start + chunk.size;
    position_ = std::min(std::max(end, chunk.start), length_);
}

} // namespace Utils
