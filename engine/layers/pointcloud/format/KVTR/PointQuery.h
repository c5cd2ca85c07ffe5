#pragma once

// The point query: the nodes of a tree that can hold points inside a world
// box, each node file cut down to the box on a worker thread and sent to the
// host as a "KVTRQuery" message with the points as payload; "KVTRQueryDone"
// follows when the last node of the query is finished.

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KVTR/Headers.h"
#include "KVTR/StreamTypes.h"
#include "KVTR/TreeHierarchy.h"
#include "ResourceJobs/Handler.h"

namespace KVTRQueryIL {

struct Query {
    double boxMin[3] = {0, 0, 0};
    double boxMax[3] = {0, 0, 0};
    uint8_t positionType = 8;   // 6 I32, 7 I64, 8 F32, 9 F64
    bool entireNode = false;
    int32_t lowestLevel = 0;
    int32_t highestLevel = -1;   // compared unsigned: -1 is no limit
    uint64_t pointCountTarget = ~uint64_t(0);
    std::shared_ptr<const KVTR::Tree> tree;
    double origin[3] = {0, 0, 0};
    double scale[3] = {1, 1, 1};
    uint64_t rootOffset[3] = {0, 0, 0};
    uint32_t maxLevel = 0;
    KVTR::AttributeSpecList outputAttributes;
    uint32_t pointStride = 0;
    KVTR::DecompressionAttributeList decompression;
};

// Fills the query's tree fields and its two attribute lists for its
// position type; false when the tree's attributes cannot give them.
bool prepareQuery(Query& query, const std::shared_ptr<const KVTR::Tree>& tree);

struct QueryNodeRef {
    uint32_t level = 0;
    uint32_t index = 0;
    uint64_t position[3] = {0, 0, 0};
};

struct NodeResult {
    KVTR::AttributeSpecList attributes;
    uint32_t pointStride = 0;
    uint64_t pointCount = 0;
    double dataBox[6] = {0, 0, 0, 0, 0, 0};
    double nodeBox[6] = {0, 0, 0, 0, 0, 0};
    int64_t nodeOffset[3] = {0, 0, 0};
    uint64_t cell[3] = {0, 0, 0};
    double scale[3] = {1, 1, 1};
    double offset[3] = {0, 0, 0};
    uint32_t level = 0;
    uint32_t version = 0;
    uint32_t levelWord = 0;
    bool wholeNode = false;
};

bool nodeIntersects(const Query& query, uint32_t level, const KVTR::TreeNode& node, const uint64_t position[3]);
std::vector<QueryNodeRef> collectNodes(const Query& query);

// Cuts one loaded node file down to the query box; false (after the message
// "QueryNodeHandler: could not filter node.") when it cannot be read.
bool processNode(const Query& query, const uint8_t* data, uint64_t size, NodeResult& result,
                 std::vector<uint8_t>& points);
Json::Value queryMessage(int32_t queryId, const NodeResult& result);

// Queues "KVTRQueryDone" when the last holder lets go.
struct EmitQueryDone {
    EmitQueryDone(int32_t contextId, int32_t queryId) : contextId(contextId), queryId(queryId) {}
    ~EmitQueryDone();
    int32_t contextId;
    int32_t queryId;
};

class QueryNodeHandler : public Resource::Handler {
public:
    QueryNodeHandler(int32_t contextId, int32_t queryId, const Query& query, std::shared_ptr<EmitQueryDone> done);
    int32_t process(Resource::Job& job) override;
    // A node that cannot be downloaded produces no message.
    void onError() override {}
    bool activate() override { return true; }

    // What process does with the bytes of the node file.
    bool load(const uint8_t* data, uint64_t size);

    int32_t contextId;
    int32_t queryId;
    Query query;
    NodeResult result;
    std::vector<uint8_t> points;
    std::shared_ptr<EmitQueryDone> done;
};

// Collects the nodes and loads every node file (base url + node path) with
// one handler each, appended to `handlers`. Messages go to the context; the
// loads belong to ownerId (the composite that pumps them; -1: the context).
void startQuery(int32_t contextId, int32_t queryId, const Query& query, const std::string& baseUrl,
                std::vector<std::shared_ptr<Resource::Handler>>& handlers, int32_t ownerId = -1);

} // namespace KVTRQueryIL

namespace KVTR {

// Reads a node file's header for the point query: attributes and stride for
// the position type, the node's pivot and cell, its data and node boxes.
bool readDataNodeHeader(KVTRQueryIL::NodeResult& result, uint8_t positionType, const uint8_t* data, uint64_t size);

} // namespace KVTR
