#include "KVTR/PointQuery.h"

#include <json/writer.h>

#include <algorithm>
#include <cstring>

#include "KVTR/ErrorReport.h"
#include "KVTR/NodeDecoding.h"
#include "Resource/Manager.h"
#include "ResourceJobs/Job.h"
#include "Tarv/Callbacks.h"
#include "Tarv/EngineLog.h"

namespace KVTR {

namespace {

constexpr const char* kReadHeader = "KVTR::readDataNodeHeader()";

int64_t unbiased(uint8_t firstType, uint32_t version, uint64_t value)
{
    if (version < 12)
        return static_cast<int64_t>(value);
    if (firstType == AttributeType::M96)
        return static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(value) ^ 0x80000000u));
    return static_cast<int64_t>(value ^ 0x8000000000000000ull);
}

} // namespace

bool readDataNodeHeader(KVTRQueryIL::NodeResult& result, uint8_t positionType, const uint8_t* data, uint64_t size)
{
    const uint8_t* end = data + size;
    ChunkHeader chunk;
    const uint8_t* p = readChunkHeader(data, end, chunk);
    if (!p || chunk.tag != kTagNode) {
        reportError(3, kErrorPrefix, kReadHeader, "readDataNodeHeader : the file format of the node is not KVTR.");
        return false;
    }
    if (size < chunk.size) {
        reportError(3, kErrorPrefix, kReadHeader, "readDataNodeHeader : input size : %d smaller than data size : %d.",
                    int(size), int(chunk.size));
        return false;
    }
    DataNodeHeader header;
    const bool parsed = parseDataNodeHeader(p, end, header) != nullptr;
    if (header.version < 4) {
        reportError(3, kErrorPrefix, kReadHeader,
                    "readDataNodeHeader : version number not correct : %d ; currentVersion : %d;", int(header.version),
                    int(kCurrentVersion));
        return false;
    }
    if (!parsed || header.attributes.empty())
        return false;
    result.attributes.clear();
    if (!buildOutputAttributes(positionType, header.attributes, result.attributes, result.pointStride))
        return false;
    const uint8_t first = header.attributes[0].type;
    if (!isMortonType(first) || header.level >= 64)
        return false;
    const uint64_t cell[3] = {header.cellX, header.cellY, header.cellZ};
    const double span = double(uint64_t(1) << header.level);
    for (int a = 0; a < 3; ++a) {
        result.cell[a] = cell[a];
        result.nodeOffset[a] = unbiased(first, header.version, cell[a]);
        result.scale[a] = header.scale[a];
        result.offset[a] = header.offset[a];
        const double lo = double(result.nodeOffset[a]);
        result.nodeBox[a] = lo * header.scale[a] + header.offset[a];
        result.nodeBox[3 + a] = (lo + span) * header.scale[a] + header.offset[a];
        uint64_t bmin = header.boundsMin[a], bmax = header.boundsMax[a];
        if (first == AttributeType::M96) {
            bmin &= 0xFFFFFFFFull;
            bmax &= 0xFFFFFFFFull;
        }
        result.dataBox[a] = double(unbiased(first, header.version, bmin)) * header.scale[a] + header.offset[a];
        result.dataBox[3 + a] = double(unbiased(first, header.version, bmax)) * header.scale[a] + header.offset[a];
    }
    result.pointCount = header.pointCount;
    result.level = header.level;
    result.version = header.version;
    result.levelWord = header.levelWord;
    result.wholeNode = true;
    return true;
}

} // namespace KVTR

