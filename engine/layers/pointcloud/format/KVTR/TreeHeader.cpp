#include "KVTR/TreeHeader.h"

#include <json/json.h>

#include <sstream>

#include "KVTR/AttributeStreamDecoder.h"
#include "KVTR/ByteReader.h"

namespace KVTR {

namespace {

bool keyAllowed(const std::string& key)
{
    return key.find_first_of("/\\\"\n\t\r\b") == std::string::npos;
}

} // namespace

template <class V>
bool MetadataJson::set(const std::string& key, const V& value)
{
    if (!keyAllowed(key))
        return false;
    Json::Value root(Json::objectValue);
    if (!text_.empty()) {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        std::string errors;
        std::istringstream in(text_);
        if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject())
            return false;
    }
    root[key] = value;
    text_ = root.toStyledString();
    return true;
}

bool MetadataJson::setString(const std::string& key, const std::string& value)
{
    return set(key, Json::Value(value));
}

bool MetadataJson::setInt(const std::string& key, int64_t value)
{
    return set(key, Json::Value(Json::Int64(value)));
}

std::string MetadataJson::text() const
{
    return text_.empty() ? std::string("{\n}") : text_;
}

const uint8_t* parseTreeHeader(const uint8_t* position, const uint8_t* end, TreeHeader& h)
{
    ByteReader in(position, end);
    in.read(h.version).read(h.minLevel).read(h.maxLevel).read(h.nodeSize).read(h.maxNodeSize);
    for (uint64_t& v : h.rootOffset)
        in.read(v);
    for (double& v : h.boundingBox)
        in.read(v);
    for (double& v : h.scale)
        in.read(v);
    in.read(h.reserved1).read(h.timeStamp);
    in.readText16(h.name);
    in.readText16(h.basePath);
    if (h.version <= 21) {
        in.readText16(h.comment);
    } else {
        in.skip(5);
        const uint64_t packed = in.get<uint64_t>();
        const uint64_t unpacked = in.get<uint64_t>();
        if (!in.ok() || packed > in.left() || unpacked > kMaxCommentBytes)
            return nullptr;
        h.comment.assign(unpacked, '\0');
        if (!zstdDecompress(in.position(), packed, unpacked ? &h.comment[0] : nullptr, unpacked))
            return nullptr;
        in.skip(packed);
    }
    if (h.version >= 5) {
        in.readText16(h.author);
        in.readText16(h.projectionWkt);
        in.readText16(h.sourceProjectionWkt);
        in.read(h.projectionEpsg).read(h.sourceProjectionEpsg);
        for (double& v : h.extra)
            in.read(v);
        in.read(h.extraByte).read(h.pointCount);
    } else {
        h.author = "unknown";
        h.projectionWkt.clear();
        h.sourceProjectionWkt.clear();
        h.projectionEpsg = h.sourceProjectionEpsg = 0;
        h.extra[0] = h.extra[1] = h.extra[2] = -666.0;
        h.extraByte = 0;
        h.pointCount = 0;
    }
    if (h.version >= 6)
        in.readText16(h.metaUrl);
    else
        h.metaUrl.clear();
    if (h.version >= 9) {
        in.read(h.reserved2).read(h.treeWord);
    } else {
        h.reserved2 = 0;
        h.treeWord = 0;
    }
    h.progressiveFlag = h.version >= 10 ? in.get<uint8_t>() : 0;
    if (h.version >= 12) {
        for (double& v : h.origin)
            in.read(v);
    } else {
        for (int a = 0; a < 3; ++a)
            h.origin[a] = h.boundingBox[a];
    }
    h.densityReferenceCount = h.version >= 13 ? in.get<uint32_t>() : h.maxNodeSize;
    if (!in.ok())
        return nullptr;

    if (h.version <= 18) {
        const std::string stored = h.comment;
        std::string text;
        MetadataJson json(text);
        if (!h.name.empty())
            json.setString("name", h.name);
        if (!h.basePath.empty())
            json.setString("base-path", h.basePath);
        if (!stored.empty())
            json.setString("comment", stored);
        if (!h.metaUrl.empty())
            json.setString("meta-url", h.metaUrl);
        if (!h.author.empty())
            json.setString("author", h.author);
        if (!h.projectionWkt.empty())
            json.setString("projection-wkt", h.projectionWkt);
        if (!h.sourceProjectionWkt.empty())
            json.setString("source-projection-wkt", h.sourceProjectionWkt);
        if (h.projectionEpsg != 0)
            json.setInt("projection-epsg", h.projectionEpsg);
        if (h.sourceProjectionEpsg != 0)
            json.setInt("source-projection-epsg", h.sourceProjectionEpsg);
        h.comment = json.text();
    }
    return in.position();
}

} // namespace KVTR
