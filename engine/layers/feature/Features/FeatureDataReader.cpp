// Feature data: the blob reader (data versions 2 to 5), the checks of counts
// and references, and the hierarchy check.
#include "Features/FeatureData.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Features/StyleTable.h"
#include "Tarv/EngineLog.h"
#include "Utils/MemoryStream.h"

namespace Features {

namespace {

const char* const kBlobSource = "Features::FeatureData::readBlob()";

// The reason the last blob read of this thread gave up, for the load's report.
thread_local std::string tFeatureBlobFailure;

bool blobFieldFailed(const char* field)
{
    Tarv::printMessage(Tarv::LogWarning, kBlobSource, "Failed to read in stream, cannot read %s.\n", field);
    tFeatureBlobFailure = std::string("cannot read ") + field;
    return false;
}

bool blobRefused(const char* what)
{
    Tarv::printMessage(Tarv::LogWarning, kBlobSource, "Feature blob refused: %s.\n", what);
    tFeatureBlobFailure = what;
    return false;
}

// Reads over a blob: a read fails without moving when fewer bytes remain; a
// skip may move past the end, which makes the next read fail.
class BlobCursor {
public:
    BlobCursor(const uint8_t* data, size_t size, size_t& at) : data_(data), size_(size), at_(at) {}
    bool read(void* out, uint64_t n)
    {
        if (at_ > size_ || n > size_ - at_)
            return false;
        if (n)
            std::memcpy(out, data_ + at_, static_cast<size_t>(n));
        at_ += static_cast<size_t>(n);
        return true;
    }
    template <class T>
    bool get(T& out, const char* field)
    {
        return read(&out, sizeof(T)) || blobFieldFailed(field);
    }
    // A non-negative count; a negative one fails as unreadable.
    bool count(int32_t& out, const char* field)
    {
        if (!read(&out, 4) || out < 0)
            return blobFieldFailed(field);
        return true;
    }
    void skip(uint64_t n)
    {
        const uint64_t to = static_cast<uint64_t>(at_) + n;
        at_ = to > size_ ? size_ + 1 : static_cast<size_t>(to);
    }
    bool fits(uint64_t n) const { return at_ <= size_ && n <= size_ - at_; }
    // 1 a tag was read, 0 the data ended (or a skip went past it), -1 a cut tag.
    int tag(int32_t& out)
    {
        if (at_ >= size_)
            return 0;
        return read(&out, 4) ? 1 : -1;
    }
    const uint8_t* here() const { return data_ + at_; }
    size_t position() const { return at_; }
    void seek(size_t to) { at_ = to; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t& at_;
};

// Text alignment of data versions 2 to 4: left/right and top/bottom swapped.
uint8_t remapMirroredAlignment(uint8_t file)
{
    uint8_t out = file & (TextAlignment::AlignHCentre | TextAlignment::AlignVCentre);
    if (file & 0x02)
        out |= TextAlignment::AlignLeft;
    if (file & 0x04)
        out |= TextAlignment::AlignRight;
    if (file & 0x10)
        out |= TextAlignment::AlignTop;
    if (file & 0x20)
        out |= TextAlignment::AlignBottom;
    return out;
}

std::atomic<bool> gVersion4Warned{false};


// Size hints for reservations: never more entries than the blob has bytes.
size_t boundedReserve(uint64_t wanted, size_t blobSize)
{
    return static_cast<size_t>(std::min<uint64_t>(wanted, blobSize));
}

// The blob's magic, data version and spare word; false (with a message only
// for a cut magic) when it is no feature blob of a known version.
bool readFeatureBlobHeader(const uint8_t* data, size_t size, size_t& at, int32_t& version)
{
    BlobCursor in(data, size, at);
    char magic[8];
    if (!in.read(magic, 8))
        return blobFieldFailed("magic");
    if (std::memcmp(magic, "Tarvblob", 8) != 0)
        return false;  // also an XML answer of a server: refused without a message
    int32_t dummy = 0;
    if (!in.get(version, "&dataVersion"))
        return false;
    if (version < 2 || version > 5)
        return false;
    if (!in.get(dummy, "&dummyInt32"))
        return false;
    return true;
}

} // namespace

// ------------------------------------------------------------------- blob ---

bool FeatureData::readBlob(Utils::MemoryStream& stream)
{
    const uint64_t start = static_cast<uint64_t>(std::max<int64_t>(stream.tell(), 0));
    if (start > stream.size())
        return blobFieldFailed("magic");
    return readBlob(stream.data() ? stream.data() + start : nullptr, static_cast<size_t>(stream.size() - start));
}

std::string lastFeatureBlobFailure()
{
    return tFeatureBlobFailure.empty() ? std::string("no feature blob of a known version") : tFeatureBlobFailure;
}

// What the first pass over a blob counted, for the reservations; tag 258's
// records are walked over without being kept.
struct FeatureData::BlobCounts {
    uint64_t points = 0, children = 0, metadata = 0, textBytes = 0, idBytes = 0;
    bool anyChildren = false;