namespace KVTRQueryIL {

using namespace KVTR;

bool prepareQuery(Query& query, const std::shared_ptr<const Tree>& tree)
{
    if (!tree || tree->attributes.empty())
        return false;
    query.tree = tree;
    for (int a = 0; a < 3; ++a) {
        query.origin[a] = tree->header.origin[a];
        query.scale[a] = tree->header.scale[a];
        query.rootOffset[a] = tree->header.rootOffset[a];
    }
    query.maxLevel = tree->header.maxLevel;
    query.outputAttributes.clear();
    query.decompression.clear();
    uint32_t decodeStride = 0;
    return buildOutputAttributes(query.positionType, tree->attributes, query.outputAttributes, query.pointStride) &&
           configureDecompressionAttributes(query.positionType, query.scale[0], query.scale[1], query.scale[2], 255,
                                            tree->attributes, query.decompression, decodeStride) &&
           decodeStride == query.pointStride;
}

bool nodeIntersects(const Query& query, uint32_t level, const TreeNode& node, const uint64_t position[3])
{
    double mn[3], mx[3];
    nodeWorldBox(*query.tree, level, node, position, mn, mx);
    for (int a = 0; a < 3; ++a)
        if (mx[a] < query.boxMin[a] || mn[a] > query.boxMax[a])
            return false;
    return true;
}

std::vector<QueryNodeRef> collectNodes(const Query& query)
{
    std::vector<QueryNodeRef> result;
    if (!query.tree)
        return result;
    const TreeLevels& levels = query.tree->levels;
    const uint32_t top = query.maxLevel;
    if (top >= levels.size() || levels[top].empty())
        return result;
    QueryNodeRef start;
    start.level = top;
    std::copy(query.rootOffset, query.rootOffset + 3, start.position);
    if (!nodeIntersects(query, top, levels[top][0], start.position))
        return result;
    std::vector<QueryNodeRef> current = {start};
    const uint32_t lowest = static_cast<uint32_t>(query.lowestLevel);
    const uint32_t highest = static_cast<uint32_t>(query.highestLevel);
    for (int64_t i = top; i >= 0 && uint32_t(i) >= lowest; --i) {
        const uint32_t level = uint32_t(i);
        if (level <= highest)
            for (const QueryNodeRef& ref : current)
                if (levels[level][ref.index].fill != 0)
                    result.push_back(ref);
        if (level == 0)
            break;
        std::vector<QueryNodeRef> next;
        const uint64_t half = uint64_t(1) << (level - 1);
        for (const QueryNodeRef& ref : current) {
            const TreeNode& node = levels[level][ref.index];
            uint32_t child = node.firstChild;
            for (int j = 0; j < 8; ++j) {
                if (!(node.childMask >> j & 1))
                    continue;
                QueryNodeRef c;
                c.level = level - 1;
                c.index = child++;
                for (int a = 0; a < 3; ++a)
                    c.position[a] = ref.position[a] + ((j >> a & 1) ? half : 0);
                if (c.index < levels[level - 1].size() && nodeIntersects(query, c.level, levels[c.level][c.index], c.position))
                    next.push_back(c);
            }
        }
        if (next.empty())
            break;
        current.swap(next);
    }
    return result;
}

namespace {

template <class T>
T load(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

bool processNode(const Query& query, const uint8_t* data, uint64_t size, NodeResult& result,
                 std::vector<uint8_t>& points)
{
    auto fail = [] {
        Tarv::printMessage(Tarv::LogError, nullptr, "QueryNodeHandler: could not filter node.");
        return false;
    };
    if (!data || !readDataNodeHeader(result, query.positionType, data, size))
        return fail();
    for (int a = 0; a < 3; ++a)
        result.offset[a] = query.origin[a];
    if (result.pointCount > kMaxBlockPoints)
        return fail();
    const uint64_t bytes = uint64_t(result.pointStride) * result.pointCount;
    points.assign(bytes, 0);
    NodeDecompressSettings settings;
    settings.positionFormat = query.positionType;
    settings.pointStride = result.pointStride;
    if (!decompressNodeData(points.data(), points.size(), settings, data, size))
        return fail();
    bool strictlyInside = true;
    for (int a = 0; a < 3; ++a)
        strictlyInside = strictlyInside && result.dataBox[a] > query.boxMin[a] && result.dataBox[3 + a] < query.boxMax[a];
    if (!query.entireNode && !strictlyInside) {
        if (query.positionType < 6 || query.positionType > 9)
            return fail();
        for (int a = 0; a < 3; ++a) {
            const double lo = std::min(result.nodeBox[3 + a], std::max(query.boxMin[a], result.dataBox[a]));
            const double hi = std::max(result.nodeBox[a], std::min(query.boxMax[a], result.dataBox[3 + a]));
            result.dataBox[a] = lo;
            result.dataBox[3 + a] = hi;
        }
        double pivot[3], lo[3], hi[3];
        for (int a = 0; a < 3; ++a) {
            pivot[a] = double(result.nodeOffset[a]) * result.scale[a] + result.offset[a];
            lo[a] = query.boxMin[a] - pivot[a];
            hi[a] = query.boxMax[a] - pivot[a];
        }
        const uint32_t stride = result.pointStride;
        uint64_t kept = 0;
        for (uint64_t k = 0; k < result.pointCount; ++k) {
            const uint8_t* p = points.data() + k * stride;
            bool inside = true;
            for (int a = 0; a < 3 && inside; ++a) {
                switch (query.positionType) {
                case 6: {
                    const double v = double(load<int32_t>(p + 4 * a)) * result.scale[a];
                    inside = v >= lo[a] && v <= hi[a];
                    break;
                }
                case 7: {
                    const double v = double(load<int64_t>(p + 8 * a)) * result.scale[a];
                    inside = v >= lo[a] && v <= hi[a];
                    break;
                }
                case 8: {
                    const float v = load<float>(p + 4 * a);
                    inside = v >= float(lo[a]) && v <= float(hi[a]);
                    break;
                }
                default: {
                    const double v = load<double>(p + 8 * a);
                    inside = v >= lo[a] && v <= hi[a];
                    break;
                }
                }
            }
            if (!inside)
                continue;
            if (kept != k)
                std::memmove(points.data() + kept * stride, p, stride);
            ++kept;
        }
        result.wholeNode = kept == result.pointCount;
        result.pointCount = kept;
        points.resize(kept * stride);
    }
    result.attributes = query.outputAttributes;
    return true;
}

Json::Value queryMessage(int32_t queryId, const NodeResult& r)
{
    Json::Value value(Json::objectValue);
    value["queryId"] = Json::UInt(queryId);
    Json::Value attributes(Json::arrayValue);
    for (const AttributeSpec& a : r.attributes) {
        Json::Value entry(Json::objectValue);
        entry["name"] = a.name;
        entry["role"] = roleName(a.role);
        entry["type"] = typeName(a.type);
        entry["size"] = getElementSize(a.type);
        attributes.append(entry);
    }
    value["attributes"] = attributes;
    value["pointStride"] = r.pointStride;
    value["pointCount"] = Json::UInt64(r.pointCount);
    auto box = [](const double* b) {
        Json::Value v(Json::objectValue);
        for (int i = 0; i < 3; ++i) {
            v["min"].append(b[i]);
            v["max"].append(b[3 + i]);
        }
        return v;
    };
    value["dataBoundingBox"] = box(r.dataBox);
    value["nodeBoundingBox"] = box(r.nodeBox);
    for (int a = 0; a < 3; ++a) {
        value["pivot"].append(double(r.nodeOffset[a]) * r.scale[a] + r.offset[a]);
        value["nodeOffset"].append(Json::Int64(r.nodeOffset[a]));
        value["scale"].append(r.scale[a]);
    }
    value["lod"] = r.level;
    Json::Value message(Json::objectValue);
    message["action"] = "KVTRQuery";
    message["value"] = value;
    return message;
}

EmitQueryDone::~EmitQueryDone()
{
    Json::Value message(Json::objectValue);
    message["action"] = "KVTRQueryDone";
    message["value"]["query-id"] = queryId;
    Tarv::kTerra::queueCallback(contextId, Json::FastWriter().write(message));
}

QueryNodeHandler::QueryNodeHandler(int32_t contextId_, int32_t queryId_, const Query& query_,
                                   std::shared_ptr<EmitQueryDone> done_)
    : Resource::Handler(100), contextId(contextId_), queryId(queryId_), query(query_), done(std::move(done_))
{
}

bool QueryNodeHandler::load(const uint8_t* data, uint64_t size)
{
    if (!processNode(query, data, size, result, points))
        return false;
    Tarv::kTerra::queueDataCallback(contextId, Json::FastWriter().write(queryMessage(queryId, result)),
                                    std::move(points));
    points.clear();
    return true;
}

int32_t QueryNodeHandler::process(Resource::Job& job)
{
    return load(job.data.data(), job.data.size()) ? Resource::Handler::Done : Resource::Handler::NextSource;
}

void startQuery(int32_t contextId, int32_t queryId, const Query& query, const std::string& baseUrl,
                std::vector<std::shared_ptr<Resource::Handler>>& handlers, int32_t ownerId)
{
    const std::vector<QueryNodeRef> nodes = collectNodes(query);
    auto done = std::make_shared<EmitQueryDone>(contextId, queryId);
    std::shared_ptr<Resource::Manager> manager =
        Resource::Manager::isRunning() ? Resource::Manager::instance() : nullptr;
    for (const QueryNodeRef& ref : nodes) {
        auto handler = std::make_shared<QueryNodeHandler>(contextId, queryId, query, done);
        handlers.push_back(handler);
        Resource::Request request;
        request.url = baseUrl + nodePath(ref.level, ref.position);
        if (manager)
            manager->loadWithHandler(handler, ownerId >= 0 ? ownerId : contextId, request);
    }
}

} // namespace KVTRQueryIL
