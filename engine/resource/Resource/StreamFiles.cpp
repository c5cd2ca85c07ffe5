#include "Resource/StreamFiles.h"

#include "Utils/MemoryStream.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

extern "C" {
#include <lzma/LzmaDec.h>
}

namespace Utils {

bool readLine(MemoryStream& stream, std::string& line)
{
    line.clear();
    const int64_t size = static_cast<int64_t>(stream.size());
    int64_t position = stream.tell();
    if (position < 0 || position >= size)
        return false;
    const uint8_t* bytes = stream.data();
    int64_t stop = position;
    while (stop < size && bytes[stop] != '\n' && bytes[stop] != 0)
        ++stop;
    line.assign(reinterpret_cast<const char*>(bytes + position), static_cast<size_t>(stop - position));
    if (line.size() > 1 && line.back() == '\r')
        line.pop_back();
    if (stop < size)
        ++stop;  // the line feed or zero byte
    stream.seek(stop, 0);
    return true;
}

namespace {

bool fileLength(int fd, int64_t& length)
{
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    length = info.st_size;
    return true;
}

bool readAll(int fd, uint8_t* out, uint64_t count, int64_t offset)
{
    uint64_t done = 0;
    while (done < count) {
        const ssize_t n = pread(fd, out + done, static_cast<size_t>(count - done), static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<uint64_t>(n);
    }
    return true;
}

void noteStreamFileFailure(std::string* failure, const std::string& why)
{
    if (failure)
        *failure = why;
}

bool loadRange(MemoryStream& stream, const std::string& path, int64_t offset, int64_t length, bool whole,
               std::string* failure)
{
    // Non-blocking: opening a FIFO for reading would otherwise wait for a
    // writer for ever; whatever is no regular file is refused below.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            noteStreamFileFailure(failure, std::string("could not be opened: ") + std::strerror(errno));
        return false;
    }
    int64_t fileSize = 0;
    bool ok = fileLength(fd, fileSize);
    if (!ok)
        noteStreamFileFailure(failure, "not a regular file");
    else if (fileSize == 0)
        noteStreamFileFailure(failure, "read, but not valid: the file is empty");
    ok = ok && fileSize > 0;
    if (ok && whole) {
        offset = 0;
        length = fileSize;
    }
    ok = ok && offset >= 0 && length >= 0 && offset <= fileSize;
    // A range that starts at or past the end names no byte of the file; one
    // that only runs past the end gets the bytes that exist, as a server
    // answers it, so a reader asking for "the first MiB" works on small files.
    ok = ok && !(offset == fileSize && length > 0);
    if (ok && length > fileSize - offset)
        length = fileSize - offset;
    std::vector<uint8_t> bytes;
    if (ok) {
        bytes.resize(static_cast<size_t>(length));
        ok = readAll(fd, bytes.data(), static_cast<uint64_t>(length), offset);
        if (!ok)
            noteStreamFileFailure(failure, "the file could not be read to its end");
    }
    close(fd);
    if (!ok)
        return false;
    // The bytes move into the stream: a copy of a large file costs as much as its read.
    stream.bytes().swap(bytes);
    stream.seek(0, 0);
    return true;
}

} // namespace

bool loadFile(MemoryStream& stream, const std::string& path, std::string* failure)
{
    return loadRange(stream, path, 0, 0, true, failure);
}

bool loadFileRange(MemoryStream& stream, const std::string& path, int64_t offset, int64_t length,
                   std::string* failure)
{
    return loadRange(stream, path, offset, length, false, failure);
}

bool saveFile(const MemoryStream& stream, const std::string& path, std::string* failure)
{
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) {
        noteStreamFileFailure(failure, "cannot write " + path + ": " + std::strerror(errno));
        return false;
    }
    // The first call that fails keeps its errno for the reason.
    int error = 0;
    const uint8_t* bytes = stream.data();
    uint64_t done = 0;
    while (!error && done < stream.size()) {
        const ssize_t n = write(fd, bytes + done, static_cast<size_t>(stream.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        else if (n == 0)
            error = ENOSPC;
        else
            done += static_cast<uint64_t>(n);
    }
    if (!error && fchmod(fd, 0644) != 0)
        error = errno;
    if (!error && fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && !error)
        error = errno;
    if (!error && rename(temp.c_str(), path.c_str()) != 0)
        error = errno;
    if (error) {
        unlink(temp.c_str());
        noteStreamFileFailure(failure, "cannot write " + path + ": " + std::strerror(error));
        return false;
    }
    return true;
}

namespace {

void* lzmaAlloc(void*, size_t size)
{
    return size ? std::malloc(size) : nullptr;
}
void lzmaFree(void*, void* address)
{
    std::free(address);
}

uint32_t readU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

bool inflateBlob(const MemoryStream& source, MemoryStream& destination, uint64_t compressedSize,
                 uint64_t uncompressedSize)
{
    destination.clear();
    const int64_t position = source.tell();
    if (position < 0 || static_cast<uint64_t>(position) > source.size() ||
        compressedSize > source.size() - static_cast<uint64_t>(position) || uncompressedSize > kMaxBlobBytes)
        return false;
    destination.truncate(uncompressedSize);
    const uint8_t* blob = source.data() + position;
    uint8_t* out = destination.data();

    if (compressedSize >= 5 && std::memcmp(blob, "LZMA", 4) == 0) {
        if (compressedSize < 8)
            return false;
        const uint64_t propsLength = readU32(blob + 4);
        if (propsLength > compressedSize - 8 || propsLength < LZMA_PROPS_SIZE)
            return false;
        SizeT outLength = static_cast<SizeT>(uncompressedSize);
        SizeT inLength = static_cast<SizeT>(compressedSize - 8 - propsLength);
        ELzmaStatus status;
        ISzAlloc alloc = {&lzmaAlloc, &lzmaFree};
        uint8_t none = 0;
        const SRes result = LzmaDecode(out ? out : &none, &outLength, blob + 8 + propsLength, &inLength, blob + 8,
                                       static_cast<unsigned>(propsLength), LZMA_FINISH_ANY, &status, &alloc);
        return result == SZ_OK;
    }

    if (compressedSize > 0xFFFFFFFFull || uncompressedSize > 0xFFFFFFFFull)
        return false;
    uLongf outLength = static_cast<uLongf>(uncompressedSize);
    Bytef none = 0;
    return uncompress(out ? out : &none, &outLength, blob, static_cast<uLong>(compressedSize)) == Z_OK;
}

} // namespace Utils
