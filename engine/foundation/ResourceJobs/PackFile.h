#pragma once

#include "ResourceJobs/Request.h"
#include "Threading/CriticalSection.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Resource {

class Handler;
class Download;

bool isPackFileUrl(const std::string& url);
std::string packFileLocation(const std::string& url);
std::string packFileInnerPath(const std::string& url);

// One package file ("kTPK"): its head (header and compressed index) is fetched
// once with a byte-range request, then every "packfile://" request for it is
// answered by loading just that entry's byte range.
class PackFile {
public:
    static constexpr uint64_t kHeadLength = 1048576;

    struct Header {
        char magic[4] = {};
        uint32_t version = 0;
        uint32_t flags = 0;
        uint32_t entryCount = 0;
        uint32_t treeSize = 0;
        uint32_t keySize = 0;
        uint32_t indexBlockSize = 0;
        uint32_t sizeBlockSize = 0;
        uint32_t firstEntryOffset = 0;
        uint32_t entryGap = 0;
    };

    struct Entry {
        uint32_t size;
        uint64_t offset;
    };

    struct Queued {
        std::shared_ptr<Handler> handler;
        int32_t ownerId;
        Request request;
    };

    void requestHead(int32_t ownerId, const Request& request);
    void serve(const std::shared_ptr<Handler>& handler, int32_t ownerId, const Request& request);
    void decodeIndex();

    // Entry numbers for a path (16-bit characters, without terminator).
    void findEntries(const std::u16string& path, std::vector<int32_t>& out);
    void setIndex(const uint8_t* tree, size_t treeSize, const uint8_t* keys, size_t keySize);
    // Decodes a complete head (header, index block and size block); false
    // when it is malformed. Used by decodeIndex once the head bytes are in.
    bool decodeHead(const uint8_t* data, size_t size);

    bool ready() const { return ready_; }
    bool failed() const { return failed_; }
    const Header& header() const { return header_; }
    const std::vector<Entry>& entries() const { return entries_; }

private:
    void serveLocked(const std::shared_ptr<Handler>& handler, int32_t ownerId, const Request& request);
    void failLocked(const std::shared_ptr<Handler>& handler);
    void failQueuedLocked();
    bool readNumber(const std::vector<uint8_t>& bytes, int32_t& cursor, int32_t& value);

    int32_t treeCursor_ = 0;
    std::vector<uint8_t> keyTree_;
    int32_t keyCursor_ = 0;
    std::vector<uint8_t> keyChars_;
    std::vector<Entry> entries_;
    bool headerTaken_ = false;
    std::vector<Queued> queued_;
    std::shared_ptr<Download> headDownload_;
    std::shared_ptr<Download> tailDownload_;  // the part of a head beyond the first MiB
    Header header_;
    Request headRequest_;
    std::vector<uint8_t> indexBuffer_;
    uint64_t headLength_ = kHeadLength;
    bool ready_ = false;
    bool failed_ = false;
    Threading::CriticalSection lock_;
};

} // namespace Resource
