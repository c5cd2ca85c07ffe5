#pragma once

// The common base of the VTK XML readers: the attributes of the document
// element, the files attached below a file, and the decoding of DataArray
// elements (ascii, inline Base64 and appended data, raw or Base64, with 32- or
// 64-bit block headers, plain or zlib-compressed) into typed byte arrays.
//
// Every count, size and offset comes from the file: decoding checks each one
// against the bytes that are really there before it allocates, and caps what
// a compressed array may inflate to.

#include <rapidxml/rapidxml.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace CAE {

class CAELayer;
struct DisplayOptions;

using XmlNode = rapidxml::xml_node<char>;

enum VTKFileType : int32_t {
    Unrecognised = 0,
    ImageData = 1,
    PolyData = 2,
    RectilinearGrid = 3,
    StructuredGrid = 4,
    UnstructuredGrid = 5,
    PImageData = 6,
    PPolyData = 7,
    PRectilinearGrid = 8,
    PStructuredGrid = 9,
    PUnstructuredGrid = 10,
    MultiBlockDataSet = 11,
};

enum class VTKByteOrder : int32_t { Unrecognised = 0, LittleEndian = 1, BigEndian = 2 };
enum class VTKHeaderType : int32_t { Unrecognised = 0, UInt32 = 1, UInt64 = 2 };
enum class VTKDataFormat : int32_t { Unrecognised = 0, Ascii = 1, Binary = 2, Appended = 3 };
enum class VTKDataType : int32_t {
    Unspecified = 0,
    Int8 = 1,
    UInt8 = 2,
    Int16 = 3,
    UInt16 = 4,
    Int32 = 5,
    UInt32 = 6,
    Int64 = 7,
    UInt64 = 8,
    Float32 = 9,
    Float64 = 10,
};

VTKFileType parseFileType(const std::string& text);
VTKDataType parseDataType(const std::string& text);
VTKDataFormat parseDataFormat(const std::string& text);
// Width of one value in bytes; 0 for Unspecified.
size_t dataTypeWidth(VTKDataType type);
bool isIntegerType(VTKDataType type);
// "major.minor"; both stay -1 unless there is a point with text after it.
void parseVersion(const std::string& text, int32_t& major, int32_t& minor);

// One decoded DataArray element.
struct VTKDataArray {
    VTKDataType type = VTKDataType::Unspecified;
    std::string name;
    int32_t numberOfComponents = 1;
    int32_t numberOfTuples = -1;
    VTKDataFormat format = VTKDataFormat::Unrecognised;
    int32_t offset = -1;
    std::vector<uint8_t> data;  // values packed at the type's width, machine byte order

    // Whole values held (a trailing partial value does not count).
    size_t valueCount() const;
    // Value i at its type; i must be below valueCount().
    int64_t integerAt(size_t i) const;
    double realAt(size_t i) const;
};

// The first array of the list with exactly that name, or null.
const VTKDataArray* findDataArray(const std::vector<VTKDataArray>& list, const std::string& name);

// Upper bound of the bytes one array may decode to (compressed or not);
// larger arrays are refused. The fuzz target lowers it.
void setMaxArrayBytes(size_t bytes);
size_t maxArrayBytes();

// The AppendedData section of a document: raw bytes or Base64 text, taken
// out of the XML before it is parsed (raw data is not XML text).
struct VTKAppendedData {
    const uint8_t* bytes = nullptr;  // right after the "_" marker
    size_t size = 0;
    bool base64 = false;
};

// A VTK XML document ready for the readers: the XML text (zero-terminated,
// parsed in place) with the appended block cut out, and that block.
class VTKDocument {
public:
    // False with error set when the text is not well-formed XML, or nests
    // its elements deeper than kMaxDepth (the XML parser recurses once a
    // level).
    bool parse(const uint8_t* bytes, size_t size);
    const XmlNode* root() const;
    const VTKAppendedData& appended() const { return appended_; }
    const std::string& error() const { return error_; }
    bool nestedTooDeep() const { return nestedTooDeep_; }
    static constexpr int32_t kMaxDepth = 256;

private:
    std::vector<char> text_;
    std::vector<uint8_t> appendedBytes_;
    VTKAppendedData appended_;
    std::unique_ptr<rapidxml::xml_document<char>> document_;
    std::string error_;
    bool nestedTooDeep_ = false;
};

// Copies an attribute's value; false when the element has no such attribute.
bool getXmlAttribute(const XmlNode* node, const char* name, std::string& value);

// Runs the jobs: the first on this thread, the others offered to idle
// loader threads when share is set (a job nobody took runs here as well).
// Returns once every job has run, rethrowing the first exception of one.
void runSideBySide(const std::vector<std::function<void()>>& jobs, bool share);

// The DataArray children of element, count values each, read into list.
struct VTKArrayGroup {
    const XmlNode* element;
    int32_t count;
    std::vector<VTKDataArray>* list;
};

class VTKFile {
public:
    VTKFile(CAELayer* owner, std::string treeName);
    virtual ~VTKFile();
    VTKFile(const VTKFile&) = delete;
    VTKFile& operator=(const VTKFile&) = delete;

    // Reads the document element's attributes; the readers then walk its
    // children. appended is the document's appended block (may be empty).
    virtual void read(const XmlNode* documentElement, const std::string& url, const VTKAppendedData& appended);
    // Loader thread, after read and before the file is attached to its
    // tree: builds what createBuffers uploads, off the render thread.
    virtual void prepare() {}
    // Render thread, on activation: requests the files a multiblock lists.
    virtual void loadChildren() {}
    // index 1 to 6 names one of the known fields; 0 with a name chooses a
    // point field of another name, 0 without one none.
    virtual void setDisplayField(int32_t index, const std::string& name);
    virtual void applyOptions(const DisplayOptions& options);
    // Render thread, on activation: builds the device buffers.
    virtual void createBuffers() {}

    void readDataArrays(const XmlNode* element, int32_t count, std::vector<VTKDataArray>& list);
    // The arrays of several elements in their lists' order; decoded side by
    // side when share is set (each depends only on the file's settings).
    void readDataArrayGroups(const std::vector<VTKArrayGroup>& groups, bool share);
    void readFieldData(const XmlNode* element, std::vector<VTKDataArray>& list);
    // False when the data could not be decoded (the array keeps empty data).
    bool readDataArray(const XmlNode* element, int32_t count, VTKDataArray& array);

    // Called by the file tree only, under its lock.
    void addChild(const std::shared_ptr<VTKFile>& child) { children.push_back(child); }

    VTKFileType fileType = Unrecognised;
    int32_t versionMajor = -1, versionMinor = -1;
    VTKByteOrder byteOrder = VTKByteOrder::Unrecognised;
    VTKHeaderType headerType = VTKHeaderType::Unrecognised;
    bool compressed = false;
    std::string compressorName;  // the compressor attribute as it stands
    CAELayer* owner;             // not owned, may be null
    std::vector<std::shared_ptr<VTKFile>> children;
    std::string url;
    std::string treeName;

protected:
    bool decodeAscii(const char* text, size_t length, int32_t count, VTKDataArray& array);
    bool decodeInline(const char* text, size_t length, VTKDataArray& array);
    bool decodeAppended(VTKDataArray& array);

    VTKAppendedData appended_;
};

// Parses a decimal attribute into a 32-bit integer; false (value unchanged)
// when the text holds no number or one outside the 32-bit range.
bool parseInt32(const std::string& text, int32_t& value);

} // namespace CAE
