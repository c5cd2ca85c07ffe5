#pragma once

// GeoJSON documents into feature blobs: the import walks the document with
// the blob writer and puts the blob in place of the text, so GeoJSON and
// native blobs load through one reader.

#include <string>
#include <string_view>

namespace Json {
class Value;
}
namespace Utils {
class MemoryStream;
}
namespace Tarv {
class FeatureBlobWriter;
}

namespace Features {

class GeoJsonReader {
public:
    enum Result { Converted = 1, Empty = 2, TooFewCoordinates = 3, TooFewPoints = 4, NotAnArray = 5,
                  InvalidMember = 6, UnsupportedType = 7 };

    // Converts the text of the stream (up to its first NUL byte); on success
    // the stream holds the blob (position 0). On failure the stream is
    // unchanged and error holds the message.
    // crs, when given, receives the coordinate system the document names in
    // its "crs" member (as "EPSG:3857" or the name's own text), or stays
    // empty when it names none.
    static bool convert(Utils::MemoryStream& stream, std::string& error, std::string* crs = nullptr);
    // The same on a text; the blob goes to blob.
    static bool convertText(const char* text, size_t size, std::string& blob, std::string& error,
                            std::string* crs = nullptr);
    // What the "crs" member of a document names: a named system's name, an
    // "EPSG" system as "EPSG:<code>", any other form as its JSON text; empty
    // without the member.
    static std::string crsName(const Json::Value& root);

    // document: the text the value was read from, so that numbers keep the
    // text they were written with; without it they get their shortest text.
    static int readObject(const Json::Value& value, int code, Tarv::FeatureBlobWriter& writer, const std::string& id,
                          std::string_view document = {});
    static int readPoint(const Json::Value& array, Tarv::FeatureBlobWriter& writer, const std::string& id);
    static int readLineString(const Json::Value& array, Tarv::FeatureBlobWriter& writer, const std::string& id);
    static int readPolygon(const Json::Value& array, Tarv::FeatureBlobWriter& writer, const std::string& id);
    static int typeCode(const Json::Value& value);
    static const char* message(int result);
};

} // namespace Features
