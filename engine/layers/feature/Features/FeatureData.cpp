#include "Features/FeatureData.h"
#include "Features/FeatureGeometry.h"
#include "Projection/IProjection.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "Features/GeoJsonReader.h"
#include "Features/Style.h"
#include "Features/StyleTable.h"
#include "Features/FeatureTiles.h"
#include "Filters/PolygonTessellator.h"
#include "RenderCore/IDevice.h"
#include "ResourceJobs/Job.h"
#include "Tarv/EngineLog.h"
#include "Utils/MemoryStream.h"
#include "context/IContext.h"

namespace Features {

namespace {

const char* const kBlobSource = "Features::FeatureData::readBlob()";

bool blobFieldFailed(const char* field)
{
    Tarv::printMessage(Tarv::LogWarning, kBlobSource, "Failed to read in stream, cannot read %s.\n", field);
    return false;
}

bool blobRefused(const char* what)
{
    Tarv::printMessage(Tarv::LogWarning, kBlobSource, "Feature blob refused: %s.\n", what);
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

void packId(uint32_t id, uint8_t out[4])
{
    out[0] = static_cast<uint8_t>(id);
    out[1] = static_cast<uint8_t>(id >> 8);
    out[2] = static_cast<uint8_t>(id >> 16);
    out[3] = static_cast<uint8_t>(id >> 24);
}

// Size hints for reservations: never more entries than the blob has bytes.
size_t boundedReserve(uint64_t wanted, size_t blobSize)
{
    return static_cast<size_t>(std::min<uint64_t>(wanted, blobSize));
}

} // namespace

FeatureRenderSet::FeatureRenderSet()
    : points{Render::RenderableFeatureGeometry(Render::RenderableKind::Points),
             Render::RenderableFeatureGeometry(Render::RenderableKind::Points)},
      arcs{Render::RenderableFeatureGeometry(Render::RenderableKind::Arcs),
           Render::RenderableFeatureGeometry(Render::RenderableKind::Arcs)},
      polylines{Render::RenderableFeatureGeometry(Render::RenderableKind::Polylines),
                Render::RenderableFeatureGeometry(Render::RenderableKind::Polylines),
                Render::RenderableFeatureGeometry(Render::RenderableKind::Polylines)}
{
}

FeatureData::FeatureData() : Resource::Handler(100)
{
    clearContent();
}

FeatureData::~FeatureData()
{
    releaseGpuResources();
    releaseFeatureIds();
}

void FeatureData::clearContent()
{
    mFeatures.clear();
    mMetaStr.clear();
    mTextStr.clear();
    mPoints.clear();
    mNodeFlags.clear();
    mChildLists.clear();
    mMetaKeys.clear();
    mMetaValues.clear();
    mStringIDStr.assign(kLazyDeletedId, kLazyDeletedIdBytes);
    mLayerNames.clear();
    for (int a = 0; a < 3; ++a) {
        mBoundsMin[a] = FLT_MAX;
        mBoundsMax[a] = -FLT_MAX;
    }
}

// ---------------------------------------------------------------- loading ---

int32_t FeatureData::process(Resource::Job& job)
{
    const bool ok = loadBytes(job.data, job.request.url, job.request.flags, &job.cancelled);
    complete_.store(ok);
    return ok ? Done : NextSource;
}

bool FeatureData::loadBytes(Utils::MemoryStream& bytes, const std::string& address, uint32_t requestFlags,
                            const std::atomic<bool>* cancel)
{
    std::string lower = address.size() > 8 ? address.substr(address.size() - 8) : std::string();
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == ".geojson") {
        std::string error;
        if (!GeoJsonReader::convert(bytes, error)) {
            // Named, so that a host loading many files knows which one.
            Tarv::printMessage(Tarv::LogWarning, "Features::FeatureData::load()",
                               "Failed to parse GeoJSON, Error: %s (in \"%s\")", error.c_str(), address.c_str());
            mLoadError = "Failed to parse GeoJSON, Error: " + error + " (in \"" + address + "\")";
            return false;
        }
    }
    if (!(requestFlags & kNoDataFlag) && !readBlob(bytes)) {
        if (mLoadError.empty())
            mLoadError = "The feature blob could not be read";
        return false;
    }
    checkHierarchy();
    updateBoundsAndOrigin();
    prepareRootFeatures(cancel);
    rebuildGeometry(cancel);
    return !(cancel && cancel->load());
}

bool FeatureData::activate()
{
    if (mOwner)
        mOwner->onActivated(*this);
    if (Render::IContext::current())
        upload();
    return true;
}

bool FeatureData::deactivate()
{
    releaseGpuResources();
    releaseGeometry();
    if (mOwner)
        releaseFeatureIds();
    return true;
}

int64_t FeatureData::memoryBytes()
{
    int64_t total = static_cast<int64_t>(sizeof(*this));
    if (getState() != Active)
        return total;
    total += static_cast<int64_t>(mFeatures.capacity() * sizeof(Feature) + mPoints.capacity() * 24 +
                                  mNodeFlags.capacity() + (mChildLists.capacity() + mMetaKeys.capacity() +
                                                           mMetaValues.capacity()) * 4 +
                                  mTextStr.capacity() + mMetaStr.capacity() + mStringIDStr.capacity() +
                                  mName.capacity() + mNameKey.capacity());
    total += static_cast<int64_t>(mRenderSets.size() * (sizeof(FeatureRenderSet) + 2));
    return total;
}

// ------------------------------------------------------------------- blob ---

bool FeatureData::readBlob(Utils::MemoryStream& stream)
{
    const uint64_t start = static_cast<uint64_t>(std::max<int64_t>(stream.tell(), 0));
    if (start > stream.size())
        return blobFieldFailed("magic");
    return readBlob(stream.data() ? stream.data() + start : nullptr, static_cast<size_t>(stream.size() - start));
}

bool FeatureData::readBlob(const uint8_t* data, size_t size)
{
    clearContent();
    if (!data)
        size = 0;
    size_t at = 0;
    BlobCursor in(data, size, at);
    char magic[8];
    if (!in.read(magic, 8))
        return blobFieldFailed("magic");
    if (std::memcmp(magic, "Tarvblob", 8) != 0)
        return false;  // also an XML answer of a server: refused without a message
    int32_t version = 0, dummy = 0;
    if (!in.get(version, "&dataVersion"))
        return false;
    if (version < 2 || version > 5)
        return false;
    if (!in.get(dummy, "&dummyInt32"))
        return false;
    const size_t firstSection = in.position();

    // First pass: count, and take the small sections.
    uint64_t points = 0, children = 0, metadata = 0, textBytes = 0, idBytes = 0;
    bool anyChildren = false;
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
        case 258: {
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
            break;
        }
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

    mPoints.reserve(boundedReserve(points, size / 24));
    mNodeFlags.reserve(boundedReserve(points, size));
    mTextStr.reserve(boundedReserve(textBytes, size));
    mChildLists.reserve(boundedReserve(children, size / 4));
    mMetaKeys.reserve(boundedReserve(metadata, size / 16));
    mMetaValues.reserve(boundedReserve(metadata, size / 16));
    mStringIDStr.reserve(boundedReserve(idBytes + kLazyDeletedIdBytes, size + kLazyDeletedIdBytes));

    // Second pass: the content. Any failure leaves the data empty.
    in.seek(firstSection);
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
        case 257: {
            int32_t count = 0;
            if (!in.count(count, "&nameIndex") || !in.fits(static_cast<uint64_t>(count) * 4)) {
                ok = count >= 0 ? blobFieldFailed("&nameIndex") : false;
                break;
            }
            mLayerNames.resize(static_cast<size_t>(count));
            for (int32_t i = 0; ok && i < count; ++i) {
                int32_t nameIndex = 0;
                if (!in.get(nameIndex, "&nameIndex"))
                    ok = false;
                else if (nameIndex < 0 || static_cast<size_t>(nameIndex) >= mMetaStr.size())
                    ok = blobRefused("a layer name lies outside the strings");
                else
                    mLayerNames[static_cast<size_t>(i)] = mMetaStr.c_str() + nameIndex;
            }
            break;
        }
        case 258: {
            int32_t featureCount = 0;
            if (!in.count(featureCount, "&featureCount")) {
                ok = false;
                break;
            }
            // Every record takes at least 42 bytes: a count beyond that is a lie.
            if (!in.fits(static_cast<uint64_t>(featureCount) * 42)) {
                ok = blobFieldFailed("&type");
                break;
            }
            const size_t base = mFeatures.size();
            mFeatures.resize(base + static_cast<size_t>(featureCount));
            for (int32_t i = 0; ok && i < featureCount; ++i)
                ok = readFeature(data, size, at, base + static_cast<size_t>(i), version);
            break;
        }
        default:
            in.skip(sectionSize < 0 ? 0 : static_cast<uint64_t>(sectionSize));
            break;
        }
    }
    if (ok)
        ok = checkReferences();
    if (!ok) {
        releaseFeatureIds();
        clearContent();
        mUserData.clear();
        mName.clear();
        mId = -1;
        return false;
    }
    if (anyChildren) {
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
    return true;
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

void FeatureData::mapToComposite(double point[3]) const
{
    if (mOwner)
        mOwner->toComposite(mProjection, point);
}

void FeatureData::placePoint(const Style* style, const double point[3], double out[3], double extra) const
{
    std::copy(point, point + 3, out);
    if (!style) {
        mapToComposite(out);
        return;
    }
    const double lift = static_cast<double>(style->heightOffset) + extra;
    if (style->flags & StyleFlags::SnapToSea) {
        out[2] = lift;
        mapToComposite(out);
        return;
    }
    if ((style->flags & StyleFlags::SnapToGround) && mOwner && mOwner->hasTerrain()) {
        std::vector<std::array<double, 3>> placed;
        placeRun(style, {{point[0], point[1], point[2]}}, placed, extra);
        std::copy(placed[0].begin(), placed[0].end(), out);
        return;
    }
    out[2] += lift;
    mapToComposite(out);
}

void FeatureData::placeRun(const Style* style, const std::vector<std::array<double, 3>>& run,
                           std::vector<std::array<double, 3>>& out, double extra) const
{
    out.resize(run.size());
    const bool ground = style && !(style->flags & StyleFlags::SnapToSea) && (style->flags & StyleFlags::SnapToGround) &&
                        mOwner && mOwner->hasTerrain();
    if (!ground) {
        for (size_t i = 0; i < run.size(); ++i)
            placePoint(style, run[i].data(), out[i].data(), extra);
        return;
    }
    // The whole run on the terrain; where the terrain has not loaded yet the
    // points wait at the lift above the ellipsoid.
    const double lift = static_cast<double>(style->heightOffset) + extra;
    std::vector<double> records(run.size() * 9, 0.0);
    for (size_t i = 0; i < run.size(); ++i) {
        records[9 * i] = run[i][0];
        records[9 * i + 1] = run[i][1];
        records[9 * i + 2] = lift;
    }
    const bool draped = !run.empty() && drapeRecords(records, lift, true);
    for (size_t i = 0; i < run.size(); ++i) {
        if (draped) {
            std::copy(records.begin() + static_cast<std::ptrdiff_t>(9 * i),
                      records.begin() + static_cast<std::ptrdiff_t>(9 * i + 3), out[i].begin());
            continue;
        }
        out[i] = {run[i][0], run[i][1], lift};
        mapToComposite(out[i].data());
    }
}

bool FeatureData::drapeRecords(std::vector<double>& records, double lift, bool tileLift) const
{
    const int32_t count = static_cast<int32_t>(records.size() / 9);
    if (!mOwner || count == 0)
        return false;
    if (mSourceKind == ServerTile) {
        // Server tiles lie on their own terrain tile, a little above it.
        const double above = tileLift ? serverTileLift() : 0.0;
        if (mOwner->drapeOnTerrain(mTile.x, mTile.y, mTile.lod, mProjection, records.data(), count, false, true,
                                   lift + above, true))
            return true;
        mHeightPending = true;
        return false;
    }
    const double box[6] = {mBoundsMin[0], mBoundsMin[1], mBoundsMin[2], mBoundsMax[0], mBoundsMax[1], mBoundsMax[2]};
    if (!mOwner->terrainCovers(mProjection, box))
        mHeightPending = true;
    return mOwner->drapeOnTerrain(mTile.x, mTile.y, mTile.lod, mProjection, records.data(), count, true, true, lift,
                                  true);
}

bool FeatureData::terrainArrived() const
{
    if (!mOwner)
        return false;
    if (mSourceKind == ServerTile)
        return mOwner->terrainTileReady(mTile.x, mTile.y, mTile.lod);
    const double box[6] = {mBoundsMin[0], mBoundsMin[1], mBoundsMin[2], mBoundsMax[0], mBoundsMax[1], mBoundsMax[2]};
    return mOwner->terrainCovers(mProjection, box);
}

void FeatureData::subdivideRun(const Style* style, std::vector<std::array<double, 3>>& run, std::vector<bool>& marks,
                               bool closed) const
{
    // Server tiles in longitude and latitude, with a style that asks for it.
    if (!style || !(style->flags & StyleFlags::Subdivide) || mSourceKind != ServerTile || !mOwner || run.size() < 2 ||
        !mProjection || !mProjection->geographic)
        return;
    std::vector<BuildPart> parts;
    std::vector<BuildVertex> vertices;
    parts.push_back({0, static_cast<int32_t>(run.size()), closed ? Geometry::PartClosed : uint8_t(0)});
    for (size_t i = 0; i < run.size(); ++i) {
        BuildVertex v;
        std::copy(run[i].begin(), run[i].end(), v.position);
        v.flags = static_cast<uint8_t>(Geometry::VertexCollected | (marks[i] ? Geometry::VertexNoSegment : 0));
        vertices.push_back(v);
    }
    int32_t first = 0;
    const FeatureOwner* owner = mOwner;
    Geometry::subdivideRings(parts, vertices, first, 1, {Geometry::GridTile{mTile.x, mTile.y, mTile.lod}},
                             [owner](const Geometry::GridTile& t, int32_t& n) { return owner->subdivideFactor(t, n); });
    // Cut points take the height of their edge's start (the terrain places them).
    const BuildPart& cut = parts[static_cast<size_t>(first)];
    std::vector<std::array<double, 3>> out;
    std::vector<bool> outMarks;
    double height = run.front()[2];
    for (int32_t j = 0; j < cut.count; ++j) {
        const BuildVertex& v = vertices[static_cast<size_t>(cut.first + j)];
        if (v.flags & Geometry::VertexCollected)
            height = v.position[2];
        out.push_back({v.position[0], v.position[1], (v.flags & Geometry::VertexCollected) ? v.position[2] : height});
        outMarks.push_back((v.flags & Geometry::VertexNoSegment) != 0);
    }
    if (out.size() < 2)
        return;
    run.swap(out);
    marks.swap(outMarks);
}

void FeatureData::computeOrigin()
{
    mBuiltFor = mOwner ? mOwner->compositeProjection() : nullptr;
    if (mSourceKind != ServerTile) {
        for (const Feature& f : mFeatures) {
            if (f.nPoints > 0) {
                const auto& p = mPoints[static_cast<size_t>(f.firstPoint)];
                double o[3] = {p[0], p[1], p[2]};
                mapToComposite(o);
                std::copy(o, o + 3, mOrigin);
                return;
            }
        }
        return;
    }
    mOrigin[0] = mOrigin[1] = mOrigin[2] = 0;
}

bool FeatureData::flatGeographic() const
{
    if (!mProjection || !mProjection->geographic)
        return false;
    const Tarv::IProjection* composite = mOwner ? mOwner->compositeProjection() : nullptr;
    return !composite || !composite->geocentric;
}

bool FeatureData::followProjection()
{
    if (!mOwner || mOwner->compositeProjection() == mBuiltFor.load())
        return false;
    computeOrigin();
    mBaseNeedsRebuild = true;
    for (auto& entry : mRenderSets)
        entry.second.flags |= FeatureRenderSet::NeedsRebuild | FeatureRenderSet::NeedsUpload;
    return true;
}

void FeatureData::computeBounds()
{
    if (mSourceKind == ServerTile || mSourceKind == DynamicGroup) {
        mBoundsMin[0] = mTile.west;
        mBoundsMin[1] = mTile.south;
        mBoundsMax[0] = mTile.east;
        mBoundsMax[1] = mTile.north;
        mBoundsMin[2] = mBoundsMax[2] = 0;
        return;
    }
    for (int a = 0; a < 3; ++a) {
        mBoundsMin[a] = FLT_MAX;
        mBoundsMax[a] = -FLT_MAX;
    }
    auto extend = [this](const std::array<double, 3>& p) {
        for (int a = 0; a < 3; ++a) {
            mBoundsMin[a] = std::min(mBoundsMin[a], p[a]);
            mBoundsMax[a] = std::max(mBoundsMax[a], p[a]);
        }
    };
    for (const Feature& f : mFeatures) {
        if (f.nPoints <= 0)
            continue;
        if (f.type == Point || f.type == Arc || f.type == Text) {
            extend(mPoints[static_cast<size_t>(f.firstPoint)]);
        } else if (f.type == Line) {
            const int32_t step = (f.flags & FeatureFlags::NormalPairs) ? 2 : 1;
            for (int32_t i = 0; i < f.nPoints; i += step)
                extend(mPoints[static_cast<size_t>(f.firstPoint + i)]);
        }
    }
    mTile.west = mBoundsMin[0];
    mTile.south = mBoundsMin[1];
    mTile.east = mBoundsMax[0];
    mTile.north = mBoundsMax[1];
}

// ------------------------------------------------------------ per feature ---

std::string FeatureData::stringId(const Feature& f) const
{
    if (f.stringIDBufferIndex < 0 || static_cast<size_t>(f.stringIDBufferIndex) >= mStringIDStr.size())
        return std::string();
    return mStringIDStr.c_str() + f.stringIDBufferIndex;
}

std::string FeatureData::text(const Feature& f) const
{
    if (f.textBufferIndex < 0 || static_cast<size_t>(f.textBufferIndex) >= mTextStr.size())
        return std::string();
    return mTextStr.c_str() + f.textBufferIndex;
}

bool FeatureData::positionCount(const Feature& f, int32_t& count) const
{
    const bool pairs = (f.flags & FeatureFlags::NormalPairs) != 0;
    count = pairs ? f.nPoints / 2 : f.nPoints;
    return pairs;
}

bool FeatureData::getMetadataValue(const Feature& f, const std::string& key, std::string& value) const
{
    for (int32_t i = 0; i < f.nMetadata; ++i) {
        const size_t k = static_cast<size_t>(f.firstMetadata + i);
        if (k >= mMetaKeys.size())
            break;
        if (key == mMetaStr.c_str() + mMetaKeys[k]) {
            value = mMetaStr.c_str() + mMetaValues[k];
            return true;
        }
    }
    value.clear();
    return false;
}

void FeatureData::bindStyle(Feature& f)
{
    const std::string layerName =
        f.layer != 255 && f.layer < mLayerNames.size() ? mLayerNames[f.layer] : std::string();
    std::vector<std::pair<std::string, std::string>> properties;
    properties.reserve(f.nMetadata);
    for (int32_t i = 0; i < f.nMetadata; ++i) {
        const size_t k = static_cast<size_t>(f.firstMetadata + i);
        properties.emplace_back(mMetaStr.c_str() + mMetaKeys[k], mMetaStr.c_str() + mMetaValues[k]);
    }
    uint16_t id = 0;
    std::shared_ptr<Style> style;
    if (mOwner) {
        id = mOwner->resolveStyle(layerName, stringId(f), properties);
        style = mOwner->styleFor(id);
    }
    FeatureRenderSet& set = mRenderSets[id];
    set.style = style;
    if (id != f.styleIndex)
        set.flags |= FeatureRenderSet::NeedsRebuild;
    if (f.styleIndex != 0xFFFF) {
        const auto previous = mRenderSets.find(f.styleIndex);
        if (previous != mRenderSets.end())
            previous->second.flags |= FeatureRenderSet::NeedsRebuild;
    }
    f.styleIndex = id;
    f.prepareState = 0;
}

void FeatureData::applyFeatureStyle(Feature& f)
{
    if ((f.flags & FeatureFlags::Root) && f.styleIndex == 0xFFFF)
        bindStyle(f);
    const auto it = mRenderSets.find(f.styleIndex);
    const Style* style = it == mRenderSets.end() ? nullptr : it->second.style.get();
    if (style) {
        std::string value;
        f.extrudeHeight = style->extrudeHeight;
        if (!style->extrudeKey.empty() && getMetadataValue(f, style->extrudeKey, value))
            f.extrudeHeight = static_cast<float>(std::strtod(value.c_str(), nullptr));
        if (style->variableColorKey.empty()) {
            f.rampSegment = 0;
            f.rampFraction = 0;
        } else if (getMetadataValue(f, style->variableColorKey, value)) {
            float v = static_cast<float>(std::strtod(value.c_str(), nullptr));
            uint8_t segment = 5;
            float fraction = 1;
            for (int i = 0; i < 6; ++i) {
                const float s = style->variableScales[i];
                if (s == 0) {
                    segment = static_cast<uint8_t>(i == 0 ? 0 : i - 1);
                    fraction = i == 0 ? 0.0f : 1.0f;
                    break;
                }
                if (!(v > s)) {
                    segment = static_cast<uint8_t>(i);
                    fraction = v / s;
                    break;
                }
                v -= s;
            }
            f.rampSegment = segment;
            f.rampFraction = fraction;
        }
    }
    f.prepareState = 1;
    computeCentre(f, f.centre);
    std::copy(f.centre, f.centre + 3, f.groundSample);
}

void FeatureData::computeCentre(Feature& f, double out[3])
{
    if (f.flags & FeatureFlags::CentreValid)
        return;
    out[0] = out[1] = out[2] = 0;
    int32_t n = 0;
    const bool pairs = positionCount(f, n);
    const int32_t step = pairs ? 2 : 1;
    auto at = [&](int32_t i) -> const std::array<double, 3>& {
        return mPoints[static_cast<size_t>(f.firstPoint + i * step)];
    };
    if (n <= 0) {
        if (f.childlistIndex >= 0 && f.type != Discarded) {
            for (int32_t c = 0; c < f.nChildren; ++c) {
                Feature& child = mFeatures[static_cast<size_t>(mChildLists[static_cast<size_t>(f.childlistIndex + c)])];
                if (&child == &f)
                    continue;
                child.flags &= static_cast<uint16_t>(~FeatureFlags::CentreValid);
                double p[3];
                computeCentre(child, p);
                std::copy(p, p + 3, child.centre);
                for (int a = 0; a < 3; ++a)
                    out[a] += p[a];
            }
        }
        // A container without children has no centre of its own; it keeps
        // the origin rather than a NaN that would reach labels and buffers.
        if (f.nChildren > 0)
            for (int a = 0; a < 3; ++a)
                out[a] /= static_cast<double>(f.nChildren);
    } else if (n == 1) {
        std::copy(at(0).begin(), at(0).end(), out);
    } else if (n == 2) {
        for (int a = 0; a < 3; ++a)
            out[a] = (at(0)[a] + at(1)[a]) / 2;
    } else {
        double s = 0, cx = 0, cy = 0, z = 0;
        for (int32_t i = 0; i + 1 < n; ++i) {
            const double cross = at(i)[0] * at(i + 1)[1] - at(i + 1)[0] * at(i)[1];
            s += cross;
            cx += (at(i)[0] + at(i + 1)[0]) * cross;
            cy += (at(i)[1] + at(i + 1)[1]) * cross;
            z += at(i)[2];
        }
        // The height is the mean of all positions (a flat ring keeps its height).
        z += at(n - 1)[2];
        const double closing = at(n - 1)[0] * at(0)[1] - at(0)[0] * at(n - 1)[1];
        s += closing;
        cx += (at(n - 1)[0] + at(0)[0]) * closing;
        cy += (at(n - 1)[1] + at(0)[1]) * closing;
        if (s > 0) {
            out[0] = cx / (3 * s);
            out[1] = cy / (3 * s);
            out[2] = z / n;
        } else {
            std::copy(at(0).begin(), at(0).end(), out);
        }
    }
    f.flags |= FeatureFlags::CentreValid;
}

void FeatureData::prepareRootFeatures(const std::atomic<bool>* cancel)
{
    for (Feature& f : mFeatures) {
        if (cancel && cancel->load())
            return;
        if (!(f.flags & FeatureFlags::Root) || f.type == Discarded)
            continue;
        bindStyle(f);
        applyFeatureStyle(f);
        f.prepareState = 3;
    }
}

void FeatureData::releaseFeatureIds()
{
    if (!mOwner)
        return;
    for (const Feature& f : mFeatures)
        if ((f.flags & FeatureFlags::Root) && f.stringIDBufferIndex >= 0 && f.pickId != 0)
            mOwner->idRegistry().release(stringId(f));
}

void FeatureData::applyNamedFlags(const std::set<std::string>& names, uint16_t bit)
{
    bool changed = false;
    for (Feature& f : mFeatures) {
        const bool in = f.stringIDBufferIndex > 0 && names.count(stringId(f)) != 0;
        const uint16_t flags = in ? static_cast<uint16_t>(f.flags | bit) : static_cast<uint16_t>(f.flags & ~bit);
        changed = changed || flags != f.flags;
        f.flags = flags;
    }
    if (changed)
        for (auto& entry : mRenderSets)
            entry.second.flags |= FeatureRenderSet::NeedsRebuild;
}

// --------------------------------------------------------------- geometry ---

uint32_t FeatureData::buildPickId(const Feature& f) const
{
    return mBuildRoot ? mBuildRoot->pickId : f.pickId;
}

uint32_t FeatureData::vertexState(const Feature& feature) const
{
    // Everything under a top-level feature shows that feature's state.
    const Feature& f = mBuildRoot ? *mBuildRoot : feature;
    uint32_t state = 0;
    if (f.flags & FeatureFlags::Selected)
        state |= 1;
    if (f.flags & FeatureFlags::Highlighted)
        state |= 2;
    if (f.flags & FeatureFlags::Hidden)
        state |= 4;
    return state;
}

double FeatureData::serverTileLift() const
{
    // Server tiles float a little above the terrain, more at coarse levels
    // (their features are coarser than its surface there).
    return mSourceKind == ServerTile ? std::sqrt(Tiles::kWorldWidth / std::ldexp(1.0, mTile.lod)) * 0.0078125 : 0.0;
}

void FeatureData::buildBaseGeometry()
{
    mBaseParts.clear();
    mBaseVertices.clear();
    mOutlinePositions.clear();
    mOutlineIndices.clear();
    mBaseSkirtVertices.clear();
    mBaseNeedsUpload = true;
    mBaseNeedsRebuild = false;
    // The grid lies in longitude and latitude: data in other coordinates
    // (or without an owner to map them) get none.
    // Only server tiles have a grid tile of their own.
    if (mSourceKind != ServerTile || !mOwner || !mProjection || !mProjection->geographic)
        return;
    const std::vector<Geometry::GridTile> tiles = {{mTile.x, mTile.y, mTile.lod}};
    const FeatureOwner* owner = mOwner;
    Geometry::buildTileGrid(tiles, [owner](const Geometry::GridTile& t, int32_t& n) { return owner->subdivideFactor(t, n); },
                            mBaseParts, mBaseVertices);
    // On the terrain where it has loaded (server tiles a little above it, as
    // their features), else at height 0; then relative to the origin.
    std::vector<double> records(mBaseVertices.size() * 9, 0.0);
    for (size_t i = 0; i < mBaseVertices.size(); ++i) {
        records[9 * i] = mBaseVertices[i].position[0];
        records[9 * i + 1] = mBaseVertices[i].position[1];
    }
    const bool draped = mOwner->hasTerrain() && drapeRecords(records, 0, true);
    for (size_t i = 0; i < mBaseVertices.size(); ++i) {
        BuildVertex& v = mBaseVertices[i];
        double p[3] = {v.position[0], v.position[1], 0};
        if (draped)
            std::copy(records.begin() + static_cast<std::ptrdiff_t>(9 * i),
                      records.begin() + static_cast<std::ptrdiff_t>(9 * i + 3), p);
        else
            mapToComposite(p);
        mOwner->upVector(p, v.normal);
        for (int a = 0; a < 3; ++a)
            v.position[a] = p[a] - mOrigin[a];
    }
    Geometry::Positions normals;
    Geometry::appendFlatTriangles(mBaseParts, mBaseVertices, 0, static_cast<int32_t>(mBaseParts.size()),
                                  mOutlinePositions, normals);
    Geometry::weldVertices(mOutlinePositions, &normals, mOutlineIndices, 0);
    // Skirts: for each edge the normals of its two triangles (the same
    // triangle's, reversed, at the border of the grid).
    std::vector<std::array<int32_t, 4>> edgeQuads;
    Geometry::buildEdgeAdjacency(0, mOutlineIndices, edgeQuads);
    mBaseSkirtVertices.reserve(edgeQuads.size() * 6);
    for (const auto& e : edgeQuads) {
        float q[4][3];
        for (int k = 0; k < 4; ++k)
            for (int a = 0; a < 3; ++a)
                q[k][a] = static_cast<float>(mOutlinePositions[static_cast<size_t>(e[static_cast<size_t>(k)])][static_cast<size_t>(a)]);
        auto cross = [](const float* u0, const float* u1, const float* w0, const float* w1, float out[3]) {
            const float u[3] = {u1[0] - u0[0], u1[1] - u0[1], u1[2] - u0[2]};
            const float w[3] = {w1[0] - w0[0], w1[1] - w0[1], w1[2] - w0[2]};
            out[0] = u[1] * w[2] - u[2] * w[1];
            out[1] = u[2] * w[0] - u[0] * w[2];
            out[2] = u[0] * w[1] - u[1] * w[0];
        };
        float na[3], nb[3];
        cross(q[0], q[1], q[0], q[2], na);  // (B - A) x (C - A)
        cross(q[1], q[0], q[1], q[3], nb);  // (A - B) x (D - B)
        const float* corners[6] = {q[0], q[1], q[1], q[1], q[0], q[0]};
        const float* normals[6] = {na, na, nb, nb, nb, na};
        for (int k = 0; k < 6; ++k) {
            BaseSkirtVertex v{};
            std::copy(corners[k], corners[k] + 3, v.position);
            std::copy(normals[k], normals[k] + 3, v.normal);
            mBaseSkirtVertices.push_back(v);
        }
    }
}

void FeatureData::rebuildGeometry(const std::atomic<bool>* cancel)
{
    // Cleared before the build: terrain that arrives while it runs is seen by
    // the owner's next look, which rebuilds once more.
    mHeightPending = false;
    buildBaseGeometry();
    for (auto& entry : mRenderSets) {
        FeatureRenderSet& set = entry.second;
        set.pointGeometry.clear();
        set.arcGeometry.clear();
        set.lineGeometry.clear();
        set.outlineGeometry.clear();
        set.polygonGeometry.clear();
        set.extrudedGeometry.clear();
        set.skirtGeometry.clear();
        set.labels.clear();
        set.icons.clear();
    }
    for (Feature& f : mFeatures) {
        if (cancel && cancel->load())
            return;
        f.firstLabel = -1;
        if (!(f.flags & FeatureFlags::Root) || f.type == Discarded || f.styleIndex == 0xFFFF ||
            (f.flags & FeatureFlags::Hidden))
            continue;
        if (f.pickId == 0 && f.stringIDBufferIndex > 0 && mOwner)
            f.pickId = mOwner->idRegistry().acquire(mOwner->ownerSelectionIndex(), stringId(f));
        FeatureRenderSet& set = mRenderSets[f.styleIndex];
        mBuildRoot = &f;
        buildFeature(f, set, false);
        buildIcons(f, set);
        mBuildRoot = nullptr;
        buildLabels(f, set);
    }
    for (auto& entry : mRenderSets)
        entry.second.flags = (entry.second.flags & ~FeatureRenderSet::NeedsRebuild) | FeatureRenderSet::NeedsUpload;
}

// Label records of a feature: one per position of points and texts, one at
// the centre of every other kind; the text is the style's label-key value, or
// a text feature's own text. Each is anchored like an icon: at its position,
// facing north in the local ground plane (or along a point's normal).
void FeatureData::buildLabels(Feature& f, FeatureRenderSet& set)
{
    const Style* style = set.style.get();
    if (!style)
        return;
    std::string label;
    if (!style->labelKey.empty())
        getMetadataValue(f, style->labelKey, label);
    if (label.empty() && f.type == Text)
        label = text(f);
    if (label.empty())
        return;
    int32_t n = 1;
    const bool pointLike = f.type == Point || f.type == Text;
    const bool pairs = pointLike ? positionCount(f, n) : false;
    if (pointLike && (n <= 0 || f.firstPoint < 0))
        return;
    f.firstLabel = static_cast<int32_t>(set.labels.size());
    for (int32_t i = 0; i < n; ++i) {
        double point[3];
        const double* normal = nullptr;
        if (pointLike) {
            const size_t at = static_cast<size_t>(f.firstPoint + (pairs ? 2 * i : i));
            if (at >= mPoints.size())
                break;
            std::copy(mPoints[at].begin(), mPoints[at].end(), point);
            if (pairs && at + 1 < mPoints.size()) {
                const auto& q = mPoints[at + 1];
                if (q[0] != 0 || q[1] != 0 || q[2] != 0)
                    normal = q.data();
            }
        } else {
            std::copy(f.centre, f.centre + 3, point);
        }
        LabelRecord record;
        record.text = label;
        record.alignment = f.textAlignment;
        record.feature = f.index;
        record.rotation = f.rotation;
        record.pickId = buildPickId(f);
        record.selection = vertexState(f) & 3u;
        computeAnchorFrame(*style, point, normal, record.position, record.forward, record.up);
        set.labels.push_back(std::move(record));
    }
}

// Icons of a feature and its descendants: one per position of points and
// texts, one at the first position of lines and arcs drawn as points.
void FeatureData::buildIcons(Feature& f, FeatureRenderSet& set)
{
    const Style* style = set.style.get();
    f.firstIcon = -1;
    if (!style || style->iconUrl.empty() || f.type == Discarded)
        return;
    int32_t n = 0;
    const bool pairs = positionCount(f, n);
    const bool pointLike = f.type == Point || f.type == Text;
    const bool forced = (f.type == Line || f.type == Arc) && (style->flags & StyleFlags::ForcePoints);
    if (n > 0 && f.firstPoint >= 0 && (pointLike || forced)) {
        f.flags |= FeatureFlags::HasIcon;
        if (!pointLike)
            n = 1;
        const Feature& root = mBuildRoot ? *mBuildRoot : f;
        for (int32_t i = 0; i < n; ++i) {
            const size_t at = static_cast<size_t>(f.firstPoint + (pairs ? 2 * i : i));
            if (at >= mPoints.size())
                break;
            if (i == 0)
                f.firstIcon = static_cast<int32_t>(set.icons.size());
            FeatureIconRecord record;
            record.item.id = buildPickId(f);
            record.item.flags = vertexState(f);
            record.state = (root.flags & FeatureFlags::Selected)      ? style->iconSelectedState
                           : (root.flags & FeatureFlags::Highlighted) ? style->iconHighlightedState
                                                                      : 0;
            const double point[3] = {mPoints[at][0], mPoints[at][1], mPoints[at][2]};
            double position[3], forward[3], up[3];
            const double* normal = nullptr;
            if (pairs && at + 1 < mPoints.size()) {
                const auto& q = mPoints[at + 1];
                if (q[0] != 0 || q[1] != 0 || q[2] != 0)
                    normal = q.data();
            }
            computeAnchorFrame(*style, point, normal, position, forward, up);
            record.item.transform = (style->flags & StyleFlags::Billboard)
                                        ? featureBillboardFrame(position, f.rotation)
                                        : featureAnchorFrame(position, forward, up, f.rotation);
            set.icons.push_back(record);
        }
    }
    if (isCompositeType(f.type) && f.childlistIndex >= 0)
        for (int32_t c = 0; c < f.nChildren; ++c) {
            const size_t k = static_cast<size_t>(mChildLists[static_cast<size_t>(f.childlistIndex + c)]);
            if (k < mFeatures.size() && &mFeatures[k] != &f)
                buildIcons(mFeatures[k], set);
        }
}

void FeatureData::computeAnchorFrame(const Style& style, const double point[3], const double* normalOverride,
                                     double position[3], double forward[3], double up[3]) const
{
    placePoint(&style, point, position);
    // North: the same displacement northwards as the bare point has.
    double p[3] = {point[0], point[1], point[2]}, north[3] = {point[0], point[1] + 0.10000000149011612, point[2]};
    mapToComposite(p);
    mapToComposite(north);
    for (int a = 0; a < 3; ++a)
        north[a] = position[a] + (north[a] - p[a]);
    double len = 0;
    for (int a = 0; a < 3; ++a) {
        forward[a] = north[a] - position[a];
        len += forward[a] * forward[a];
    }
    len = std::sqrt(len);
    for (int a = 0; a < 3; ++a)
        forward[a] = len > 0 ? forward[a] / len : (a == 1 ? 1.0 : 0.0);
    up[0] = up[1] = 0;
    up[2] = 1;
    if (mOwner)
        mOwner->upVector(position, up);
    if (normalOverride) {
        const bool same = static_cast<float>(normalOverride[0]) == static_cast<float>(up[0]) &&
                          static_cast<float>(normalOverride[1]) == static_cast<float>(up[1]) &&
                          static_cast<float>(normalOverride[2]) == static_cast<float>(up[2]);
        if (!same) {
            std::copy(up, up + 3, forward);
            std::copy(normalOverride, normalOverride + 3, up);
        }
    }
}

void FeatureData::buildFeature(const Feature& f, FeatureRenderSet& set, bool insidePolygon)
{
    switch (f.type) {
    case Point:
        buildPoints(f, set);
        return;
    case Line: {
        int32_t n = 0;
        positionCount(f, n);
        const bool closed = (f.flags & FeatureFlags::Closed) != 0;
        buildLine(f, set.style.get(), f.firstPoint, n, closed,
                  insidePolygon && closed ? set.outlineGeometry : set.lineGeometry);
        return;
    }
    case Composite:
    case Polygon:
    case Collection: {
        if (f.childlistIndex < 0 || f.nChildren == 0)
            return;
        bool rings = true;
        for (int32_t c = 0; c < f.nChildren && rings; ++c) {
            const Feature& child = mFeatures[static_cast<size_t>(mChildLists[static_cast<size_t>(f.childlistIndex + c)])];
            rings = child.type == Line && (child.flags & FeatureFlags::Closed);
        }
        if (rings || f.type == Polygon)
            buildPolygon(f, set);
        for (int32_t c = 0; c < f.nChildren; ++c) {
            const Feature& child = mFeatures[static_cast<size_t>(mChildLists[static_cast<size_t>(f.childlistIndex + c)])];
            if (&child != &f && child.type != Discarded && !isCompositeType(child.type))
                buildFeature(child, set, rings || f.type == Polygon);
            else if (&child != &f && isCompositeType(child.type) && child.type != Discarded)
                buildFeature(child, set, false);
        }
        return;
    }
    case Arc:
        buildArcs(f, set);
        return;
    default:
        return;  // texts are drawn as labels
    }
}

// One quad per pair of positions (start, end) around the arc's circle; the
// arc shader cuts the arc out of it. The last odd position is dropped.
void FeatureData::buildArcs(const Feature& f, FeatureRenderSet& set)
{
    const Style* style = set.style.get();
    if (style && (style->flags & (StyleFlags::ForcePoints | StyleFlags::ForceLines | StyleFlags::ForcePolygons)))
        return;
    if (f.firstPoint < 0 || f.radius == 0)
        return;
    const uint8_t corners[4] = {0, 1, 4, 5};
    for (int32_t i = 0; i + 1 < f.nPoints; i += 2) {
        const size_t k = static_cast<size_t>(f.firstPoint + i);
        if (k + 1 >= mPoints.size())
            break;
        double a[3], b[3];
        placePoint(style, mPoints[k].data(), a);
        placePoint(style, mPoints[k + 1].data(), b);
        GeometryChunk<ArcVertex>& chunk = set.arcGeometry.room(4);
        const uint16_t base = static_cast<uint16_t>(chunk.vertices.size());
        for (uint8_t corner : corners) {
            ArcVertex v{};
            for (int c = 0; c < 3; ++c) {
                v.a[c] = static_cast<float>(a[c] - mOrigin[c]);
                v.b[c] = static_cast<float>(b[c] - mOrigin[c]);
                v.normal[c] = static_cast<float>(f.arcNormal[c]);
            }
            packId(buildPickId(f), v.id);
            v.attribs[0] = f.rampSegment;
            v.attribs[2] = corner;
            v.attribs[3] = 1;
            v.radius = f.radius;
            chunk.vertices.push_back(v);
            chunk.states.push_back(vertexState(f));
            chunk.owners.push_back(f.index);
        }
        for (uint16_t c : {0, 1, 3, 0, 3, 2})
            chunk.indices.push_back(static_cast<uint16_t>(base + c));
    }
}

void FeatureData::buildPoints(const Feature& f, FeatureRenderSet& set)
{
    int32_t n = 0;
    const bool pairs = positionCount(f, n);
    const uint8_t corners[4] = {0, 1, 4, 5};
    for (int32_t i = 0; i < n; ++i) {
        const auto& p = mPoints[static_cast<size_t>(f.firstPoint + (pairs ? 2 * i : i))];
        double c[3];
        placePoint(set.style.get(), p.data(), c);
        GeometryChunk<PointVertex>& chunk = set.pointGeometry.room(4);
        const uint16_t base = static_cast<uint16_t>(chunk.vertices.size());
        for (uint8_t corner : corners) {
            PointVertex v{};
            for (int a = 0; a < 3; ++a)
                v.position[a] = static_cast<float>(c[a] - mOrigin[a]);
            v.normal[2] = 1;
            packId(buildPickId(f), v.id);
            v.attribs[2] = corner;
            chunk.vertices.push_back(v);
            chunk.states.push_back(vertexState(f));
        }
        for (uint16_t k : {0, 1, 3, 0, 3, 2})
            chunk.indices.push_back(static_cast<uint16_t>(base + k));
    }
}

void FeatureData::buildLine(const Feature& f, const Style* style, int32_t first, int32_t count, bool closed,
                            GeometryList<LineVertex>& out)
{
    // Positions in composite coordinates relative to the origin, repeated
    // neighbours dropped (a zero-length segment has no direction).
    std::vector<std::array<float, 3>> p;
    // Per kept position: no segment starts there (the node flag of the last
    // of its repeats, which is where the next segment starts).
    std::vector<bool> noSegment;
    p.reserve(static_cast<size_t>(count) + 1);
    const int32_t step = (f.flags & FeatureFlags::NormalPairs) ? 2 : 1;
    std::vector<std::array<double, 3>> run;
    std::vector<bool> marks;
    for (int32_t i = 0; i < count; ++i) {
        const size_t k = static_cast<size_t>(first + i * step);
        run.push_back(mPoints[k]);
        marks.push_back(k < mNodeFlags.size() && (mNodeFlags[k] & kNodeNoSegment));
    }
    if (flatGeographic())
        Geometry::cutLineAtAntimeridian(run, marks, closed);
    subdivideRun(style, run, marks, closed);
    std::vector<std::array<double, 3>> placed;
    placeRun(style, run, placed);
    for (size_t i = 0; i < run.size(); ++i) {
        const double* c = placed[i].data();
        const std::array<float, 3> local = {static_cast<float>(c[0] - mOrigin[0]), static_cast<float>(c[1] - mOrigin[1]),
                                            static_cast<float>(c[2] - mOrigin[2])};
        const bool mark = marks[i];
        if (p.empty() || p.back() != local) {
            p.push_back(local);
            noSegment.push_back(mark);
        } else {
            noSegment.back() = mark;
        }
    }
    if (closed && p.size() > 2 && p.front() != p.back()) {
        p.push_back(p.front());
        noSegment.push_back(false);
    }
    if (p.size() < 2)
        return;
    const size_t n = p.size();
    const uint32_t state = vertexState(f);
    float accumulated = 0;
    for (size_t i = 0; i + 1 < n; ++i) {
        const float length = std::sqrt((p[i + 1][0] - p[i][0]) * (p[i + 1][0] - p[i][0]) +
                                       (p[i + 1][1] - p[i][1]) * (p[i + 1][1] - p[i][1]) +
                                       (p[i + 1][2] - p[i][2]) * (p[i + 1][2] - p[i][2]));
        if (noSegment[i]) {
            accumulated += length;
            continue;
        }
        GeometryChunk<LineVertex>& chunk = out.room(4);
        const uint16_t base = static_cast<uint16_t>(chunk.vertices.size());
        // Start of the segment: joint with the previous one, or a cap.
        const bool start = i == 0 || noSegment[i - 1], end = i + 2 == n || noSegment[i + 1];
        auto vertex = [&](const std::array<float, 3>& pre, const std::array<float, 3>& a, const std::array<float, 3>& b,
                          uint8_t corner, float acc) {
            LineVertex v{};
            std::copy(pre.begin(), pre.end(), v.previous);
            std::copy(a.begin(), a.end(), v.a);
            std::copy(b.begin(), b.end(), v.b);
            packId(buildPickId(f), v.id);
            v.accumulatedLength = acc;
            v.attribs[2] = corner;
            v.normal[0] = 128;
            v.normal[1] = 128;
            v.normal[2] = 255;
            chunk.vertices.push_back(v);
            chunk.states.push_back(state);
        };
        const std::array<float, 3>& pre = start ? p[i] : p[i - 1];
        vertex(pre, p[i], p[i + 1], start ? 0 : 2, accumulated);
        vertex(pre, p[i], p[i + 1], start ? 1 : 3, accumulated);
        accumulated += length;
        const std::array<float, 3>& next = end ? p[i + 1] : p[i + 2];
        vertex(p[i], p[i + 1], next, static_cast<uint8_t>((end ? 4 : 2) | 16), accumulated);
        vertex(p[i], p[i + 1], next, static_cast<uint8_t>((end ? 5 : 3) | 16), accumulated);
        for (uint16_t k : {0, 1, 3, 0, 3, 2})
            chunk.indices.push_back(static_cast<uint16_t>(base + k));
    }
}

namespace {

// The normal of the first non-degenerate corner of the contours, turned to
// the side of the fallback (up); the fallback when there is none.
void featurePolygonNormal(const std::vector<std::vector<Render::PolygonTessellator::Vertex>>& contours,
                          const double fallback[3], double normal[3])
{
    // Newell's normal of the first ring with an area: robust against
    // collinear first corners and concave rings.
    for (const auto& contour : contours) {
        double n[3] = {0, 0, 0};
        for (size_t i = 0; i < contour.size(); ++i) {
            const double* a = contour[i].position;
            const double* b = contour[(i + 1) % contour.size()].position;
            n[0] += (a[1] - b[1]) * (a[2] + b[2]);
            n[1] += (a[2] - b[2]) * (a[0] + b[0]);
            n[2] += (a[0] - b[0]) * (a[1] + b[1]);
        }
        const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (l > 0) {
            const double s = (n[0] * fallback[0] + n[1] * fallback[1] + n[2] * fallback[2]) < 0 ? -1 : 1;
            for (int k = 0; k < 3; ++k)
                normal[k] = s * n[k] / l;
            return;
        }
    }
    std::copy(fallback, fallback + 3, normal);
}

} // namespace

bool FeatureData::polygonContours(const Feature& f,
                                  std::vector<std::vector<Render::PolygonTessellator::Vertex>>& contours,
                                  double normal[3], const Style* style) const
{
    contours.clear();
    std::vector<const Feature*> rings;
    if (f.type == Line && !(f.flags & FeatureFlags::Polyline))
        rings.push_back(&f);
    for (int32_t c = 0; c < f.nChildren; ++c)
        if (const Feature* ring = child(f, c))
            if (ring->type == Line)
                rings.push_back(ring);
    std::vector<bool> holes;
    const bool flat = flatGeographic();
    std::vector<std::vector<std::array<double, 3>>> pieces;
    std::vector<std::vector<bool>> pieceMarks;
    for (const Feature* ring : rings) {
        if (ring->nPoints < 3 || ring->firstPoint < 0)
            continue;
        int32_t n = 0;
        const bool pairs = positionCount(*ring, n);
        std::vector<std::array<double, 3>> whole;
        std::vector<bool> wholeMarks;
        for (int32_t i = 0; i < n; ++i) {
            const size_t k = static_cast<size_t>(ring->firstPoint + (pairs ? 2 * i : i));
            if (k >= mPoints.size())
                return false;
            whole.push_back(mPoints[k]);
            wholeMarks.push_back(k < mNodeFlags.size() && (mNodeFlags[k] & kNodeNoSegment));
        }
        // A ring across the antimeridian of a flat map: its pieces on either side.
        if (!flat || !Geometry::cutRingAtAntimeridian(whole, wholeMarks, pieces, pieceMarks)) {
            pieces.assign(1, std::move(whole));
            pieceMarks.assign(1, std::move(wholeMarks));
        }
        for (size_t piece = 0; piece < pieces.size(); ++piece) {
            std::vector<std::array<double, 3>>& run = pieces[piece];
            std::vector<bool>& marks = pieceMarks[piece];
            std::vector<Render::PolygonTessellator::Vertex> contour;
            subdivideRun(style, run, marks, true);
            std::vector<std::array<double, 3>> placed;
            if (style)
                placeRun(style, run, placed);
            for (size_t i = 0; i < run.size(); ++i) {
                double p[3];
                if (style)
                    std::copy(placed[i].begin(), placed[i].end(), p);
                else
                    placePoint(style, run[i].data(), p);
                // The GLU tessellator is not safe with values it cannot order.
                for (double v : p)
                    if (!std::isfinite(v) || std::fabs(v) > 1e15)
                        return false;
                // Positions end as floats relative to the origin: tessellate
                // those values (tiny and denormal ones become 0, which GLU
                // orders safely) and refuse what does not fit a float.
                Render::PolygonTessellator::Vertex v;
                for (int a = 0; a < 3; ++a) {
                    const float local = static_cast<float>(p[a] - mOrigin[a]);
                    if (!std::isfinite(local))
                        return false;
                    v.position[a] = std::fabs(local) < 1e-30f ? 0.0 : static_cast<double>(local);
                }
                v.index = static_cast<int32_t>(contour.size());
                if (marks[i])
                    v.flags |= kNodeNoSegment;
                contour.push_back(v);
            }
            // The closing position repeats the first: GLU needs it once.
            if (contour.size() > 3) {
                const auto& a = contour.front().position;
                const auto& b = contour.back().position;
                if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2])
                    contour.pop_back();
            }
            contours.push_back(std::move(contour));
            holes.push_back((ring->flags & FeatureFlags::Hole) != 0);
        }
    }
    if (contours.empty())
        return false;
    double up[3] = {0, 0, 1};
    if (mOwner)
        mOwner->upVector(mOrigin, up);
    featurePolygonNormal(contours, up, normal);
    // Outer rings counter-clockwise about the normal, holes clockwise; the
    // no-segment marks stay with their edges.
    std::vector<BuildPart> parts;
    std::vector<BuildVertex> vertices;
    for (size_t i = 0; i < contours.size(); ++i) {
        parts.push_back({static_cast<int32_t>(vertices.size()), static_cast<int32_t>(contours[i].size()),
                         static_cast<uint8_t>(Geometry::PartClosed | (holes[i] ? Geometry::PartHole : 0))});
        for (const Render::PolygonTessellator::Vertex& c : contours[i]) {
            BuildVertex v;
            std::copy(c.position, c.position + 3, v.position);
            v.flags = static_cast<uint8_t>(Geometry::VertexCollected |
                                           ((c.flags & kNodeNoSegment) ? Geometry::VertexNoSegment : 0));
            vertices.push_back(v);
        }
    }
    Geometry::orientRings(parts, vertices, 0, static_cast<int32_t>(parts.size()), normal);
    for (size_t i = 0; i < contours.size(); ++i)
        for (size_t k = 0; k < contours[i].size(); ++k) {
            const BuildVertex& v = vertices[static_cast<size_t>(parts[i].first) + k];
            Render::PolygonTessellator::Vertex& c = contours[i][k];
            std::copy(v.position, v.position + 3, c.position);
            c.flags = static_cast<uint8_t>((c.flags & ~kNodeNoSegment) |
                                           ((v.flags & Geometry::VertexNoSegment) ? kNodeNoSegment : 0));
            c.index = static_cast<int32_t>(k);
        }
    return true;
}

