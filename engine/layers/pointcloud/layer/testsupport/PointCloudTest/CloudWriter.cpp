#include "PointCloudTest/CloudWriter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <random>

#include "KVTR/Headers.h"
#include "KVTR/TreeHierarchy.h"
#include "KVTRTest/Encoder.h"

namespace PointCloudTest {

namespace {

using KVTRTest::ByteWriter;
constexpr uint64_t kBias = uint64_t(1) << 31;

struct BuildNode {
    uint32_t level = 0;
    uint64_t cell[3] = {0, 0, 0};       // unbiased grid position
    std::vector<uint32_t> own;          // points stored in this node
    std::array<int32_t, 8> children{};  // index into the node array, -1 none
    uint8_t mask = 0;
    uint8_t fill = 0;
    uint8_t boxMin[3] = {255, 255, 255}, boxMax[3] = {0, 0, 0};
};

struct Builder {
    const CloudSpec& spec;
    const std::vector<GeneratedPoint>& points;
    std::vector<BuildNode> nodes;

    int32_t build(uint32_t level, const uint64_t cell[3], std::vector<uint32_t> members)
    {
        const int32_t index = int32_t(nodes.size());
        nodes.emplace_back();
        nodes[size_t(index)].level = level;
        std::copy(cell, cell + 3, nodes[size_t(index)].cell);
        nodes[size_t(index)].children.fill(-1);
        std::vector<uint32_t> own, rest;
        if (members.size() <= spec.nodeSize || level == 0) {
            own = std::move(members);
        } else {
            // Every k-th point stays here (a coarse sample), the rest goes down.
            const size_t keep = spec.nodeSize / 2;
            const size_t step = (members.size() + keep - 1) / keep;
            for (size_t i = 0; i < members.size(); ++i)
                (i % step == 0 ? own : rest).push_back(members[i]);
        }
        {
            BuildNode& n = nodes[size_t(index)];
            const double size = double(uint64_t(1) << level);
            for (uint32_t p : own) {
                const uint32_t c[3] = {points[p].x, points[p].y, points[p].z};
                for (int a = 0; a < 3; ++a) {
                    const uint8_t q = uint8_t(std::min(255.0, double(c[a] - cell[a]) * 256.0 / size));
                    n.boxMin[a] = std::min(n.boxMin[a], q);
                    n.boxMax[a] = std::max(n.boxMax[a], q);
                }
            }
            const uint64_t f = (uint64_t(own.size()) * 255 + spec.nodeSize - 1) / spec.nodeSize;
            n.fill = uint8_t(std::min<uint64_t>(255, std::max<uint64_t>(own.empty() ? 0 : 1, f)));
            n.own = std::move(own);
        }
        if (rest.empty())
            return index;
        const uint64_t half = uint64_t(1) << (level - 1);
        std::vector<uint32_t> parts[8];
        for (uint32_t p : rest) {
            const uint32_t c[3] = {points[p].x, points[p].y, points[p].z};
            int j = 0;
            for (int a = 0; a < 3; ++a)
                if (c[a] >= cell[a] + half)
                    j |= 1 << a;
            parts[j].push_back(p);
        }
        for (int j = 0; j < 8; ++j) {
            if (parts[j].empty())
                continue;
            uint64_t childCell[3];
            for (int a = 0; a < 3; ++a)
                childCell[a] = cell[a] + ((j >> a & 1) ? half : 0);
            const int32_t child = build(level - 1, childCell, std::move(parts[j]));
            nodes[size_t(index)].children[size_t(j)] = child;
            nodes[size_t(index)].mask |= uint8_t(1u << j);
        }
        // A parent's box covers its children's (the reader widens it too).
        for (int a = 0; a < 3; ++a) {
            if (nodes[size_t(index)].boxMin[a] > nodes[size_t(index)].boxMax[a]) {
                nodes[size_t(index)].boxMin[a] = 0;
                nodes[size_t(index)].boxMax[a] = 255;
            }
        }
        return index;
    }
};

std::vector<GeneratedPoint> generatePoints(const CloudSpec& spec)
{
    std::mt19937_64 rng(spec.seed);
    const uint32_t extent = 1u << spec.maxLevel;
    std::vector<GeneratedPoint> points(spec.pointCount);
    for (GeneratedPoint& p : points) {
        p.x = uint32_t(rng() % extent);
        p.y = uint32_t(rng() % extent);
        p.z = uint32_t(rng() % std::max<uint32_t>(1, std::min(spec.zSteps, extent)));
        p.r = uint8_t(uint64_t(p.x) * 255 / (extent - 1));
        p.g = uint8_t(uint64_t(p.y) * 255 / (extent - 1));
        p.b = 64;
        p.intensity = uint16_t(uint64_t(p.x) * 65535 / (extent - 1));
        p.classification = uint8_t((p.x >= extent / 2 ? 1 : 0) + (p.y >= extent / 2 ? 2 : 0));
        p.height = float(double(p.y) / double(extent) * 100.0);
        p.file = kFileIdBase + p.classification;
        p.pointId = kPointIdBase + uint32_t(&p - points.data());
    }
    return points;
}

KVTRTest::Cloud nodeCloud(const std::vector<GeneratedPoint>& points, std::vector<uint32_t> own, bool identifiers)
{
    // Points of a node in Morton order of their biased positions.
    std::vector<std::pair<std::array<uint64_t, 3>, uint32_t>> coded;
    for (uint32_t p : own) {
        const uint64_t xyz[3] = {points[p].x + kBias, points[p].y + kBias, points[p].z + kBias};
        uint64_t code[3];
        KVTRTest::mortonEncode(xyz, code);
        coded.push_back({{code[2], code[1], code[0]}, p});
    }
    std::sort(coded.begin(), coded.end());
    KVTRTest::Cloud cloud;
    cloud.attributes = cloudAttributes(identifiers);
    cloud.pointCount = coded.size();
    cloud.values.assign(cloud.attributes.size(), {});
    for (const auto& c : coded) {
        const GeneratedPoint& p = points[c.second];
        const uint64_t code[3] = {c.first[2], c.first[1], c.first[0]};
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(code);
        cloud.values[0].insert(cloud.values[0].end(), bytes, bytes + 12);
        cloud.values[1].push_back(p.r);
        cloud.values[2].push_back(p.g);
        cloud.values[3].push_back(p.b);
        const uint8_t* i16 = reinterpret_cast<const uint8_t*>(&p.intensity);
        cloud.values[4].insert(cloud.values[4].end(), i16, i16 + 2);
        cloud.values[5].push_back(p.classification);
        const uint8_t* f = reinterpret_cast<const uint8_t*>(&p.height);
        cloud.values[6].insert(cloud.values[6].end(), f, f + 4);
        if (identifiers) {
            const uint8_t* file = reinterpret_cast<const uint8_t*>(&p.file);
            const uint8_t* point = reinterpret_cast<const uint8_t*>(&p.pointId);
            cloud.values[7].insert(cloud.values[7].end(), file, file + 4);
            cloud.values[8].insert(cloud.values[8].end(), point, point + 4);
        }
    }
    return cloud;
}

std::vector<uint8_t> treeHeaderBytes(const CloudSpec& spec, uint8_t minLevel, uint64_t pointCount)
{
    ByteWriter w;
    const double extent = double(uint64_t(1) << spec.maxLevel) * spec.scale;
    w.put<uint32_t>(KVTR::kCurrentVersion).put<uint8_t>(minLevel).put<uint8_t>(uint8_t(spec.maxLevel));
    w.put<uint32_t>(spec.nodeSize).put<uint32_t>(spec.nodeSize);
    for (int a = 0; a < 3; ++a)
        w.put<uint64_t>(kBias);
    for (int a = 0; a < 3; ++a)
        w.put<double>(spec.origin[a]);
    for (int a = 0; a < 3; ++a)
        w.put<double>(spec.origin[a] + (a == 2 ? double(spec.zSteps) * spec.scale : extent));
    for (int a = 0; a < 3; ++a)
        w.put<double>(spec.scale);
    w.put<uint32_t>(0).put<uint64_t>(1999);
    w.text16("generated").text16("");
    const std::string& comment = spec.comment;
    const std::vector<uint8_t> packed = KVTRTest::zstdCompress(comment.data(), comment.size());
    w.raw("\0\0\0\0\0", 5).put<uint64_t>(packed.size()).put<uint64_t>(comment.size()).raw(packed);
    w.text16("test").text16("").text16("");
    w.put<int32_t>(0).put<int32_t>(0);
    for (int i = 0; i < 3; ++i)
        w.put<double>(0.0);
    w.put<uint8_t>(0).put<uint64_t>(pointCount);
    w.text16("");
    w.put<uint64_t>(0).put<uint32_t>(0);
    w.put<uint8_t>(0);
    for (int a = 0; a < 3; ++a)
        w.put<double>(spec.origin[a]);
    w.put<uint32_t>(spec.nodeSize);
    return w.bytes;
}

std::vector<uint8_t> buildTree(const CloudSpec& spec, WrittenCloud& out, std::vector<KVTRTest::Cloud>* nodeClouds)
{
    out.points = generatePoints(spec);
    out.attributes = cloudAttributes(spec.identifiers);
    out.nodes.clear();
    std::vector<uint32_t> all(out.points.size());
    for (uint32_t i = 0; i < all.size(); ++i)
        all[i] = i;
    Builder builder{spec, out.points, {}};
    const uint64_t root[3] = {0, 0, 0};
    builder.build(spec.maxLevel, root, std::move(all));

    // Levels from the top down, children in parent order then octant order.
    std::vector<std::vector<int32_t>> levels;
    levels.push_back({0});
    while (true) {
        std::vector<int32_t> next;
        for (int32_t n : levels.back())
            for (int32_t c : builder.nodes[size_t(n)].children)
                if (c >= 0)
                    next.push_back(c);
        if (next.empty())
            break;
        levels.push_back(std::move(next));
    }
    const uint8_t minLevel = uint8_t(spec.maxLevel + 1 - levels.size());
    ByteWriter data;
    for (const auto& level : levels)
        data.put<uint64_t>(level.size());
    for (const auto& level : levels)
        for (int32_t n : level)
            data.put<uint8_t>(builder.nodes[size_t(n)].mask);
    for (const auto& level : levels)
        for (int32_t n : level)
            data.put<uint8_t>(builder.nodes[size_t(n)].fill);
    for (const auto& level : levels)
        for (size_t i = 0; i < level.size(); ++i)
            data.put<uint16_t>(0);
    for (const auto& level : levels)
        for (int32_t n : level)
            data.raw(builder.nodes[size_t(n)].boxMin, 3).raw(builder.nodes[size_t(n)].boxMax, 3);
    for (const auto& level : levels)
        for (size_t i = 0; i < level.size(); ++i)
            data.put<uint32_t>(0);
    ByteWriter hierarchy;
    const std::vector<uint8_t> packed = KVTRTest::zstdCompress(data.bytes.data(), data.size());
    hierarchy.put<uint32_t>(KVTR::kCurrentVersion).put<uint64_t>(data.size()).put<uint64_t>(packed.size()).raw(packed);

    ByteWriter attributes;
    attributes.put<uint32_t>(KVTR::kCurrentVersion).put<uint32_t>(1).put<uint32_t>(0);
    attributes.put<uint32_t>(uint32_t(out.attributes.size())).attributes(out.attributes);

    std::vector<uint8_t> file = KVTRTest::chunk(KVTR::kTagTree, treeHeaderBytes(spec, minLevel, out.points.size()));
    const std::vector<uint8_t> spca = KVTRTest::chunk(KVTR::kTagAttributes, attributes.bytes);
    const std::vector<uint8_t> aprr = KVTRTest::chunk(KVTR::kTagHierarchy, hierarchy.bytes);
    file.insert(file.end(), spca.begin(), spca.end());
    file.insert(file.end(), aprr.begin(), aprr.end());

    for (const auto& level : levels)
        for (int32_t n : level) {
            const BuildNode& node = builder.nodes[size_t(n)];
            WrittenNode w;
            w.level = node.level;
            for (int a = 0; a < 3; ++a)
                w.cell[a] = node.cell[a] + kBias;
            w.points = uint32_t(node.own.size());
            w.path = KVTR::nodePath(node.level, w.cell);
            out.nodes.push_back(w);
            if (nodeClouds)
                nodeClouds->push_back(nodeCloud(out.points, node.own, spec.identifiers));
        }
    return file;
}

bool writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(file);
}

} // namespace

