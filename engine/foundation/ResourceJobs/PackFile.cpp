#include "ResourceJobs/PackFile.h"

#include "ResourceJobs/Handler.h"
#include "Utils/Inflate.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace Resource {
namespace {

const char kPrefix[] = "packfile://";
constexpr size_t kPrefixLength = sizeof(kPrefix) - 1;
constexpr size_t kHeaderBytes = 40;
constexpr uint64_t kIndexStart = 56;

uint32_t readU32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// UTF-8 to 16-bit characters; false for malformed text or characters beyond
// 16 bits, which the index cannot hold.
bool toUtf16(const std::string& text, std::u16string& out)
{
    out.clear();
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t cp;
        size_t extra;
        if (c < 0x80) { cp = c; extra = 0; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
        else return false;
        if (extra && i + extra >= text.size())
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if (cp > 0xFFFF)
            return false;
        out.push_back(char16_t(cp));
        i += extra + 1;
    }
    return true;
}

uint64_t headEnd(const PackFile::Header& h)
{
    return kIndexStart + uint64_t(h.indexBlockSize) + uint64_t(h.sizeBlockSize);
}

} // namespace

bool isPackFileUrl(const std::string& url)
{
    return url.compare(0, kPrefixLength, kPrefix) == 0;
}

std::string packFileLocation(const std::string& url)
{
    if (!isPackFileUrl(url))
        return std::string();
    const size_t q = url.find('?', kPrefixLength);
    return url.substr(kPrefixLength, q == std::string::npos ? std::string::npos : q - kPrefixLength);
}

std::string packFileInnerPath(const std::string& url)
{
    const size_t q = url.find('?');
    return q == std::string::npos ? std::string() : url.substr(q + 1);
}

void PackFile::requestHead(int32_t ownerId, const Request& request)
{
    std::lock_guard<Threading::CriticalSection> guard(lock_);
    headRequest_ = request;
    headRequest_.rangeOffset = 0;
    headRequest_.rangeLength = int64_t(headLength_);
    headRequest_.flags = uint8_t(headRequest_.flags & ~Request::Inflate);
    headDownload_ = download(ownerId, headRequest_);
}

void PackFile::serve(const std::shared_ptr<Handler>& handler, int32_t ownerId, const Request& request)
{
    std::lock_guard<Threading::CriticalSection> guard(lock_);
    if (failed_) {
        failLocked(handler);
        return;
    }
    if (!ready_) {
        queued_.push_back({handler, ownerId, request});
        return;
    }
    serveLocked(handler, ownerId, request);
}

void PackFile::failLocked(const std::shared_ptr<Handler>& handler)
{
    // Tell the consumer instead of leaving it waiting for data that never comes.
    if (!handler)
        return;
    handler->setState(Handler::Failed);
    handler->onError();
}

void PackFile::failQueuedLocked()
{
    failed_ = true;
    std::vector<Queued> queue;
    queue.swap(queued_);
    for (Queued& q : queue)
        failLocked(q.handler);
}

void PackFile::serveLocked(const std::shared_ptr<Handler>& handler, int32_t ownerId, const Request& request)
{
    std::u16string path;
    std::vector<int32_t> found;
    if (toUtf16(packFileInnerPath(request.url), path))
        findEntries(path, found);
    if (found.empty() || found[0] < 0 || size_t(found[0]) >= entries_.size()) {
        failLocked(handler);
        return;
    }
    const Entry& entry = entries_[size_t(found[0])];
    Request inner = request;
    inner.url = packFileLocation(request.url);
    inner.rangeOffset = entry.offset;
    inner.rangeLength = int64_t(entry.size);
    if (header_.flags & 1u)
        inner.flags = uint8_t(inner.flags | Request::Inflate);
    if (ManagerLink* link = managerLink())
        link->load(handler, ownerId, inner);
}

void PackFile::decodeIndex()
{
    std::lock_guard<Threading::CriticalSection> guard(lock_);
    if (ready_ || failed_ || !headDownload_)
        return;
    const std::shared_ptr<DownloadHandler> head = headDownload_->handler;
    if (!head)
        return;
    const int32_t state = head->getState();
    if (state == Handler::Failed) {
        headDownload_.reset();
        failQueuedLocked();
        return;
    }
    if (!headerTaken_) {
        if (state != Handler::Active)
            return;
        const std::vector<uint8_t>& data = head->data;
        if (data.size() < kHeaderBytes) {
            headDownload_.reset();
            failQueuedLocked();
            return;
        }
        std::memcpy(header_.magic, data.data(), 4);
        header_.version = readU32(&data[4]);
        header_.flags = readU32(&data[8]);
        header_.entryCount = readU32(&data[12]);
        header_.treeSize = readU32(&data[16]);
        header_.keySize = readU32(&data[20]);
        header_.indexBlockSize = readU32(&data[24]);
        header_.sizeBlockSize = readU32(&data[28]);
        header_.firstEntryOffset = readU32(&data[32]);
        header_.entryGap = readU32(&data[36]);
        headerTaken_ = true;
        if (std::memcmp(header_.magic, "kTPK", 4) != 0 || header_.version != 1) {
            headDownload_.reset();
            failQueuedLocked();
            return;
        }
        const uint64_t n = headEnd(header_);
        if (data.size() >= n) {
            indexBuffer_.assign(data.begin(), data.begin() + std::ptrdiff_t(n));
        } else if (data.size() >= headLength_) {
            // The index runs past the first MiB: fetch the rest and join it.
            indexBuffer_ = data;
            Request tail = headRequest_;
            tail.rangeOffset = data.size();
            tail.rangeLength = int64_t(n - data.size());
            tailDownload_ = download(-1, tail);
            return;
        } else {
            headDownload_.reset();
            failQueuedLocked();  // the file ends inside its own index
            return;
        }
    }
    if (tailDownload_) {
        const std::shared_ptr<DownloadHandler> tail = tailDownload_->handler;
        const int32_t tailState = tail ? tail->getState() : int32_t(Handler::Failed);
        if (tailState == Handler::Failed) {
            tailDownload_.reset();
            headDownload_.reset();
            failQueuedLocked();
            return;
        }
        if (tailState != Handler::Active)
            return;
        indexBuffer_.insert(indexBuffer_.end(), tail->data.begin(), tail->data.end());
        tailDownload_.reset();
    }
    headDownload_.reset();
    const bool ok = indexBuffer_.size() >= headEnd(header_) && decodeHead(indexBuffer_.data(), indexBuffer_.size());
    std::vector<uint8_t>().swap(indexBuffer_);
    if (!ok) {
        failQueuedLocked();
        return;
    }
    ready_ = true;
    std::vector<Queued> queue;
    queue.swap(queued_);
    for (Queued& q : queue)
        serveLocked(q.handler, q.ownerId, q.request);
}