    bool countFeatures(BlobCursor& in, int32_t version)
    {
        int32_t featureCount = 0;
        if (!in.count(featureCount, "&featureCount"))
            return false;
        for (int32_t i = 0; i < featureCount; ++i) {
            int32_t n = 0;
            uint8_t alignment = 0;
            double rad = 0;
            in.skip(13);
            if (!in.count(n, "&nfeaturepoints"))
                return false;
            points += static_cast<uint64_t>(n);
            in.skip(static_cast<uint64_t>(n) * 24);
            if (!in.count(n, "&numberOfNodeFlags"))
                return false;
            in.skip(static_cast<uint64_t>(n));
            if (!in.get(alignment, "&alignment") || !in.count(n, "&textSize"))
                return false;
            if (n > 0)
                textBytes += static_cast<uint64_t>(n) + 1;
            in.skip(static_cast<uint64_t>(n));
            if (!in.get(rad, "&rad"))
                return false;
            if (version >= 3)
                in.skip(24);
            if (!in.count(n, "&nChildren"))
                return false;
            children += static_cast<uint64_t>(n);
            anyChildren = anyChildren || n > 0;
            in.skip(static_cast<uint64_t>(n) * 4);
            if (!in.count(n, "&nMetadata"))
                return false;
            metadata += static_cast<uint64_t>(n);
            in.skip(static_cast<uint64_t>(n) * 16);
            if (!in.count(n, "&idSize"))
                return false;
            if (n > 0)
                idBytes += static_cast<uint64_t>(n) + 1;
            in.skip(static_cast<uint64_t>(n));
        }
        return true;
    }
};

bool FeatureData::readBlob(const uint8_t* data, size_t size)
{
    tFeatureBlobFailure.clear();
    clearContent();
    if (!data)
        size = 0;
    size_t at = 0;
    int32_t version = 0;
    if (!readFeatureBlobHeader(data, size, at, version))
        return false;
    const size_t firstSection = at;

    // First pass: count, and take the small sections. Second pass: the
    // content. A failure in either leaves the data empty, the name, user
    // data and id the first pass took included.
    BlobCounts counts;
    bool ok = countBlobSections(data, size, at, version, counts);
    if (ok) {
        reserveBlobContent(counts, size);
        at = firstSection;
        ok = readBlobSections(data, size, at, version) && checkReferences();
    }
    if (!ok) {
        releaseFeatureIds();
        clearContent();
        mUserData.clear();
        mName.clear();
        mId = -1;
        return false;
    }
    if (counts.anyChildren)
        inheritParentIds();
    return true;
}

bool FeatureData::countBlobSections(const uint8_t* data, size_t size, size_t& at, int32_t version,
                                    BlobCounts& counts)
{
    BlobCursor in(data, size, at);
    int32_t tag = 0;
    for (int t = in.tag(tag); t != 0; t = in.tag(tag)) {
        if (t < 0)
            return blobFieldFailed("&tag");
        int32_t sectionSize = 0;
        if (!in.get(sectionSize, "&size"))
            return false;
        switch (tag) {
        case 257: {
            int32_t count = 0, nameIndex = 0;
            if (!in.count(count, "&nameIndex"))
                return false;
            for (int32_t i = 0; i < count; ++i)
                if (!in.get(nameIndex, "&nameIndex"))
                    return false;
            break;
        }
        case 258:
            if (!counts.countFeatures(in, version))
                return false;
            break;
        case 259:
        case 260: {
            std::string& target = tag == 259 ? mUserData : mName;
            if (sectionSize < 0 || !in.fits(static_cast<uint64_t>(sectionSize)))
                return blobFieldFailed(tag == 259 ? "&mUserData[0]" : "&mName[0]");
            target.assign(reinterpret_cast<const char*>(in.here()), static_cast<size_t>(sectionSize));
            in.skip(static_cast<uint64_t>(sectionSize));
            break;
        }
        case 261:
            if (!in.get(mId, "&mId"))
                return false;
            break;
        default:
            in.skip(sectionSize < 0 ? 0 : static_cast<uint64_t>(sectionSize));
            break;
        }
    }
    return true;
}

void FeatureData::reserveBlobContent(const BlobCounts& counts, size_t size)
{
    mPoints.reserve(boundedReserve(counts.points, size / 24));
    mNodeFlags.reserve(boundedReserve(counts.points, size));
    mTextStr.reserve(boundedReserve(counts.textBytes, size));
    mChildLists.reserve(boundedReserve(counts.children, size / 4));
    mMetaKeys.reserve(boundedReserve(counts.metadata, size / 16));
    mMetaValues.reserve(boundedReserve(counts.metadata, size / 16));
    mStringIDStr.reserve(boundedReserve(counts.idBytes + kLazyDeletedIdBytes, size + kLazyDeletedIdBytes));
}

bool FeatureData::readBlobSections(const uint8_t* data, size_t size, size_t& at, int32_t version)
{
    BlobCursor in(data, size, at);
    int32_t tag = 0;
    bool ok = true;
    for (int t = in.tag(tag); ok && t != 0; t = in.tag(tag)) {
        if (t < 0) {
            ok = blobFieldFailed("&tag");
            break;
        }
        int32_t sectionSize = 0;
        if (!in.get(sectionSize, "&size")) {
            ok = false;
            break;
        }
        switch (tag) {
        case 256:
            if (sectionSize != 0) {
                if (sectionSize < 0 || !in.fits(static_cast<uint64_t>(sectionSize))) {
                    ok = blobFieldFailed("&(mMetaStr[0])");
                    break;
                }
                mMetaStr.assign(reinterpret_cast<const char*>(in.here()), static_cast<size_t>(sectionSize));
                in.skip(static_cast<uint64_t>(sectionSize));
            }
            break;
        case 257:
            ok = readBlobLayerNames(data, size, at);
            break;
        case 258:
            ok = readBlobFeatures(data, size, at, version);
            break;
        default:
            in.skip(sectionSize < 0 ? 0 : static_cast<uint64_t>(sectionSize));
            break;
        }
    }
    return ok;
}

bool FeatureData::readBlobLayerNames(const uint8_t* data, size_t size, size_t& at)
{
    BlobCursor in(data, size, at);
    int32_t count = 0;
    if (!in.count(count, "&nameIndex") || !in.fits(static_cast<uint64_t>(count) * 4))
        return count >= 0 ? blobFieldFailed("&nameIndex") : false;
    mLayerNames.resize(static_cast<size_t>(count));
    bool ok = true;
    for (int32_t i = 0; ok && i < count; ++i) {
        int32_t nameIndex = 0;
        if (!in.get(nameIndex, "&nameIndex"))
            ok = false;
        else if (nameIndex < 0 || static_cast<size_t>(nameIndex) >= mMetaStr.size())
            ok = blobRefused("a layer name lies outside the strings");
        else
            mLayerNames[static_cast<size_t>(i)] = mMetaStr.c_str() + nameIndex;
    }
    return ok;
}

bool FeatureData::readBlobFeatures(const uint8_t* data, size_t size, size_t& at, int32_t version)
{
    BlobCursor in(data, size, at);
    int32_t featureCount = 0;
    if (!in.count(featureCount, "&featureCount"))
        return false;
    // Every record takes at least 42 bytes: a count beyond that is a lie.
    if (!in.fits(static_cast<uint64_t>(featureCount) * 42))
        return blobFieldFailed("&type");
    const size_t base = mFeatures.size();
    mFeatures.resize(base + static_cast<size_t>(featureCount));
    bool ok = true;
    for (int32_t i = 0; ok && i < featureCount; ++i)
        ok = readFeature(data, size, at, base + static_cast<size_t>(i), version);
    return ok;
}

// Children carry their parent's string id.
void FeatureData::inheritParentIds()
{
    size_t visited = 0;
    for (size_t f = 0; f < mFeatures.size() && visited < mChildLists.size(); ++f) {
        const Feature& parent = mFeatures[f];
        if (parent.childlistIndex < 0)
            continue;
        for (int32_t c = 0; c < parent.nChildren; ++c, ++visited) {
            const int32_t child = mChildLists[static_cast<size_t>(parent.childlistIndex + c)];
            mFeatures[static_cast<size_t>(child)].stringIDBufferIndex = parent.stringIDBufferIndex;
        }
    }
}

bool FeatureData::readFeature(const uint8_t* data, size_t size, size_t& at, size_t position, int32_t version)
{
    BlobCursor in(data, size, at);
    Feature& f = mFeatures[position];
    int32_t type = 0, layer = 0, n = 0;
    uint8_t flags = 0;
    if (!in.get(type, "&type") || !in.get(flags, "&flags"))
        return false;
    f.type = static_cast<uint8_t>(type);
    if (version == 2)
        flags &= 0x03;
    if (version <= 4)
        flags |= FeatureFlags::NormalPairs;
    f.flags = flags;
    if (!in.get(f.index, "&feature.index") || !in.get(layer, "&layer"))
        return false;
    f.layer = static_cast<uint8_t>(layer);
    if (!in.count(n, "&feature.nPoints"))
        return false;
    if (!in.fits(static_cast<uint64_t>(n) * 24))
        return blobFieldFailed("&x");
    const bool arc = f.type == Arc;
    if (arc && n < 3)
        return blobRefused("an arc has fewer than three positions");
    f.firstPoint = static_cast<int32_t>(mPoints.size());
    for (int32_t i = 0; i < n; ++i) {
        std::array<double, 3> p;
        if (!in.get(p[0], "&x") || !in.get(p[1], "&y") || !in.get(p[2], "&z"))
            return false;
        if (arc && i == 2)
            std::copy(p.begin(), p.end(), f.arcNormal);
        else
            mPoints.push_back(p);
    }
    f.nPoints = arc ? n - 1 : n;
    if (version <= 4 && (f.flags & FeatureFlags::NormalPairs)) {
        bool pairs = (f.nPoints % 2) == 0;
        for (int32_t i = 1; pairs && i < f.nPoints; i += 2) {
            const auto& p = mPoints[static_cast<size_t>(f.firstPoint + i)];
            if (std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) > 1.0)
                pairs = false;
        }
        if (!pairs)
            f.flags &= static_cast<uint16_t>(~FeatureFlags::NormalPairs);
    }
    mNodeFlags.resize(mNodeFlags.size() + static_cast<size_t>(f.nPoints), 0);
    if (!in.count(n, "&numberOfNodeFlags"))
        return false;
    if (n > f.nPoints)
        return blobRefused("a feature has more node flags than positions");
    if (!in.fits(static_cast<uint64_t>(n)))
        return blobFieldFailed("&f");
    if (n > 0)
        std::memcpy(mNodeFlags.data() + f.firstPoint, in.here(), static_cast<size_t>(n));
    in.skip(static_cast<uint64_t>(n));
    if (!in.get(f.textAlignment, "&feature.textAlignment"))
        return false;
    if (version <= 4)
        f.textAlignment = remapMirroredAlignment(f.textAlignment);
    if (version == 4 && !gVersion4Warned.exchange(true))
        Tarv::printMessage(Tarv::LogWarning, kBlobSource,
                           "tarvFeatureExport data version 4 detected.\nIt's possible, though unlikely, this data "
                           "contains a text alignment bug.\nThis is rare, and only possible if the data was created "
                           "using kTerra version 2019.03 build <= #49182.\nRe-export data with a newer kTerra version "
                           "to eliminate this warning.");
    if (!in.count(n, "&textSize"))
        return false;
    if (n > 0) {
        if (!in.fits(static_cast<uint64_t>(n)))
            return blobFieldFailed("&mTextStr[feature.textBufferIndex]");
        if (!mTextStr.empty())
            mTextStr.push_back('\0');
        f.textBufferIndex = static_cast<int32_t>(mTextStr.size());
        mTextStr.append(reinterpret_cast<const char*>(in.here()), static_cast<size_t>(n));
        in.skip(static_cast<uint64_t>(n));
    }
    double rad = 0;
    if (!in.get(rad, "&rad"))
        return false;
    if (arc) {
        f.radius = static_cast<float>(rad);
        f.rotation = 0;
    } else {
        f.rotation = static_cast<float>(version <= 4 ? -rad : rad);
    }
    if (version >= 3) {
        double c[3];
        if (!in.get(c[0], "&x") || !in.get(c[1], "&y") || !in.get(c[2], "&z"))
            return false;
        for (int a = 0; a < 3; ++a)
            f.centre[a] = static_cast<float>(c[a]);
    }
    f.childlistIndex = -1;
    if (!in.count(n, "&nChildren"))
        return false;
    if (n > 0) {
        if (!in.fits(static_cast<uint64_t>(n) * 4))
            return blobFieldFailed("&mChildLists[feature.childlistIndex]");
        f.childlistIndex = static_cast<int32_t>(mChildLists.size());
        mChildLists.resize(mChildLists.size() + static_cast<size_t>(n));
        std::memcpy(mChildLists.data() + f.childlistIndex, in.here(), static_cast<size_t>(n) * 4);
        in.skip(static_cast<uint64_t>(n) * 4);
    }
    f.nChildren = static_cast<uint16_t>(n);
    f.firstMetadata = static_cast<int32_t>(mMetaKeys.size());
    if (!in.count(n, "&nMetadata"))
        return false;
    if (!in.fits(static_cast<uint64_t>(n) * 16))
        return blobFieldFailed("&key");
    for (int32_t i = 0; i < n; ++i) {
        int32_t key = 0, val = 0;
        uint32_t crc = 0;
        uint8_t pad[4];
        if (!in.get(key, "&key") || !in.get(val, "&val") || !in.get(crc, "&crc") || !in.get(pad[0], "&type") ||
            !in.get(pad[1], "&pad1") || !in.get(pad[2], "&pad2") || !in.get(pad[3], "&pad3"))
            return false;
        mMetaKeys.push_back(key);
        mMetaValues.push_back(val);
    }
    f.nMetadata = static_cast<uint16_t>(n);
    f.pickId = 0;
    if (!in.count(n, "&idSize"))
        return false;
    if (n > 0) {
        if (!in.fits(static_cast<uint64_t>(n)))
            return blobFieldFailed("&mStringIDStr[feature.stringIDBufferIndex]");
        f.stringIDBufferIndex = static_cast<int32_t>(mStringIDStr.size());
        mStringIDStr.append(reinterpret_cast<const char*>(in.here()), static_cast<size_t>(n));
        mStringIDStr.push_back('\0');
        in.skip(static_cast<uint64_t>(n));
        if (mOwner)
            f.pickId = mOwner->idRegistry().acquire(mOwner->ownerSelectionIndex(),
                                                    mStringIDStr.c_str() + f.stringIDBufferIndex);
    }
    return true;
}

// Counts in the file are only 16 bits wide in memory and offsets point into
// other arrays: whatever would reach outside them refuses the blob.
bool FeatureData::checkReferences()
{
    const size_t features = mFeatures.size();
    for (size_t i = 0; i < features; ++i) {
        const Feature& f = mFeatures[i];
        if (f.childlistIndex >= 0) {
            for (int32_t c = 0; c < f.nChildren; ++c) {
                const int32_t child = mChildLists[static_cast<size_t>(f.childlistIndex + c)];
                if (child < 0 || static_cast<size_t>(child) >= features)
                    return blobRefused("a child index lies outside the feature list");
            }
        }
        for (int32_t m = 0; m < f.nMetadata; ++m) {
            const size_t k = static_cast<size_t>(f.firstMetadata + m);
            if (mMetaKeys[k] < 0 || static_cast<size_t>(mMetaKeys[k]) >= mMetaStr.size() || mMetaValues[k] < 0 ||
                static_cast<size_t>(mMetaValues[k]) >= mMetaStr.size())
                return blobRefused("a metadata string lies outside the strings");
        }
    }
    // Every walk over children (centres, geometry, queries) assumes a forest:
    // child lists that lead back to a feature, through any number of steps,
    // refuse the blob. Depth-first with colours and an explicit stack.
    if (!mChildLists.empty()) {
        std::vector<uint8_t> colour(features, 0);  // 0 unseen, 1 on the path, 2 done
        std::vector<std::pair<int32_t, int32_t>> path;  // feature, next child slot
        for (size_t root = 0; root < features; ++root) {
            if (colour[root] != 0)
                continue;
            colour[root] = 1;
            path.assign(1, {static_cast<int32_t>(root), 0});
            while (!path.empty()) {
                auto& [at, next] = path.back();
                const Feature& f = mFeatures[static_cast<size_t>(at)];
                if (f.childlistIndex < 0 || next >= f.nChildren) {
                    colour[static_cast<size_t>(at)] = 2;
                    path.pop_back();
                    continue;
                }
                const int32_t child = mChildLists[static_cast<size_t>(f.childlistIndex + next++)];
                if (colour[static_cast<size_t>(child)] == 1)
                    return blobRefused("the child lists of features form a cycle");
                if (colour[static_cast<size_t>(child)] == 0) {
                    colour[static_cast<size_t>(child)] = 1;
                    path.push_back({child, 0});
                }
            }
        }
    }
    // The 16-bit counts in memory must cover what the file listed.
    if (mChildLists.size() > 0) {
        uint64_t listed = 0;
        for (const Feature& f : mFeatures)
            listed += f.nChildren;
        if (listed != mChildLists.size())
            return blobRefused("a feature lists more than 65535 children");
    }
    uint64_t metas = 0;
    for (const Feature& f : mFeatures)
        metas += f.nMetadata;
    if (metas != mMetaKeys.size())
        return blobRefused("a feature has more than 65535 metadata entries");
    return true;
}

// -------------------------------------------------------------- hierarchy ---

void FeatureData::checkHierarchy()
{
    std::unordered_set<int32_t> visited;
    // Depth-first walk with an explicit stack of (feature, depth).
    std::vector<std::pair<int32_t, int32_t>> stack;
    for (size_t i = 0; i < mFeatures.size(); ++i) {
        Feature& f = mFeatures[i];
        if (!isCompositeType(f.type)) {
            if (f.nChildren != 0) {
                Tarv::printMessage(Tarv::LogWarning, "Features::FeatureData::checkHierarchy()",
                                   "feature has children but is not a container type");
                // Its children are ignored: no walk follows them (a chain of
                // such features could otherwise nest without limit).
                f.nChildren = 0;
            }
            continue;
        }
        visited.clear();
        stack.assign(1, {static_cast<int32_t>(i), 0});
        int failure = 0;  // 1 cycle, 2 too deep
        while (!stack.empty() && !failure) {
            const auto [at, depth] = stack.back();
            stack.pop_back();
            const Feature& v = mFeatures[static_cast<size_t>(at)];
            if (!visited.insert(at).second) {
                failure = 1;
                break;
            }
            if (depth > 30) {
                failure = 2;
                break;
            }
            if (!isCompositeType(v.type) || v.childlistIndex < 0)
                continue;
            // Pushed in reverse so children are visited in list order.
            for (int32_t c = v.nChildren - 1; c >= 0; --c)
                stack.push_back({mChildLists[static_cast<size_t>(v.childlistIndex + c)], depth + 1});
        }
        if (failure == 1)
            Tarv::printMessage(Tarv::LogWarning, "Features::FeatureData::checkHierarchy()",
                               "Cyclic hierarchy detected in composite feature type. Feature discarded.");
        else if (failure == 2)
            Tarv::printMessage(Tarv::LogWarning, "Features::FeatureData::checkHierarchy()",
                               "Feature hierarchy levels > 30. Feature discarded.");
        if (failure)
            f.type = Discarded;
    }
}

} // namespace Features