namespace {

PolygonVertex featurePolygonVertex(const double p[3], uint32_t pickId, const Feature& f)
{
    PolygonVertex v{};
    for (int a = 0; a < 3; ++a)
        v.origin[a] = static_cast<float>(p[a]);
    v.normal[0] = 128;
    v.normal[1] = 128;
    v.normal[2] = 255;
    packId(pickId, v.id);
    v.attribs[0] = f.rampSegment;
    v.attribs[1] = static_cast<uint8_t>(std::max(0.0f, std::min(1.0f, f.rampFraction)) * 255.0f);
    return v;
}

} // namespace

// Triangulates the rings of a polygon feature: flat fills, or with an
// extrusion height a roof at that height over walls under every ring edge.
void FeatureData::buildPolygon(const Feature& f, FeatureRenderSet& set)
{
    std::vector<std::vector<Render::PolygonTessellator::Vertex>> contours;
    double normal[3];
    const Style* style = set.style.get();
    if (!polygonContours(f, contours, normal, style))
        return;
    Render::PolygonTessellator tessellator;
    tessellator.windingRule = style ? style->windingRule : 1;
    const Feature& top = mBuildRoot ? *mBuildRoot : f;
    const bool extruded = top.extrudeHeight * (style ? style->extrudeScale : 1.0f) != 0;
    if (style && (style->flags & StyleFlags::Subdivide) && mSourceKind == ServerTile && !extruded &&
        !mBaseParts.empty() && mOwner && mOwner->hasTerrain()) {
        // Draped over the base grid: the filled region (its boundary under
        // the style's rule) is cut along the grid's triangles, so that the
        // fill follows the terrain inside each one; only what both a grid
        // triangle and the region cover is kept. Without a terrain there is
        // nothing to follow (and rings are not cut either): filled as usual.
        Render::PolygonTessellator boundary;
        boundary.windingRule = tessellator.windingRule;
        boundary.boundaryOnly = true;
        boundary.tessellate(normal, contours);
        if (boundary.error)
            return;
        std::vector<std::vector<Render::PolygonTessellator::Vertex>> draped;
        for (size_t k = 0; k < boundary.primitiveStarts.size(); ++k) {
            const size_t from = static_cast<size_t>(boundary.primitiveStarts[k]);
            const size_t to = k + 1 < boundary.primitiveStarts.size()
                                  ? static_cast<size_t>(boundary.primitiveStarts[k + 1])
                                  : boundary.output.size();
            if (from < to && to <= boundary.output.size())
                draped.emplace_back(boundary.output.begin() + static_cast<std::ptrdiff_t>(from),
                                    boundary.output.begin() + static_cast<std::ptrdiff_t>(to));
        }
        // The grid at the height of the feature's positions above the terrain.
        const double lift = static_cast<double>(style->heightOffset);
        for (const BuildPart& part : mBaseParts) {
            std::vector<Render::PolygonTessellator::Vertex> cell;
            for (int32_t j = 0; j < part.count; ++j) {
                const BuildVertex& b = mBaseVertices[static_cast<size_t>(part.first + j)];
                Render::PolygonTessellator::Vertex v;
                for (int a = 0; a < 3; ++a)
                    v.position[a] = b.position[a] + b.normal[a] * lift;
                v.index = j;
                cell.push_back(v);
            }
            draped.push_back(std::move(cell));
        }
        tessellator.windingRule = Render::PolygonTessellator::AbsGeqTwo;
        tessellator.tessellate(normal, draped);
    } else {
        tessellator.tessellate(normal, contours);
    }
    if (tessellator.error)
        return;
    const size_t triangles = tessellator.output.size() / 3;
    std::vector<float> corners;
    corners.reserve(triangles * 9);
    for (const auto& v : tessellator.output)
        for (int a = 0; a < 3; ++a)
            corners.push_back(static_cast<float>(v.position[a]));
    // Styles bind to the top-level feature: its height (and centre) hold for
    // the polygons nested in it.
    const Feature& root = mBuildRoot ? *mBuildRoot : f;
    const float height = root.extrudeHeight * (style ? style->extrudeScale : 1.0f);
    if (height != 0 && std::isfinite(height)) {
        // On terrain the roof lies flat at the ground under the feature's
        // centre plus the offset and the height, whatever the ground under
        // each corner.
        double ground[3];
        bool flatRoof = false;
        if (style && (style->flags & StyleFlags::SnapToGround) && !(style->flags & StyleFlags::SnapToSea) && mOwner &&
            mOwner->hasTerrain()) {
            std::vector<double> record = {root.centre[0], root.centre[1], 0, 0, 0, 0, 0, 0, 0};
            flatRoof = drapeRecords(record, 0, false);
            std::copy(record.begin(), record.begin() + 3, ground);
        }
        buildExtrusion(f, set, corners, contours, height, flatRoof ? ground : nullptr,
                       style ? static_cast<double>(style->heightOffset) : 0.0);
        return;
    }
    if (style && (style->flags & StyleFlags::FlatPolygonSkirts) && triangles > 0)
        buildSkirts(f, set, contours);
    const uint32_t state = vertexState(f);
    for (size_t t = 0; t < triangles; ++t) {
        GeometryChunk<PolygonVertex>& chunk = set.polygonGeometry.room(3);
        for (size_t k = 0; k < 3; ++k) {
            const double p[3] = {corners[(t * 3 + k) * 3], corners[(t * 3 + k) * 3 + 1], corners[(t * 3 + k) * 3 + 2]};
            chunk.indices.push_back(static_cast<uint16_t>(chunk.vertices.size()));
            chunk.vertices.push_back(featurePolygonVertex(p, buildPickId(f), f));
            chunk.states.push_back(state);
            chunk.owners.push_back(f.index);
        }
    }
}

