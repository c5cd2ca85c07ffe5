#pragma once

// GeoJSON documents into feature blobs: the import walks the document with
// the blob writer and puts the blob in place of the text, so GeoJSON and
// native blobs load through one reader.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

    // What a conversion takes besides the text, and what it tells besides
    // the blob.
    struct Options {
        // Sets the ids this conversion assigns apart from those of other
        // documents of the same layer: empty for the first, otherwise a text
        // of its own that begins with a letter (so that it differs from a
        // collection's places).
        std::string idScope;
        // Receives the coordinate system the document names in its "crs"
        // member (as "EPSG:3857" or the name's own text), or stays empty.
        std::string* crs = nullptr;
        // Receives one line per part left out of a converted document.
        std::vector<std::string>* warnings = nullptr;
    };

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
    static bool convert(Utils::MemoryStream& stream, std::string& error, const Options& options);
    static bool convertText(const char* text, size_t size, std::string& blob, std::string& error,
                            const Options& options);
    // The id of the feature at a collection's place, or of a document's only
    // object (place -1), when the file gives it none.
    static std::string assignedId(const std::string& idScope, int64_t place);
    // What the "crs" member of a document names: a named system's name, an
    // "EPSG" system as "EPSG:<code>", any other form as its JSON text; empty
    // without the member.
    static std::string crsName(const Json::Value& root);

    // document: the text the value was read from, so that numbers keep the
    // text they were written with; without it they get their shortest text.
    // warnings, when given, receives the parts left out.
    static int readObject(const Json::Value& value, int code, Tarv::FeatureBlobWriter& writer, const std::string& id,
                          std::string_view document = {}, std::vector<std::string>* warnings = nullptr);
    static int readPoint(const Json::Value& array, Tarv::FeatureBlobWriter& writer, const std::string& id);
    static int readLineString(const Json::Value& array, Tarv::FeatureBlobWriter& writer, const std::string& id);
    static int readPolygon(const Json::Value& array, Tarv::FeatureBlobWriter& writer, const std::string& id);
    static int typeCode(const Json::Value& value);
    static const char* message(int result);
};

} // namespace Features
