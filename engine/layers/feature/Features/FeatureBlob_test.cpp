// The feature blob writer and reader: exact bytes of small blobs, round trips
// of generated feature sets, the conversions of older data versions, and
// truncated or lying blobs, which must be refused with nothing kept.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "Features/FeatureBlobWriter.h"
#include "Features/FeatureData.h"

namespace {

using Features::Feature;
using Features::FeatureData;
namespace Flags = Features::FeatureFlags;

// Little-endian byte builder for hand-made blobs.
struct BlobBuilder {
    std::string bytes;
    template <class T>
    BlobBuilder& put(T v)
    {
        bytes.append(reinterpret_cast<const char*>(&v), sizeof(T));
        return *this;
    }
    BlobBuilder& raw(const std::string& s)
    {
        bytes += s;
        return *this;
    }
    BlobBuilder& header(int32_t version)
    {
        raw("Tarvblob");
        return put<int32_t>(version).put<int32_t>(0);
    }
    // One feature record; centre written for version 3 and later.
    BlobBuilder& record(int32_t version, int32_t type, uint8_t flags, const std::vector<std::array<double, 3>>& points,
                        uint8_t alignment = 9, const std::string& text = "", double rad = 0,
                        const std::vector<int32_t>& children = {}, const std::string& id = "")
    {
        put<int32_t>(type).put<uint8_t>(flags).put<int32_t>(0).put<int32_t>(255);
        put<int32_t>(static_cast<int32_t>(points.size()));
        for (const auto& p : points)
            put(p[0]).put(p[1]).put(p[2]);
        put<int32_t>(0).put<uint8_t>(alignment).put<int32_t>(static_cast<int32_t>(text.size())).raw(text);
        put<double>(rad);
        if (version >= 3)
            put(0.0).put(0.0).put(0.0);
        put<int32_t>(static_cast<int32_t>(children.size()));
        for (int32_t c : children)
            put(c);
        put<int32_t>(0).put<int32_t>(static_cast<int32_t>(id.size())).raw(id);
        return *this;
    }
};

bool readBytes(FeatureData& data, const std::string& bytes)
{
    return data.readBlob(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void expectEmpty(const FeatureData& data)
{
    EXPECT_TRUE(data.mFeatures.empty());
    EXPECT_TRUE(data.mPoints.empty());
    EXPECT_TRUE(data.mChildLists.empty());
    EXPECT_TRUE(data.mMetaKeys.empty());
    EXPECT_TRUE(data.mMetaStr.empty());
    EXPECT_EQ(data.mStringIDStr.size(), 58u);
    EXPECT_TRUE(data.mName.empty());
    EXPECT_TRUE(data.mUserData.empty());
    EXPECT_EQ(data.mId, -1);
}

// A generated set: points, polylines and polygons (rings with holes) inside
// nested collections, with metadata and string ids.
void generateFeatures(Tarv::FeatureBlobWriter& w, uint32_t seed, int topLevel)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> coord(-1000, 1000);
    std::uniform_int_distribution<int> kind(0, 3), count(2, 9), metas(0, 3);
    for (int t = 0; t < topLevel; ++t) {
        const std::string id = "feature-" + std::to_string(seed) + "-" + std::to_string(t);
        const int k = kind(rng);
        if (k == 0) {
            w.beginPoint();
            w.setStringId(id);
            w.addPoint(coord(rng), coord(rng), coord(rng));
            w.endFeature();
            continue;
        }
        w.beginCollection();
        w.setStringId(id);
        for (int m = metas(rng); m > 0; --m)
            w.addMetadata(m % 2 ? "name" : "kind", "value-" + std::to_string(count(rng)), 2);
        if (k == 1) {
            w.beginPolyline();
            for (int n = count(rng); n > 0; --n)
                w.addNode(coord(rng), coord(rng), 0, static_cast<uint8_t>(n & 3));
            w.endFeature();
        } else {
            w.beginCollection();
            const int rings = k == 3 ? 3 : 1;
            for (int r = 0; r < rings; ++r) {
                if (r > 0)
                    w.beginHoles();
                w.beginRing();
                for (int n = count(rng) + 1; n > 0; --n)
                    w.addNode(coord(rng), coord(rng), coord(rng), 0);
                w.endFeature();
                w.endHoles();
            }
            w.endFeature();
        }
        w.endFeature();
    }
}

std::string metaText(const FeatureData& d, int32_t offset)
{
    return d.mMetaStr.c_str() + offset;
}

} // namespace

TEST(FeatureBlobWriter, AnEmptyWriterGivesTheHeaderAndAnEmptyStringSection)
{
    Tarv::FeatureBlobWriter w;
    std::string blob;
    w.serialize(blob);
    ASSERT_EQ(blob.size(), 24u);
    EXPECT_EQ(blob.substr(0, 8), "Tarvblob");
    int32_t words[4];
    std::memcpy(words, blob.data() + 8, 16);
    EXPECT_EQ(words[0], 5);
    EXPECT_EQ(words[1], 0);
    EXPECT_EQ(words[2], 256);
    EXPECT_EQ(words[3], 0);
    FeatureData data;
    EXPECT_TRUE(readBytes(data, blob));
    EXPECT_TRUE(data.mFeatures.empty());
}

TEST(FeatureBlobWriter, KeysAreSharedAndValuesAreNot)
{
    Tarv::FeatureBlobWriter w;
    for (int i = 0; i < 2; ++i) {
        w.beginPoint();
        w.addPoint(i, 0, 0);
        w.addMetadata("name", "same", 2);
        w.endFeature();
    }
    EXPECT_EQ(w.metaStrings(), std::string("name\0same\0same\0", 15));
    EXPECT_EQ(w.features()[0].metadata[0].key, w.features()[1].metadata[0].key);
    EXPECT_NE(w.features()[0].metadata[0].val, w.features()[1].metadata[0].val);
    // CRC-32 of the lower-cased key, as zlib computes it ("name": 0x6de21213... checked by case folding).
    EXPECT_EQ(Tarv::FeatureBlobWriter::keyChecksum("NAME"), Tarv::FeatureBlobWriter::keyChecksum("name"));
    EXPECT_EQ(Tarv::FeatureBlobWriter::keyChecksum("123456789"), 0xCBF43926u);
}

TEST(FeatureBlobWriter, NestingRulesRaiseTheirExceptions)
{
    {
        Tarv::FeatureBlobWriter w;
        w.beginPoint();
        EXPECT_THROW(w.beginPoint(), Tarv::CannotCreateHierarchyWithNonContainerFeature);
    }
    {
        Tarv::FeatureBlobWriter w;
        w.beginCollection();
        EXPECT_THROW(w.endFeature(), Tarv::ContainerFeatureHasNoDescendants);
    }
    {
        Tarv::FeatureBlobWriter w;
        w.beginPoint();
        EXPECT_THROW(w.addNode(0, 0, 0, 0), Tarv::InvalidFeatureTypeException);
        Tarv::FeatureBlobWriter l;
        l.beginPolyline();
        EXPECT_THROW(l.addPoint(0, 0, 0), Tarv::InvalidFeatureTypeException);
    }
    {
        Tarv::FeatureBlobWriter w;
        EXPECT_THROW(w.addPoint(0, 0, 0), Tarv::NoCurrentFeatureException);
        EXPECT_THROW(w.addMetadata("a", "b", 2), Tarv::NoCurrentFeatureException);
        EXPECT_THROW(w.endFeature(), Tarv::NoCurrentFeatureException);
    }
}

TEST(FeatureBlobWriter, CentresOfRingsAndCollections)
{
    Tarv::FeatureBlobWriter w;
    w.beginCollection();
    w.beginRing();
    for (auto p : {std::array<double, 3>{0, 0, 1}, {1, 0, 2}, {1, 1, 3}, {0, 1, 4}})
        w.addNode(p[0], p[1], p[2], 0);
    w.endFeature();
    w.beginPoint();
    w.addPoint(4.5, 2.5, 0);
    w.endFeature();
    w.endFeature();
    const auto& ring = w.features()[1];
    EXPECT_DOUBLE_EQ(ring.centre[0], 0.5);
    EXPECT_DOUBLE_EQ(ring.centre[1], 0.5);
    EXPECT_DOUBLE_EQ(ring.centre[2], (1 + 2 + 3 + 4) / 4.0) << "the mean height of all positions";
    const auto& all = w.features()[0];
    EXPECT_DOUBLE_EQ(all.centre[0], 2.5);
    EXPECT_DOUBLE_EQ(all.centre[1], 1.5);
    for (const auto& f : w.features())
        EXPECT_TRUE(f.flags & Flags::CentreValid);

    Tarv::FeatureBlobWriter line;
    line.beginRing();
    for (int i = 0; i < 3; ++i)
        line.addNode(i, i, 0, 0);
    line.endFeature();
    EXPECT_EQ(line.features()[0].centre[0], 0) << "collinear ring (no area): its first point, not NaN";
    EXPECT_EQ(line.features()[0].centre[1], 0);
}

TEST(FeatureBlob, WriteThenReadGivesBackGeneratedFeatureSets)
{
    for (uint32_t seed : {1u, 2u, 3u, 17u, 99u}) {
        Tarv::FeatureBlobWriter w;
        generateFeatures(w, seed, 40);
        std::string blob;
        w.serialize(blob);
        FeatureData data;
        ASSERT_TRUE(readBytes(data, blob)) << seed;
        const auto& written = w.features();
        ASSERT_EQ(data.mFeatures.size(), written.size()) << seed;
        for (size_t i = 0; i < written.size(); ++i) {
            const auto& r = written[i];
            const Feature& f = data.mFeatures[i];
            SCOPED_TRACE("seed " + std::to_string(seed) + " feature " + std::to_string(i));
            EXPECT_EQ(f.type, r.type);
            EXPECT_EQ(f.flags, r.flags);
            EXPECT_EQ(f.index, r.index);
            EXPECT_EQ(f.layer, r.layer);
            ASSERT_EQ(f.nPoints, static_cast<int32_t>(r.positions.size()));
            for (int32_t p = 0; p < f.nPoints; ++p) {
                EXPECT_EQ(data.mPoints[static_cast<size_t>(f.firstPoint + p)], r.positions[static_cast<size_t>(p)]);
                const uint8_t flag = static_cast<size_t>(p) < r.nodeFlags.size() ? r.nodeFlags[static_cast<size_t>(p)] : 0;
                EXPECT_EQ(data.mNodeFlags[static_cast<size_t>(f.firstPoint + p)], flag);
            }
            for (int a = 0; a < 3; ++a)
                EXPECT_EQ(f.centre[a], static_cast<double>(static_cast<float>(r.centre[a])));
            ASSERT_EQ(f.nChildren, r.children.size());
            for (int32_t c = 0; c < f.nChildren; ++c)
                EXPECT_EQ(data.mChildLists[static_cast<size_t>(f.childlistIndex + c)], r.children[static_cast<size_t>(c)]);
            ASSERT_EQ(f.nMetadata, r.metadata.size());
            for (int32_t m = 0; m < f.nMetadata; ++m) {
                const auto& e = r.metadata[static_cast<size_t>(m)];
                EXPECT_EQ(metaText(data, data.mMetaKeys[static_cast<size_t>(f.firstMetadata + m)]),
                          w.metaStrings().c_str() + e.key);
                EXPECT_EQ(metaText(data, data.mMetaValues[static_cast<size_t>(f.firstMetadata + m)]),
                          w.metaStrings().c_str() + e.val);
            }
            // Children answer to their parent's string id.
            if (f.flags & Flags::Root)
                EXPECT_EQ(data.stringId(f), r.stringId);
        }
        EXPECT_EQ(data.mMetaStr, w.metaStrings());
    }
}

TEST(FeatureBlob, TheFirstStringIdFollowsTheLazyDeletionMarker)
{
    Tarv::FeatureBlobWriter w;
    w.beginPoint();
    w.addPoint(0, 0, 0);
    w.setStringId("abc");
    w.endFeature();
    std::string blob;
    w.serialize(blob);
    FeatureData data;
    ASSERT_TRUE(readBytes(data, blob));
    EXPECT_EQ(data.mFeatures[0].stringIDBufferIndex, 58);
    EXPECT_EQ(data.mStringIDStr.size(), 58u + 4u);
    EXPECT_EQ(data.stringId(data.mFeatures[0]), "abc");
}

TEST(FeatureBlob, OlderVersionsAreConverted)
{
    // Version 2: only 0x01 and 0x02 survive; NormalPairs is derived.
    {
        BlobBuilder b;
        b.header(2).put<int32_t>(258).put<int32_t>(0).put<int32_t>(2);
        b.record(2, 0, 0xFF, {{0, 0, 0}, {0, 0, 1}});
        b.record(2, 0, 0xFF, {{0, 0, 0}, {0, 2, 0}});
        FeatureData d;
        ASSERT_TRUE(readBytes(d, b.bytes));
        EXPECT_EQ(d.mFeatures[0].flags, 0x03 | Flags::NormalPairs);
        EXPECT_EQ(d.mFeatures[1].flags, 0x03) << "an odd-index position longer than 1";
    }
    // Version 4: mirrored alignment, negated rotation.
    {
        BlobBuilder b;
        b.header(4).put<int32_t>(258).put<int32_t>(0).put<int32_t>(1);
        b.record(4, 3, 0x01, {{1, 2, 3}}, 0x14, "ab", 0.5);
        FeatureData d;
        ASSERT_TRUE(readBytes(d, b.bytes));
        EXPECT_EQ(d.mFeatures[0].textAlignment, Features::TextAlignment::AlignTop | Features::TextAlignment::AlignRight);
        EXPECT_FLOAT_EQ(d.mFeatures[0].rotation, -0.5f);
    }
    // Version 5 keeps the rotation; an arc's third position is its normal.
    {
        BlobBuilder b;
        b.header(5).put<int32_t>(258).put<int32_t>(0).put<int32_t>(3);
        b.record(5, 3, 0x01, {{0, 0, 0}}, 9, "ab", 0.5);
        b.record(5, 2, 0x01, {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, 9, "", 2.0);
        b.record(5, 3, 0x01, {{0, 0, 0}}, 9, "c");
        FeatureData d;
        ASSERT_TRUE(readBytes(d, b.bytes));
        EXPECT_FLOAT_EQ(d.mFeatures[0].rotation, 0.5f);
        const Feature& arc = d.mFeatures[1];
        EXPECT_EQ(arc.nPoints, 2);
        EXPECT_EQ(d.mPoints.size(), 1u + 2u + 1u);
        EXPECT_EQ(arc.arcNormal[2], 1.0);
        EXPECT_FLOAT_EQ(arc.radius, 2.0f);
        EXPECT_EQ(arc.textBufferIndex, -1);
        EXPECT_EQ(d.mTextStr, std::string("ab\0c", 4));
        EXPECT_EQ(d.text(d.mFeatures[2]), "c");
    }
}

TEST(FeatureBlob, RefusedHeadersKeepNothing)
{
    struct Case {
        std::string bytes;
        bool accepted;
    };
    BlobBuilder v1, v6, header;
    v1.header(1);
    v6.header(6);
    header.header(5);
    const Case cases[] = {{"", false},
                          {"Tarvbl", false},
                          {"<?xml version=\"1.0\"?><e/>", false},
                          {v1.bytes, false},
                          {v6.bytes, false},
                          {header.bytes, true},
                          {header.bytes.substr(0, 13), false}};
    for (const Case& c : cases) {
        FeatureData d;
        EXPECT_EQ(readBytes(d, c.bytes), c.accepted) << c.bytes.size();
        expectEmpty(d);
    }
}

TEST(FeatureBlob, EveryTruncationIsRefusedWithNothingKept)
{
    Tarv::FeatureBlobWriter w;
    generateFeatures(w, 5, 8);
    std::string blob;
    w.serialize(blob);
    // The tag loop ends cleanly at a section border only; every other cut
    // lands inside a field.
    for (size_t n = 0; n < blob.size(); ++n) {
        FeatureData d;
        const bool ok = readBytes(d, blob.substr(0, n));
        if (ok) {
            EXPECT_TRUE(n == 16 || n == 24 + w.metaStrings().size()) << n;
            EXPECT_TRUE(d.mFeatures.empty()) << n;
        } else {
            expectEmpty(d);
        }
    }
}

TEST(FeatureBlob, LyingCountsAndOffsetsAreRefused)
{
    auto single = [](int32_t count) {
        BlobBuilder b;
        b.header(5).put<int32_t>(258).put<int32_t>(0).put<int32_t>(count);
        return b;
    };
    std::vector<std::pair<std::string, std::string>> cases;
    cases.push_back({"feature count far beyond the data", single(0x7FFFFFFF).bytes});
    {
        BlobBuilder b = single(1);
        b.put<int32_t>(0).put<uint8_t>(1).put<int32_t>(0).put<int32_t>(255).put<int32_t>(0x7FFFFFF0);
        cases.push_back({"position count beyond the data", b.bytes});
    }
    {
        BlobBuilder b = single(1);
        b.put<int32_t>(0).put<uint8_t>(1).put<int32_t>(0).put<int32_t>(255).put<int32_t>(-4);
        cases.push_back({"negative position count", b.bytes});
    }
    {
        BlobBuilder b = single(1);
        b.record(5, 6, 1, {}, 9, "", 0, {7});
        cases.push_back({"child outside the features", b.bytes});
    }
    for (int32_t type : {1, 6}) {
        // Child lists that go round through three features (lines, collections).
        BlobBuilder b = single(3);
        for (int32_t i = 0; i < 3; ++i)
            b.record(5, type, 1, {}, 9, "", 0, {(i + 1) % 3});
        cases.push_back({"child lists in a cycle of three, type " + std::to_string(type), b.bytes});
    }
    {
        BlobBuilder b = single(1);
        b.put<int32_t>(0).put<uint8_t>(1).put<int32_t>(0).put<int32_t>(255).put<int32_t>(1);
        b.put(0.0).put(0.0).put(0.0).put<int32_t>(3).put<uint8_t>(1).put<uint8_t>(1).put<uint8_t>(1);
        cases.push_back({"more node flags than positions", b.bytes});
    }
    {
        BlobBuilder b = single(1);
        b.record(5, 2, 1, {{0, 0, 0}, {1, 0, 0}});
        cases.push_back({"arc with two positions", b.bytes});
    }
    {
        // A metadata entry pointing past the strings.
        Tarv::FeatureBlobWriter w;
        w.beginPoint();
        w.addPoint(0, 0, 0);
        w.addMetadata("k", "v", 2);
        w.endFeature();
        std::string blob;
        w.serialize(blob);
        const size_t keyAt = blob.find(std::string("\x00\x00\x00\x00\x02\x00\x00\x00", 8));
        ASSERT_NE(keyAt, std::string::npos);
        int32_t lie = 1000;
        std::memcpy(&blob[keyAt], &lie, 4);  // the key offset
        cases.push_back({"metadata offset past the strings", blob});
    }
    {
        BlobBuilder b;
        b.header(5).put<int32_t>(257).put<int32_t>(0).put<int32_t>(1).put<int32_t>(40);
        cases.push_back({"layer name outside the strings", b.bytes});
    }
    {
        // Name, user data and id come before a feature section that lies:
        // the refusal keeps none of them.
        BlobBuilder b;
        b.header(5).put<int32_t>(260).put<int32_t>(4).raw("name").put<int32_t>(259).put<int32_t>(4).raw("data");
        b.put<int32_t>(261).put<int32_t>(4).put<int32_t>(7);
        b.put<int32_t>(258).put<int32_t>(0).put<int32_t>(0x7FFFFFFF);
        cases.push_back({"header sections before a feature count beyond the data", b.bytes});
    }
    {
        Tarv::FeatureBlobWriter w;
        w.beginPoint();
        w.addPoint(0, 0, 0);
        w.setStringId("x");
        w.endFeature();
        std::string blob;
        w.serialize(blob);
        int32_t lie = 0x7FFFFFF0;
        std::memcpy(&blob[blob.size() - 5], &lie, 4);  // the id size
        cases.push_back({"id size beyond the data", blob});
    }
    for (const auto& c : cases) {
        FeatureData d;
        EXPECT_FALSE(readBytes(d, c.second)) << c.first;
        expectEmpty(d);
    }
}