namespace {

// The contours as closed build parts (positions relative to the origin), with
// their no-segment marks.
void featureContourParts(const std::vector<std::vector<Render::PolygonTessellator::Vertex>>& contours,
                         const double up[3], std::vector<BuildPart>& parts, std::vector<BuildVertex>& vertices)
{
    for (const auto& contour : contours) {
        parts.push_back({static_cast<int32_t>(vertices.size()), static_cast<int32_t>(contour.size()),
                         Geometry::PartClosed});
        for (const auto& c : contour) {
            BuildVertex v;
            std::copy(c.position, c.position + 3, v.position);
            std::copy(up, up + 3, v.normal);
            v.flags = static_cast<uint8_t>(Geometry::VertexCollected |
                                           ((c.flags & FeatureData::kNodeNoSegment) ? Geometry::VertexNoSegment : 0));
            vertices.push_back(v);
        }
    }
}

} // namespace

void FeatureData::buildSkirts(const Feature& f, FeatureRenderSet& set,
                              const std::vector<std::vector<Render::PolygonTessellator::Vertex>>& contours)
{
    // Loaded and dynamic data hang 100 units; a server tile the size of its
    // cells at its level.
    const double depth = mSourceKind == ServerTile ? std::sqrt(40075016.68557849 / std::ldexp(1.0, mTile.lod)) : 100.0;
    double up[3] = {0, 0, 1};
    if (mOwner)
        mOwner->upVector(mOrigin, up);
    std::vector<BuildPart> parts;
    std::vector<BuildVertex> vertices;
    featureContourParts(contours, up, parts, vertices);
    Geometry::Positions quads;
    Geometry::buildSkirts(parts, vertices, 0, static_cast<int32_t>(parts.size()), -depth, quads);
    const uint32_t state = vertexState(f);
    // Six positions per skirt: two triangles.
    for (size_t q = 0; q + 5 < quads.size(); q += 6) {
        GeometryChunk<PolygonVertex>& chunk = set.skirtGeometry.room(6);
        for (size_t k = 0; k < 6; ++k) {
            chunk.indices.push_back(static_cast<uint16_t>(chunk.vertices.size()));
            PolygonVertex v = featurePolygonVertex(quads[q + k].data(), buildPickId(f), f);
            // Unshaded: skirts carry no face normal.
            v.normal[0] = v.normal[1] = v.normal[2] = 128;
            chunk.vertices.push_back(v);
            chunk.states.push_back(state);
            chunk.owners.push_back(f.index);
        }
    }
}