KVTR::AttributeSpecList cloudAttributes(bool identifiers)
{
    using namespace KVTR;
    AttributeSpecList list = {{AttributeType::M96, AttributeRole::POSITION, "POSITION"},
                              {AttributeType::U8, AttributeRole::R, "R"},
                              {AttributeType::U8, AttributeRole::G, "G"},
                              {AttributeType::U8, AttributeRole::B, "B"},
                              {AttributeType::U16, AttributeRole::INTENSITY, "INTENSITY"},
                              {AttributeType::U8, AttributeRole::CLASSIFICATION, "CLASSIFICATION"},
                              {AttributeType::F32, AttributeRole::CUSTOM, "height"}};
    if (identifiers) {
        list.push_back({AttributeType::U32, AttributeRole::CUSTOM, "file"});
        list.push_back({AttributeType::U32, AttributeRole::CUSTOM, "point"});
    }
    return list;
}

std::vector<uint8_t> treeFileBytes(const CloudSpec& spec, WrittenCloud& out)
{
    return buildTree(spec, out, nullptr);
}

bool writeCloud(const std::filesystem::path& folder, const CloudSpec& spec, WrittenCloud& out, std::string& error)
{
    std::vector<KVTRTest::Cloud> clouds;
    const std::vector<uint8_t> tree = buildTree(spec, out, &clouds);
    if (!writeBytes(folder / "tree.kvtr", tree)) {
        error = "cannot write " + (folder / "tree.kvtr").string();
        return false;
    }
    for (size_t i = 0; i < out.nodes.size(); ++i) {
        const WrittenNode& n = out.nodes[i];
        if (n.points == 0)
            continue;
        KVTRTest::NodeFileOptions options;
        options.level = n.level;
        std::copy(n.cell, n.cell + 3, options.cell);
        for (int a = 0; a < 3; ++a) {
            options.scale[a] = spec.scale;
            options.offset[a] = spec.origin[a];
        }
        const std::vector<uint8_t> block = spec.arithmetic
                                               ? KVTRTest::encodeArithmeticBlock(
                                                     clouds[i], spec.identifiers ? std::vector<uint32_t>{1, 3, 1, 1, 1, 1, 1}
                                                                                 : std::vector<uint32_t>{1, 3, 1, 1, 1})
                                               : KVTRTest::encodePlaneBlock(clouds[i], false);
        const std::vector<uint8_t> bytes = KVTRTest::makeNodeFile(clouds[i], block, options);
        if (!writeBytes(folder / n.path.substr(1), bytes)) {
            error = "cannot write " + n.path;
            return false;
        }
    }
    return true;
}

} // namespace PointCloudTest
