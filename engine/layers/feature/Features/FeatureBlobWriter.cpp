#include "Features/FeatureBlobWriter.h"

#include <cctype>
#include <cstring>

#include "Features/FeatureTypes.h"

namespace Tarv {

namespace {

// Little-endian bytes appended to a string: the blob is written on any host alike.
class BlobBytes {
public:
    explicit BlobBytes(std::string& out) : out_(out) {}
    template <class T>
    void put(T value)
    {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        out_.append(reinterpret_cast<const char*>(bytes), sizeof(T));
    }
    void raw(const void* data, size_t n)
    {
        if (n)
            out_.append(static_cast<const char*>(data), n);
    }

private:
    std::string& out_;
};

bool isContainer(uint8_t type)
{
    return Features::isCompositeType(type);
}

} // namespace

FeatureBlobWriter::Record& FeatureBlobWriter::beginFeature()
{
    Record record;
    record.index = static_cast<int32_t>(features_.size());
    record.layer = currentLayer_;
    if (!open_.empty()) {
        Record& parent = features_[open_.back()];
        if (!isContainer(parent.type))
            throw CannotCreateHierarchyWithNonContainerFeature();
        parent.children.push_back(record.index);
    } else {
        record.flags |= Features::FeatureFlags::Root;
    }
    if (holeMarking_)
        record.flags |= Features::FeatureFlags::Hole;
    features_.push_back(std::move(record));
    open_.push_back(features_.size() - 1);
    return features_.back();
}

FeatureBlobWriter::Record& FeatureBlobWriter::current()
{
    if (open_.empty())
        throw NoCurrentFeatureException();
    return features_[open_.back()];
}

void FeatureBlobWriter::beginPoint()
{
    beginFeature().type = Features::Point;
}

void FeatureBlobWriter::beginPolyline()
{
    Record& r = beginFeature();
    r.type = Features::Line;
    r.flags |= Features::FeatureFlags::Polyline;
}

void FeatureBlobWriter::beginRing()
{
    Record& r = beginFeature();
    r.type = Features::Line;
    r.flags |= Features::FeatureFlags::Closed;
}

void FeatureBlobWriter::beginCollection()
{
    beginFeature().type = Features::Collection;
    ++openComposites_;
}

void FeatureBlobWriter::addPoint(double x, double y, double z)
{
    Record& r = current();
    if ((r.type != Features::Point && r.type != Features::Text) ||
        (!r.positions.empty() && (r.flags & Features::FeatureFlags::NormalPairs)))
        throw InvalidFeatureTypeException();
    r.positions.push_back({x, y, z});
    r.flags &= static_cast<uint8_t>(~Features::FeatureFlags::NormalPairs);
}

void FeatureBlobWriter::addNode(double x, double y, double z, uint8_t flag)
{
    Record& r = current();
    if (r.type != Features::Line)
        throw InvalidFeatureTypeException();
    r.positions.push_back({x, y, z});
    r.nodeFlags.push_back(flag);
}

void FeatureBlobWriter::addMetadata(const std::string& key, const std::string& value, int32_t type)
{
    Record& r = current();
    auto it = keyOffsets_.find(key);
    if (it == keyOffsets_.end())
        it = keyOffsets_.emplace(key, writeMetaString(key)).first;
    MetadataEntry entry;
    entry.key = it->second;
    entry.val = writeMetaString(value);
    entry.crc = keyChecksum(key);
    entry.type = type;
    r.metadata.push_back(entry);
}

void FeatureBlobWriter::setStringId(const std::string& id)
{
    current().stringId = id;
}

void FeatureBlobWriter::endFeature()
{
    Record& r = current();
    if (isContainer(r.type)) {
        --openComposites_;
        if (r.children.empty())
            throw ContainerFeatureHasNoDescendants();
    }
    if (!(r.flags & Features::FeatureFlags::CentreValid))
        computeCentre(r);
    open_.pop_back();
}

int32_t FeatureBlobWriter::writeMetaString(const std::string& text)
{
    const int32_t offset = static_cast<int32_t>(metaStrings_.size());
    metaStrings_.append(text);
    metaStrings_.push_back('\0');
    return offset;
}

uint32_t FeatureBlobWriter::keyChecksum(const std::string& key)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : key) {
        crc ^= static_cast<uint8_t>(std::tolower(c));
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void FeatureBlobWriter::computeCentre(Record& r)
{
    using Features::FeatureFlags::CentreValid;
    using Features::FeatureFlags::NormalPairs;
    if (r.flags & CentreValid)
        return;
    r.centre[0] = r.centre[1] = r.centre[2] = 0;
    const bool pairs = (r.flags & NormalPairs) != 0;
    const size_t n = pairs ? r.positions.size() / 2 : r.positions.size();
    const size_t step = pairs ? 2 : 1;
    auto at = [&](size_t i) -> const std::array<double, 3>& { return r.positions[i * step]; };
    if (n == 0) {
        for (int32_t child : r.children) {
            Record& c = features_[static_cast<size_t>(child)];
            c.flags ^= CentreValid;
            computeCentre(c);
            for (int a = 0; a < 3; ++a)
                r.centre[a] += c.centre[a];
        }
        if (!r.children.empty())
            for (int a = 0; a < 3; ++a)
                r.centre[a] /= static_cast<double>(r.children.size());
    } else if (n == 1) {
        for (int a = 0; a < 3; ++a)
            r.centre[a] = at(0)[a];
    } else if (n == 2) {
        for (int a = 0; a < 3; ++a)
            r.centre[a] = (at(0)[a] + at(1)[a]) / 2;
    } else {
        double s = 0, cx = 0, cy = 0, z = 0;
        for (size_t i = 0; i + 1 < n; ++i) {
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
        if (s != 0) {
            r.centre[0] = cx / (3 * s);
            r.centre[1] = cy / (3 * s);
        } else {
            // A ring without area (collinear points) is centred on its first point.
            r.centre[0] = at(0)[0];
            r.centre[1] = at(0)[1];
        }
        r.centre[2] = z / static_cast<double>(n);
    }
    r.flags |= CentreValid;
}

void FeatureBlobWriter::serialize(std::string& out) const
{
    std::string blob;
    blob.reserve(64 + metaStrings_.size() + features_.size() * 96);
    BlobBytes b(blob);
    b.raw("Tarvblob", 8);
    b.put<int32_t>(5);
    b.put<int32_t>(0);
    b.put<int32_t>(256);
    b.put<int32_t>(static_cast<int32_t>(metaStrings_.size()));
    b.raw(metaStrings_.data(), metaStrings_.size());
    if (!features_.empty()) {
        b.put<int32_t>(258);
        b.put<int32_t>(0);
        b.put<int32_t>(static_cast<int32_t>(features_.size()));
        for (const Record& r : features_) {
            b.put<int32_t>(r.type);
            b.put<uint8_t>(r.flags);
            b.put<int32_t>(r.index);
            b.put<int32_t>(r.layer);
            b.put<int32_t>(static_cast<int32_t>(r.positions.size()));
            for (const auto& p : r.positions)
                b.raw(p.data(), 24);
            b.put<int32_t>(static_cast<int32_t>(r.nodeFlags.size()));
            b.raw(r.nodeFlags.data(), r.nodeFlags.size());
            b.put<uint8_t>(r.textAlignment);
            b.put<int32_t>(static_cast<int32_t>(r.text.size()));
            b.raw(r.text.data(), r.text.size());
            b.put<double>(r.rad);
            b.raw(r.centre, 24);
            b.put<int32_t>(static_cast<int32_t>(r.children.size()));
            b.raw(r.children.data(), r.children.size() * 4);
            b.put<int32_t>(static_cast<int32_t>(r.metadata.size()));
            for (const MetadataEntry& m : r.metadata) {
                b.put<int32_t>(m.key);
                b.put<int32_t>(m.val);
                b.put<uint32_t>(m.crc);
                b.put<int32_t>(m.type);
            }
            b.put<int32_t>(static_cast<int32_t>(r.stringId.size()));
            b.raw(r.stringId.data(), r.stringId.size());
        }
    }
    if (blob.size() > 0x7FFFFFFFu)
        throw FailedToWriteInStream();
    out.swap(blob);
}

} // namespace Tarv
