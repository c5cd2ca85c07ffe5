#include "Features/GeoJsonReader.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Features/FeatureBlobWriter.h"
#include "Utils/JsonFastRead.h"
#include "Utils/MemoryStream.h"

namespace Features {

namespace {

const char* const kUnassignedId = "geojson-unassigned-id-125810sgnak1158";

const std::map<std::string, int>& geoJsonTypeTable()
{
    static const std::map<std::string, int> table = {
        {"Point", 1},   {"MultiPoint", 2},   {"LineString", 3},         {"MultiLineString", 4}, {"Polygon", 5},
        {"MultiPolygon", 6}, {"GeometryCollection", 7}, {"Feature", 8}, {"FeatureCollection", 9}};
    return table;
}

// The type code of a value that must be a geometry: a Feature or
// FeatureCollection in its place is invalid GeoJSON and refused whole.
int geoJsonGeometryCode(const Json::Value& geometry, const char* place)
{
    const int code = GeoJsonReader::typeCode(geometry.isObject() ? geometry["type"] : Json::Value());
    if (code == 8 || code == 9)
        throw std::runtime_error(std::string(place) + " is a " + (code == 8 ? "Feature" : "FeatureCollection") +
                                 ", not a geometry");
    return code;
}

bool hasAny(const Json::Value& v, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (v.isMember(n))
            return true;
    return false;
}

// Numbers of a position; a value that is not a number (text, object, array)
// is refused, as jsoncpp's conversion would be.
int positionNumbers(const Json::Value& position, double out[3])
{
    out[0] = out[1] = out[2] = 0;
    if (!position.isArray())
        throw std::runtime_error("a position is not an array");
    int taken = 0;
    for (Json::ArrayIndex i = 0; i < position.size() && taken < 3; ++i) {
        const Json::Value& n = position[i];
        if (!(n.isNumeric() || n.isBool() || n.isNull()))
            throw std::runtime_error("a coordinate is not a number");
        out[taken++] = n.asDouble();
    }
    return taken;
}

// A fraction's text as the document wrote it ("6.4", "1.50", "2e3"); without
// its place in the document, the shortest text that reads back to the same
// double. Printed again at full precision it would read "6.4000000000000004".
std::string fractionText(const Json::Value& v, std::string_view document)
{
    const ptrdiff_t start = v.getOffsetStart(), limit = v.getOffsetLimit();
    if (start >= 0 && limit > start && static_cast<size_t>(limit) <= document.size())
        return std::string(document.substr(static_cast<size_t>(start), static_cast<size_t>(limit - start)));
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, v.asDouble());
    return std::string(text, written.ptr);
}

// The text of a property or id value; objects and arrays, which a blob's
// metadata cannot hold as such, are kept as their compact JSON text.
std::string scalarText(const Json::Value& v, std::string_view document)
{
    if (v.isNull())
        return std::string();
    if (v.isString())
        return v.asString();
    if (v.isBool())
        return v.asBool() ? "true" : "false";
    // A fraction before isIntegral, which takes "2e3" and "1.0" for integers.
    if (v.type() == Json::realValue)
        return fractionText(v, document);
    if (v.isIntegral())
        return v.isInt64() ? std::to_string(v.asInt64()) : std::to_string(v.asUInt64());
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return Json::writeString(b, v);
}

// The member names of GeoJSON, kept once: the tree's members refer to them.
const char* geoJsonMemberName(const char* name, size_t length)
{
    static const char* const kNames[] = {"type", "coordinates", "properties", "geometry", "features", "id",
                                         "geometries", "bbox", "name"};
    for (const char* n : kNames)
        if (std::strlen(n) == length && std::memcmp(n, name, length) == 0)
            return n;
    return nullptr;
}

// The deepest nesting of objects and arrays in a JSON text (strings skipped),
// to name it when the document is nested beyond what the reader takes.
size_t geoJsonNestingDepth(const char* text, size_t size)
{
    size_t depth = 0, deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// Whether a geometry has nothing to draw although it is well formed: a
// GeometryCollection without members, a Multi* whose parts are all empty.
bool geoJsonGeometryIsEmpty(const Json::Value& geometry, int code)
{
    if (code == 7) {
        const Json::Value& members = geometry["geometries"];
        return members.isArray() && members.empty();
    }
    if (code != 4 && code != 6)
        return false;
    const Json::Value& parts = geometry["coordinates"];
    if (!parts.isArray())
        return false;
    for (const Json::Value& part : parts)
        if (!part.isArray() || !part.empty())
            return false;
    return true;
}

const char* geoJsonMultiName(int code)
{
    return code == 4 ? "MultiLineString" : "MultiPolygon";
}

} // namespace

std::string GeoJsonReader::assignedId(const std::string& idScope, int64_t place)
{
    std::string id = kUnassignedId;
    if (!idScope.empty())
        id += "-" + idScope;
    if (place >= 0)
        id += "-" + std::to_string(place);
    return id;
}

int GeoJsonReader::typeCode(const Json::Value& value)
{
    if (!value.isString())
        return 0;
    const auto& table = geoJsonTypeTable();
    const auto it = table.find(value.asString());
    return it == table.end() ? 0 : it->second;
}

const char* GeoJsonReader::message(int result)
{
    switch (result) {
    case TooFewCoordinates:
        return "Too few coordinate parameters";
    case TooFewPoints:
        return "Too few points in array";
    case NotAnArray:
        return "Member is not an array";
    case InvalidMember:
        return "Contains an invalid member for the type";
    case UnsupportedType:
        return "Not a supported GeoJSON type";
    default:
        return "";
    }
}

int GeoJsonReader::readPoint(const Json::Value& array, Tarv::FeatureBlobWriter& writer, const std::string& id)
{
    writer.beginPoint();
    writer.setStringId(id);
    double p[3];
    const int taken = positionNumbers(array, p);
    writer.addPoint(p[0], p[1], p[2]);
    writer.endFeature();
    return taken >= 2 ? Converted : TooFewCoordinates;
}

int GeoJsonReader::readLineString(const Json::Value& array, Tarv::FeatureBlobWriter& writer, const std::string& id)
{
    writer.beginPolyline();
    writer.setStringId(id);
    if (!array.isArray())
        return NotAnArray;
    for (Json::ArrayIndex i = 0; i < array.size(); ++i) {
        double p[3];
        if (positionNumbers(array[i], p) < 2)
            return TooFewCoordinates;
        writer.addNode(p[0], p[1], p[2], 0);
    }
    if (array.size() < 2)
        return TooFewPoints;
    writer.endFeature();
    return Converted;
}

int GeoJsonReader::readPolygon(const Json::Value& array, Tarv::FeatureBlobWriter& writer, const std::string& id)
{
    writer.beginCollection();
    writer.setStringId(id);
    if (!array.isArray())
        return NotAnArray;
    for (Json::ArrayIndex r = 0; r < array.size(); ++r) {
        const Json::Value& ring = array[r];
        if (!ring.isArray())
            return NotAnArray;
        if (r > 0)
            writer.beginHoles();
        writer.beginRing();
        writer.setStringId(id);
        for (Json::ArrayIndex i = 0; i < ring.size(); ++i) {
            double p[3];
            if (positionNumbers(ring[i], p) < 2)
                return TooFewCoordinates;
            writer.addNode(p[0], p[1], p[2], 0);
        }
        if (ring.size() < 2)
            return TooFewPoints;
        writer.endFeature();
        writer.endHoles();
    }
    writer.endFeature();
    return Converted;
}

int GeoJsonReader::readObject(const Json::Value& value, int code, Tarv::FeatureBlobWriter& writer,
                              const std::string& id, std::string_view document, std::vector<std::string>* warnings)
{
    if (!value.isObject())
        throw std::runtime_error("a GeoJSON object is not a JSON object");
    switch (code) {
    case 1:
    case 3:
    case 5: {
        if (hasAny(value, {"geometry", "properties", "features"}))
            return InvalidMember;
        const Json::Value& coordinates = value["coordinates"];
        if (!coordinates.isArray())
            return NotAnArray;
        return code == 1 ? readPoint(coordinates, writer, id)
                         : code == 3 ? readLineString(coordinates, writer, id) : readPolygon(coordinates, writer, id);
    }
    case 2:
    case 4:
    case 6: {
        if (hasAny(value, {"geometry", "properties", "features"}))
            return InvalidMember;
        const Json::Value& coordinates = value["coordinates"];
        if (!coordinates.isArray())
            return NotAnArray;
        writer.beginCollection();
        writer.setStringId(id);
        int result = Converted;
        for (Json::ArrayIndex i = 0; i < coordinates.size(); ++i) {
            const Json::Value& element = coordinates[i];
            if (code == 2) {
                result = readPoint(element, writer, id);
                continue;
            }
            // Converters write an empty part ("[]") for a country's part
            // lost in simplification: the other parts and features stay.
            if (element.isArray() && element.empty()) {
                if (warnings)
                    warnings->push_back("part " + std::to_string(i) + " of the " + geoJsonMultiName(code) +
                                        " of feature \"" + id + "\" is empty; skipped");
                continue;
            }
            result = code == 4 ? readLineString(element, writer, id) : readPolygon(element, writer, id);
            if (result != Converted)
                return result;
        }
        writer.endFeature();
        return result;
    }
    case 7: {
        if (hasAny(value, {"geometry", "properties", "features"}))
            return InvalidMember;
        const Json::Value& geometries = value["geometries"];
        if (!geometries.isArray())
            return NotAnArray;
        if (geometries.empty())
            return Empty;
        writer.beginCollection();
        writer.setStringId(id);
        for (Json::ArrayIndex i = 0; i < geometries.size(); ++i) {
            const Json::Value& member = geometries[i];
            const int result =
                readObject(member, geoJsonGeometryCode(member, "a member of a GeometryCollection"), writer, id,
                           document, warnings);
            if (result != Converted)
                return result;
        }
        writer.endFeature();
        return Converted;
    }
    case 8: {
        if (hasAny(value, {"coordinates", "geometries", "features"}))
            return InvalidMember;
        const Json::Value& geometry = value["geometry"];
        const Json::Value& properties = value["properties"];
        const Json::Value& featureId = value["id"];
        const int geometryCode = geometry.isNull() ? 0 : geoJsonGeometryCode(geometry, "the geometry of a Feature");
        // A feature without geometry, or with one that has nothing to draw,
        // is unlocated: a point record without positions keeps its id and
        // properties, and nothing is drawn.
        const bool unlocated = geometry.isNull() || geoJsonGeometryIsEmpty(geometry, geometryCode);
        if (unlocated)
            writer.beginPoint();
        else
            writer.beginCollection();
        std::string ownId = id;
        if (!featureId.isNull() && !((featureId.isArray() || featureId.isObject()) && featureId.empty())) {
            // An id is a string or a number.
            if (featureId.isArray() || featureId.isObject())
                throw std::runtime_error("an id is an object or array");
            ownId = scalarText(featureId, document);
        }
        writer.setStringId(ownId);
        if (!properties.isNull()) {
            if (!properties.isObject())
                throw std::runtime_error("\"properties\" is not an object");
            for (const std::string& name : properties.getMemberNames())
                writer.addMetadata(name, scalarText(properties[name], document), 2);
        }
        int result = Converted;
        if (!unlocated)
            result = readObject(geometry, geometryCode, writer, ownId, document, warnings);
        else if (!geometry.isNull() && warnings)
            warnings->push_back("the " + geometry["type"].asString() + " of feature \"" + ownId +
                                "\" has no parts; the feature is kept without geometry");
        writer.endFeature();
        return result;
    }
    case 9: {
        if (hasAny(value, {"coordinates", "geometries", "geometry", "properties"}))
            return InvalidMember;
        const Json::Value& features = value["features"];
        if (!features.isArray())
            return NotAnArray;
        if (features.empty())
            return Empty;
        int result = Converted;
        for (Json::ArrayIndex i = 0; i < features.size(); ++i) {
            const Json::Value& member = features[i];
            if (typeCode(member.isObject() ? member["type"] : Json::Value()) != 8)
                return UnsupportedType;
            // A feature without an id of its own gets the assigned id with
            // its place in the collection: one id per feature, and still
            // told apart from the ids a file gives.
            result = readObject(member, 8, writer, id + "-" + std::to_string(i), document, warnings);
            if (result != Converted && result != Empty)
                return result;
        }
        return result;
    }
    default:
        return UnsupportedType;
    }
}

std::string GeoJsonReader::crsName(const Json::Value& root)
{
    static constexpr char kCrsKey[] = "crs";
    const Json::Value* crs = root.isObject() ? root.find(kCrsKey, kCrsKey + sizeof kCrsKey - 1) : nullptr;
    if (!crs || crs->isNull())
        return std::string();
    if (crs->isObject()) {
        const Json::Value& type = (*crs)["type"];
        const Json::Value& properties = (*crs)["properties"];
        if (type.isString() && properties.isObject()) {
            const Json::Value& name = properties["name"];
            if (type.asString() == "name" && name.isString())
                return name.asString();
            const Json::Value& code = properties["code"];
            if (type.asString() == "EPSG" && code.isIntegral())
                return "EPSG:" + std::to_string(code.asInt64());
        }
    }
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return Json::writeString(b, *crs);
}

bool GeoJsonReader::convertText(const char* text, size_t size, std::string& blob, std::string& error, std::string* crs)
{
    Options options;
    options.crs = crs;
    return convertText(text, size, blob, error, options);
}

bool GeoJsonReader::convert(Utils::MemoryStream& stream, std::string& error, std::string* crs)
{
    Options options;
    options.crs = crs;
    return convert(stream, error, options);
}

bool GeoJsonReader::convertText(const char* text, size_t size, std::string& blob, std::string& error,
                                const Options& options)
{
    const char* end = text ? static_cast<const char*>(std::memchr(text, 0, size)) : nullptr;
    if (!text)
        size = 0;
    else if (end)
        size = static_cast<size_t>(end - text);
    // A document cut short or followed by more than white space is refused
    // whole, never read in part. The fast reader gives jsoncpp's tree; what
    // it does not take, jsoncpp reads (and words the error).
    Json::Value root;
    std::string parseErrors;
    Utils::JsonFastReadSettings fast;
    fast.failIfExtra = true;
    fast.sharedMemberName = geoJsonMemberName;
    bool parsed = text && Utils::readJsonFast(text, text + size, root, fast);
    if (!parsed) {
        root = Json::Value();
        Json::CharReaderBuilder builder;
        builder["failIfExtra"] = true;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        try {
            parsed = reader->parse(text ? text : "", (text ? text : "") + size, &root, &parseErrors);
        } catch (const std::exception&) {
            root = Json::Value();  // beyond the nesting limit: no document
        }
    }
    if (!parsed && text) {
        // Refused for its depth: say so, not that the type is unknown.
        const size_t depth = geoJsonNestingDepth(text, size);
        if (depth >= fast.stackLimit) {
            error = "Invalid GeoJSON: nested " + std::to_string(depth) + " levels deep (objects and arrays), beyond the " +
                    std::to_string(fast.stackLimit) + " the reader takes; features nest at most 30 levels";
            return false;
        }
    }
    if (!parsed && !root.isNull()) {
        // Part of a document was read: the rest is missing or wrong.
        while (!parseErrors.empty() && (parseErrors.back() == '\n' || parseErrors.back() == ' '))
            parseErrors.pop_back();
        const size_t line = parseErrors.find('\n');
        error = "Not valid JSON: " + (line == std::string::npos ? parseErrors : parseErrors.substr(0, line));
        return false;
    }
    int result = UnsupportedType;
    Tarv::FeatureBlobWriter writer;
    try {
        if (!root.isNull())
            result = readObject(root, typeCode(root.isObject() ? root["type"] : Json::Value()), writer,
                                assignedId(options.idScope, -1), std::string_view(text, size), options.warnings);
        if (result == Converted || result == Empty) {
            if (options.crs)
                *options.crs = crsName(root);
            writer.serialize(blob);
            return true;
        }
    } catch (const std::exception& e) {
        error = std::string("Invalid GeoJSON: ") + e.what();
        return false;
    }
    error = message(result);
    return false;
}

bool GeoJsonReader::convert(Utils::MemoryStream& stream, std::string& error, const Options& options)
{
    std::string blob;
    if (!convertText(reinterpret_cast<const char*>(stream.data()), static_cast<size_t>(stream.size()), blob, error,
                     options))
        return false;
    stream.truncate(0);
    stream.append(blob.data(), blob.size());
    stream.seek(0, 0);
    return true;
}

} // namespace Features