void FeatureData::buildExtrusion(const Feature& f, FeatureRenderSet& set, const std::vector<float>& corners,
                                 const std::vector<std::vector<Render::PolygonTessellator::Vertex>>& contours,
                                 float height, const double* ground, double offset)
{
    double up[3] = {0, 0, 1};
    if (mOwner)
        mOwner->upVector(mOrigin, up);
    // The top of a position relative to the origin: raised by the height, or
    // with a ground point to the ground's height plus offset and height.
    auto top = [&](const double* p, double out[3]) {
        double rise = height;
        if (ground) {
            double below = 0;  // how far the position lies below the ground point plus offset
            for (int a = 0; a < 3; ++a)
                below += (ground[a] - (p[a] + mOrigin[a])) * up[a];
            rise = below + offset + height;
        }
        for (int a = 0; a < 3; ++a)
            out[a] = p[a] + up[a] * rise;
    };
    const uint32_t state = vertexState(f);
    // Each triangle carries its face normal (fourth byte 255: shaded).
    auto emit = [&](const double* const p[3], bool roof) {
        GeometryChunk<PolygonVertex>& chunk = set.extrudedGeometry.room(3);
        const double u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const double w[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (!(l > 0))
            return;
        if (roof && n[0] * up[0] + n[1] * up[1] + n[2] * up[2] < 0)
            for (double& c : n)
                c = -c;
        for (int k = 0; k < 3; ++k) {
            chunk.indices.push_back(static_cast<uint16_t>(chunk.vertices.size()));
            PolygonVertex v = featurePolygonVertex(p[k], buildPickId(f), f);
            for (int a = 0; a < 3; ++a)
                v.normal[a] = static_cast<uint8_t>(std::lround(n[a] / l * 127.0 + 128.0));
            v.normal[3] = 255;
            chunk.vertices.push_back(v);
            chunk.states.push_back(state);
            chunk.owners.push_back(f.index);
        }
    };
    // Roof: the fill raised by the height.
    for (size_t t = 0; t + 8 < corners.size(); t += 9) {
        double p[3][3];
        for (int k = 0; k < 3; ++k) {
            const double c[3] = {corners[t + 3 * k], corners[t + 3 * k + 1], corners[t + 3 * k + 2]};
            top(c, p[k]);
        }
        const double* tri[3] = {p[0], p[1], p[2]};
        emit(tri, true);
    }
    // Walls: the contours and their copies at the top, two triangles under
    // every ring edge (the last one closing the ring) that has a segment.
    std::vector<BuildPart> parts;
    std::vector<BuildVertex> vertices;
    featureContourParts(contours, up, parts, vertices);
    const int32_t firstGround = 0, groundCount = static_cast<int32_t>(parts.size());
    int32_t firstTop = firstGround, topCount = groundCount;
    Geometry::copyRings(parts, vertices, firstTop, topCount);
    for (int32_t p = firstTop; p < firstTop + topCount; ++p) {
        const BuildPart& part = parts[static_cast<size_t>(p)];
        for (int32_t j = 0; j < part.count; ++j) {
            BuildVertex& v = vertices[static_cast<size_t>(part.first + j)];
            const double ground[3] = {v.position[0], v.position[1], v.position[2]};
            top(ground, v.position);
        }
    }
    Geometry::Positions walls, wallNormals;
    Geometry::buildWalls(parts, vertices, firstGround, groundCount, firstTop, topCount, walls, wallNormals);
    for (size_t t = 0; t + 2 < walls.size(); t += 3) {
        const double* tri[3] = {walls[t].data(), walls[t + 1].data(), walls[t + 2].data()};
        emit(tri, false);
    }
}

// ----------------------------------------------------------------- upload ---

namespace {

template <class Vertex>
void uploadChunks(Tarv::RenderCore::IDevice& device, GeometryList<Vertex>& list,
                  std::vector<Render::FeatureBufferSet>& out)
{
    for (GeometryChunk<Vertex>& chunk : list.chunks) {
        if (chunk.vertices.empty() || chunk.indices.empty())
            continue;
        Render::FeatureBufferSet s;
        s.vertexBuffer = static_cast<int32_t>(device.createVertexBuffer(
            static_cast<uint32_t>(chunk.vertices.size() * sizeof(Vertex)), chunk.vertices.data(), false));
        s.flagsBuffer = static_cast<int32_t>(
            device.createVertexBuffer(static_cast<uint32_t>(chunk.states.size() * 4), chunk.states.data(), true));
        s.indexBuffer = static_cast<int32_t>(device.createIndexBuffer(
            static_cast<uint32_t>(chunk.indices.size() * 2), chunk.indices.data(), false));
        s.vertexCount = static_cast<int32_t>(chunk.vertices.size());
        s.indexCount = static_cast<int32_t>(chunk.indices.size());
        s.indexType = 1;
        out.push_back(s);
    }
    list.clear();
}

void destroySets(Tarv::RenderCore::IDevice* device, std::vector<Render::FeatureBufferSet>& sets)
{
    if (device)
        for (const Render::FeatureBufferSet& s : sets) {
            if (s.vertexBuffer > 0)
                device->destroyBuffer(static_cast<uint32_t>(s.vertexBuffer));
            if (s.flagsBuffer > 0)
                device->destroyBuffer(static_cast<uint32_t>(s.flagsBuffer));
            if (s.indexBuffer > 0)
                device->destroyBuffer(static_cast<uint32_t>(s.indexBuffer));
        }
    sets.clear();
}

void markReady(Tarv::IRender::Renderable& r, bool ready, const double origin[3], double* target)
{
    if (ready)
        r.stateFlags |= Tarv::IRender::Renderable::kReady;
    else
        r.stateFlags &= ~Tarv::IRender::Renderable::kReady;
    std::copy(origin, origin + 3, target);
}

} // namespace

void FeatureData::upload()
{
    bool rebuild = false;
    for (auto& entry : mRenderSets)
        rebuild = rebuild || (entry.second.flags & FeatureRenderSet::NeedsRebuild);
    if (rebuild && !mPoints.empty())
        rebuildGeometry(nullptr);
    else if (mBaseNeedsRebuild)
        buildBaseGeometry();
    if (mBaseNeedsUpload)
        uploadBaseGeometry();
    for (auto& entry : mRenderSets)
        if (entry.second.flags & FeatureRenderSet::NeedsUpload)
            uploadRenderSet(entry.second);
}

// The outline mesh (vertex format 2: colour, then position) and the skirts
// of the base geometry, in the owner's base colour; nothing while its alpha
// is 0 (skirts of alpha 0 would still hide what lies behind them).
void FeatureData::uploadBaseGeometry()
{
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device)
        return;
    releaseBaseBuffers(device);
    float colour[4] = {0, 0, 0, 0};
    if (mOwner)
        mOwner->terrainBaseColor(colour);
    uint8_t bytes[4];
    for (int k = 0; k < 4; ++k)
        bytes[k] = static_cast<uint8_t>(std::min(std::max(colour[k], 0.0f), 1.0f) * 255.0f);
    // Neither the mesh nor the skirts name a feature: they stay out of the selection passes.
    const uint32_t reasons = Tarv::IRender::Renderable::kDefaultReasons & ~(0x20u | 0x40u);
    if (colour[3] > 0 && !mOutlinePositions.empty() && !mOutlineIndices.empty()) {
        std::vector<uint8_t> vertices(mOutlinePositions.size() * 16);
        for (size_t i = 0; i < mOutlinePositions.size(); ++i) {
            uint8_t* v = vertices.data() + i * 16;
            std::memcpy(v, bytes, 4);
            const float p[3] = {static_cast<float>(mOutlinePositions[i][0]), static_cast<float>(mOutlinePositions[i][1]),
                                static_cast<float>(mOutlinePositions[i][2])};
            std::memcpy(v + 4, p, 12);
        }
        Render::MeshBatch batch;
        batch.vertexBuffers[0] =
            device->createVertexBuffer(static_cast<uint32_t>(vertices.size()), vertices.data(), false);
        batch.streamStrides[0] = 16;
        batch.indexBuffer = device->createIndexBuffer(static_cast<uint32_t>(mOutlineIndices.size() * 4),
                                                      mOutlineIndices.data(), false);
        batch.indexType = 2;
        batch.count = static_cast<uint32_t>(mOutlineIndices.size());
        batch.vertexEnd = static_cast<uint32_t>(mOutlinePositions.size());
        batch.material.cullMode = 2;
        batch.material.blendMode = colour[3] < 1 ? 1 : 0;
        mOutlineMesh.renderableType = 2;
        mOutlineMesh.renderReasonMask = reasons;
        mOutlineMesh.modelMatrix = Render::Mat44<double>();
        for (int a = 0; a < 3; ++a)
            mOutlineMesh.modelMatrix.m[12 + a] = mOrigin[a];
        mOutlineMesh.batches.push_back(batch);
        mOutlineMesh.stateFlags |= Tarv::IRender::Renderable::kReady;
    }
    Geometry::Positions().swap(mOutlinePositions);
    std::vector<uint32_t>().swap(mOutlineIndices);
    if (colour[3] > 0 && !mBaseSkirtVertices.empty()) {
        for (BaseSkirtVertex& v : mBaseSkirtVertices)
            std::memcpy(v.color, bytes, 4);
        mBaseSkirts.vertexBuffer = device->createVertexBuffer(
            static_cast<uint32_t>(mBaseSkirtVertices.size() * sizeof(BaseSkirtVertex)), mBaseSkirtVertices.data(), false);
        mBaseSkirts.vertexCount = static_cast<int32_t>(mBaseSkirtVertices.size());
        std::copy(mOrigin, mOrigin + 3, mBaseSkirts.origin);
        mBaseSkirts.renderReasonMask = reasons;
        mBaseSkirts.stateFlags |= Tarv::IRender::Renderable::kReady;
    }
    std::vector<BaseSkirtVertex>().swap(mBaseSkirtVertices);
    mBaseNeedsUpload = false;
}