bool PackFile::decodeHead(const uint8_t* data, size_t size)
{
    if (!data || size < kHeaderBytes)
        return false;
    Header h;
    std::memcpy(h.magic, data, 4);
    h.version = readU32(data + 4);
    h.flags = readU32(data + 8);
    h.entryCount = readU32(data + 12);
    h.treeSize = readU32(data + 16);
    h.keySize = readU32(data + 20);
    h.indexBlockSize = readU32(data + 24);
    h.sizeBlockSize = readU32(data + 28);
    h.firstEntryOffset = readU32(data + 32);
    h.entryGap = readU32(data + 36);
    if (std::memcmp(h.magic, "kTPK", 4) != 0 || h.version != 1 || size < headEnd(h))
        return false;
    header_ = h;

    std::vector<uint8_t> index;
    if (!Utils::inflateSizedBlock(data + kIndexStart, h.indexBlockSize, index) ||
        uint64_t(h.treeSize) + h.keySize > index.size())
        return false;
    setIndex(index.data(), h.treeSize, index.data() + h.treeSize, h.keySize);

    std::vector<uint32_t> sizes;
    if (!Utils::inflateSizedBlock(data + kIndexStart + h.indexBlockSize, h.sizeBlockSize, sizes) && h.sizeBlockSize)
        return false;
    entries_.clear();
    entries_.reserve(std::min<size_t>(h.entryCount, sizes.size()));
    uint64_t offset = h.firstEntryOffset;
    for (uint32_t s : sizes) {
        entries_.push_back({s, offset});
        offset += uint64_t(s) + h.entryGap;
    }
    return true;
}

void PackFile::setIndex(const uint8_t* tree, size_t treeSize, const uint8_t* keys, size_t keySize)
{
    keyTree_.assign(tree, tree + treeSize);
    keyChars_.assign(keys, keys + keySize);
    treeCursor_ = 0;
    keyCursor_ = 0;
}

bool PackFile::readNumber(const std::vector<uint8_t>& bytes, int32_t& cursor, int32_t& value)
{
    uint32_t v = 0;
    for (;;) {
        if (cursor < 0 || size_t(cursor) >= bytes.size())
            return false;
        const uint8_t b = bytes[size_t(cursor++)];
        v = (v << 7) | (b & 0x7Fu);
        if (!(b & 0x80))
            break;
    }
    value = int32_t(v);
    return true;
}

void PackFile::findEntries(const std::u16string& path, std::vector<int32_t>& out)
{
    out.clear();
    treeCursor_ = 0;
    size_t i = 0;
    // The path's terminating 0 takes part in the comparison; nothing lies beyond it.
    auto character = [&](size_t k) -> int64_t {
        return k < path.size() ? int64_t(path[k]) : k == path.size() ? 0 : -1;
    };
    while (size_t(treeCursor_) < keyTree_.size()) {
        int32_t keyStart, keyLength, children;
        if (!readNumber(keyTree_, treeCursor_, keyStart) || !readNumber(keyTree_, treeCursor_, keyLength))
            return;
        keyCursor_ = keyStart;
        for (int64_t l = 0; l < keyLength; ++l) {
            int32_t c;
            if (!readNumber(keyChars_, keyCursor_, c) || c != character(i))
                return;
            ++i;
        }
        if (!readNumber(keyTree_, treeCursor_, children))
            return;
        if (children <= 0) {
            const int64_t count = 1 - int64_t(children);
            std::vector<int32_t> found;
            for (int64_t k = 0; k < count; ++k) {
                int32_t entry;
                if (!readNumber(keyTree_, treeCursor_, entry))
                    return;  // a leaf cut short is no match
                found.push_back(entry);
            }
            out.swap(found);
            return;
        }
        int32_t skip = 0;
        bool matched = false;
        for (int32_t p = 0; p < children; ++p) {
            int32_t s, first;
            if (!readNumber(keyTree_, treeCursor_, s) || !readNumber(keyTree_, treeCursor_, first))
                return;
            if (first == character(i)) {
                skip = s;
                matched = true;
            }
        }
        if (!matched || i >= path.size() + 1)
            return;
        const int64_t next = int64_t(treeCursor_) + skip;
        if (next < 0 || size_t(next) >= keyTree_.size())
            return;
        treeCursor_ = int32_t(next);
        ++i;
    }
}

} // namespace Resource