void FeatureData::releaseBaseBuffers(Tarv::RenderCore::IDevice* device)
{
    mOutlineMesh.releaseBuffers(false);
    mOutlineMesh.stateFlags &= ~Tarv::IRender::Renderable::kReady;
    if (device && mBaseSkirts.vertexBuffer)
        device->destroyBuffer(mBaseSkirts.vertexBuffer);
    mBaseSkirts.vertexBuffer = 0;
    mBaseSkirts.vertexCount = 0;
    mBaseSkirts.stateFlags &= ~Tarv::IRender::Renderable::kReady;
}

// Points, lines and outlines of one render set share their buffers between
// the inner and outer renderables; the first of each pair owns them.
void FeatureData::uploadRenderSet(FeatureRenderSet& set)
{
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device)
        return;
    destroySets(device, set.points[0].bufferSets);
    destroySets(device, set.polylines[0].bufferSets);
    destroySets(device, set.polylines[2].bufferSets);
    destroySets(device, set.polygons[1].bufferSets);
    destroySets(device, set.polygons[0].bufferSets);
    destroySets(device, set.polygons[2].bufferSets);
    destroySets(device, set.arcs[0].bufferSets);
    uploadChunks(*device, set.pointGeometry, set.points[0].bufferSets);
    uploadChunks(*device, set.skirtGeometry, set.polygons[2].bufferSets);
    uploadChunks(*device, set.arcGeometry, set.arcs[0].bufferSets);
    set.arcs[1].bufferSets = set.arcs[0].bufferSets;
    uploadChunks(*device, set.extrudedGeometry, set.polygons[0].bufferSets);
    uploadChunks(*device, set.lineGeometry, set.polylines[0].bufferSets);
    uploadChunks(*device, set.outlineGeometry, set.polylines[2].bufferSets);
    uploadChunks(*device, set.polygonGeometry, set.polygons[1].bufferSets);
    set.points[1].bufferSets = set.points[0].bufferSets;
    set.polylines[1].bufferSets = set.polylines[0].bufferSets;
    markReady(set.points[0], !set.points[0].bufferSets.empty(), mOrigin, set.points[0].origin);
    markReady(set.points[1], !set.points[1].bufferSets.empty(), mOrigin, set.points[1].origin);
    for (auto& arc : set.arcs)
        markReady(arc, !arc.bufferSets.empty(), mOrigin, arc.origin);
    for (auto& line : set.polylines)
        markReady(line, !line.bufferSets.empty(), mOrigin, line.origin);
    markReady(set.polygons[1], !set.polygons[1].bufferSets.empty(), mOrigin, set.polygons[1].origin);
    markReady(set.polygons[0], !set.polygons[0].bufferSets.empty(), mOrigin, set.polygons[0].origin);
    markReady(set.polygons[2], !set.polygons[2].bufferSets.empty(), mOrigin, set.polygons[2].origin);
    refreshStates(set);
    set.flags &= ~FeatureRenderSet::NeedsUpload;
}

// The polygon renderables carry their colours; the line and point
// renderables take theirs from the style states in front of them.
void FeatureData::refreshStates(FeatureRenderSet& set)
{
    const Style* style = set.style.get();
    if (!style)
        return;
    for (int k = 0; k < 3; ++k) {
        Render::RenderablePolygons& p = set.polygons[k];
        for (int i = 0; i < 7; ++i)
            std::copy(style->variableInner[i], style->variableInner[i] + 4, p.colors[i]);
        if (style->variableColorKey.empty()) {
            const float c[4] = {style->polyInnerColor.r, style->polyInnerColor.g, style->polyInnerColor.b,
                                style->polyInnerColor.a};
            std::copy(c, c + 4, p.colors[0]);
            std::copy(c, c + 4, p.colors[1]);
        }
        // Walls, roofs and skirts always write depth; flat fills as the style says.
        p.depthWrite = k != 1 || (style->flags & StyleFlags::DepthWrite) ? 1 : 0;
    }
}

void FeatureData::releaseGpuResources()
{
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    releaseBaseBuffers(device);
    mBaseNeedsUpload = true;
    for (auto& entry : mRenderSets) {
        FeatureRenderSet& set = entry.second;
        destroySets(device, set.points[0].bufferSets);
        destroySets(device, set.polylines[0].bufferSets);
        destroySets(device, set.polylines[2].bufferSets);
        destroySets(device, set.polygons[1].bufferSets);
        destroySets(device, set.polygons[0].bufferSets);
        destroySets(device, set.polygons[2].bufferSets);
        destroySets(device, set.arcs[0].bufferSets);
        set.arcs[1].bufferSets.clear();
        for (auto& arc : set.arcs)
            arc.stateFlags &= ~Tarv::IRender::Renderable::kReady;
        set.points[1].bufferSets.clear();
        set.polylines[1].bufferSets.clear();
        for (auto* r : {&set.points[0], &set.points[1], &set.polylines[0], &set.polylines[1], &set.polylines[2]})
            r->stateFlags &= ~Tarv::IRender::Renderable::kReady;
        set.polygons[1].stateFlags &= ~Tarv::IRender::Renderable::kReady;
        set.polygons[0].stateFlags &= ~Tarv::IRender::Renderable::kReady;
        set.polygons[2].stateFlags &= ~Tarv::IRender::Renderable::kReady;
        for (LabelRecord& label : set.labels) {
            label.legacyText.reset();
            label.slugText.reset();
            label.atlasText.reset();
            label.failed = false;
        }
        set.iconGroup.bind(nullptr, {});
        set.flags |= FeatureRenderSet::NeedsUpload;
    }
}

void FeatureData::releaseGeometry()
{
    std::vector<BuildPart>().swap(mBaseParts);
    std::vector<BuildVertex>().swap(mBaseVertices);
    Geometry::Positions().swap(mOutlinePositions);
    std::vector<uint32_t>().swap(mOutlineIndices);
    std::vector<BaseSkirtVertex>().swap(mBaseSkirtVertices);
    mPoints.clear();
    mPoints.shrink_to_fit();
    mNodeFlags.clear();
    mNodeFlags.shrink_to_fit();
    for (auto& entry : mRenderSets) {
        entry.second.pointGeometry.clear();
        entry.second.arcGeometry.clear();
        entry.second.lineGeometry.clear();
        entry.second.outlineGeometry.clear();
        entry.second.polygonGeometry.clear();
        entry.second.extrudedGeometry.clear();
        entry.second.skirtGeometry.clear();
    }
}

} // namespace Features
