#include "Vtk/VtkFile.h"

#include <zlib.h>

#include <locale.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Cae/CaeLayer.h"
#include "Tarv/EngineLog.h"
#include "Threading/SideTask.h"

namespace CAE {

namespace {

std::atomic<size_t> gVtkMaxArrayBytes{size_t(512) << 20};

// ASCII arrays write a full stop; a host may run with a decimal comma, where
// the C library's own conversion stops at the '.'.
double vtkReadDouble(const char* text)
{
    static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(text, nullptr, classic);
}

// Deflate never packs more than about 1032 bytes into one; a block that
// claims more is refused before anything is allocated for it.
constexpr uint64_t kVtkMaxDeflateRatio = 1032;

// Per byte: 0-63 its Base64 value, 64 "=", 65 white space, 66 anything else.
struct VtkBase64Table {
    uint8_t v[256];
    VtkBase64Table()
    {
        for (int i = 0; i < 256; ++i)
            v[i] = 66;
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            v[static_cast<unsigned char>(alphabet[i])] = static_cast<uint8_t>(i);
        v[static_cast<unsigned char>('=')] = 64;
        for (unsigned char c : {' ', '\n', '\r', '\t', '\f', '\v'})
            v[c] = 65;
    }
};
const VtkBase64Table kVtkBase64;

int vtkBase64Value(unsigned char c)
{
    return kVtkBase64.v[c] < 64 ? kVtkBase64.v[c] : -1;
}

bool vtkIsBase64Char(unsigned char c)
{
    return kVtkBase64.v[c] <= 64;
}

bool vtkIsSpace(unsigned char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\v';
}

// Whether the elements of the XML text nest at most maxDepth deep, counted
// over the raw text (comments, declarations and CDATA skipped, quoted
// attribute values read past): an overestimate at worst.
bool vtkNestingWithin(const std::vector<char>& text, int32_t maxDepth)
{
    const std::string_view doc(text.data(), text.size());
    const auto skipPast = [&](size_t from, const char* end) {
        const size_t at = doc.find(end, from);
        return at == std::string_view::npos ? doc.size() : at + std::strlen(end);
    };
    int64_t depth = 0;
    for (size_t i = doc.find('<'); i < doc.size(); i = doc.find('<', i)) {
        if (doc.compare(i, 4, "<!--") == 0) {
            i = skipPast(i + 4, "-->");
        } else if (doc.compare(i, 9, "<![CDATA[") == 0) {
            i = skipPast(i + 9, "]]>");
        } else if (doc.compare(i, 2, "<?") == 0 || doc.compare(i, 2, "<!") == 0) {
            i = skipPast(i + 2, ">");
        } else if (doc.compare(i, 2, "</") == 0) {
            depth = depth > 0 ? depth - 1 : 0;
            i = skipPast(i + 2, ">");
        } else {
            char quote = 0;
            size_t j = i + 1;
            for (; j < doc.size(); ++j) {
                if (quote) {
                    quote = doc[j] == quote ? 0 : quote;
                } else if (doc[j] == '"' || doc[j] == '\'') {
                    quote = doc[j];
                } else if (doc[j] == '>') {
                    break;
                }
            }
            if (j >= doc.size() || doc[j - 1] != '/')
                ++depth;
            if (depth > maxDepth)
                return false;
            i = j;
        }
    }
    return true;
}

// Where the bytes of one array come from: a slice of raw bytes, or Base64
// text decoded as it is read. VTK encodes a block's header and its data as
// separate Base64 runs, each padded, so "=" may stand in the middle.
class VtkByteSource {
public:
    virtual ~VtkByteSource() = default;
    virtual bool take(size_t count, uint8_t* out) = 0;
    // No more than this many bytes can follow.
    virtual size_t bound() const = 0;
};

class VtkRawSource : public VtkByteSource {
public:
    VtkRawSource(const uint8_t* bytes, size_t size) : p_(bytes), end_(bytes + size) {}
    bool take(size_t count, uint8_t* out) override
    {
        if (count > static_cast<size_t>(end_ - p_))
            return false;
        if (count)
            std::memcpy(out, p_, count);
        p_ += count;
        return true;
    }
    size_t bound() const override { return static_cast<size_t>(end_ - p_); }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

class VtkBase64Source : public VtkByteSource {
public:
    VtkBase64Source(const char* text, size_t length) : p_(text), end_(text + length) {}
    bool take(size_t count, uint8_t* out) override
    {
        size_t done = 0;
        // Whole groups of four plain characters straight into out.
        while (have_ == 0 && count - done >= 3 && end_ - p_ >= 4) {
            const uint8_t a = kVtkBase64.v[static_cast<unsigned char>(p_[0])],
                          b = kVtkBase64.v[static_cast<unsigned char>(p_[1])],
                          c = kVtkBase64.v[static_cast<unsigned char>(p_[2])],
                          d = kVtkBase64.v[static_cast<unsigned char>(p_[3])];
            if ((a | b | c | d) >= 64)
                break;  // padding, white space or worse: the careful path
            out[done] = static_cast<uint8_t>((a << 2) | (b >> 4));
            out[done + 1] = static_cast<uint8_t>(((b & 15) << 4) | (c >> 2));
            out[done + 2] = static_cast<uint8_t>(((c & 3) << 6) | d);
            done += 3;
            p_ += 4;
        }
        while (done < count) {
            if (have_ == 0 && !nextGroup())
                return false;
            const size_t n = std::min(count - done, have_);
            std::memcpy(out + done, group_ + used_, n);
            used_ += n;
            have_ -= n;
            done += n;
        }
        return true;
    }
    size_t bound() const override { return have_ + static_cast<size_t>(end_ - p_) / 4 * 3 + 3; }
    bool bad() const { return bad_; }

private:
    // Decodes the next four-character group; white space is skipped.
    bool nextGroup()
    {
        char c[4];
        int n = 0;
        while (n < 4 && p_ < end_) {
            const unsigned char ch = static_cast<unsigned char>(*p_++);
            if (vtkIsSpace(ch))
                continue;
            if (!vtkIsBase64Char(ch)) {
                bad_ = true;
                return false;
            }
            c[n++] = static_cast<char>(ch);
        }
        if (n < 4) {
            if (n > 0)
                bad_ = true;
            return false;
        }
        int v[4];
        for (int i = 0; i < 4; ++i)
            v[i] = c[i] == '=' ? -2 : vtkBase64Value(static_cast<unsigned char>(c[i]));
        // "=" only at the end of a group, and never in its first two places.
        if (v[0] < 0 || v[1] < 0 || (v[2] == -2 && v[3] != -2)) {
            bad_ = true;
            return false;
        }
        group_[0] = static_cast<uint8_t>((v[0] << 2) | (v[1] >> 4));
        have_ = 1;
        if (v[2] >= 0) {
            group_[1] = static_cast<uint8_t>(((v[1] & 15) << 4) | (v[2] >> 2));
            have_ = 2;
            if (v[3] >= 0) {
                group_[2] = static_cast<uint8_t>(((v[2] & 3) << 6) | v[3]);
                have_ = 3;
            }
        }
        used_ = 0;
        return true;
    }

    const char* p_;
    const char* end_;
    uint8_t group_[3] = {0, 0, 0};
    size_t have_ = 0;
    size_t used_ = 0;
    bool bad_ = false;
};

void vtkSwapValues(std::vector<uint8_t>& data, size_t width)
{
    if (width < 2)
        return;
    for (size_t i = 0; i + width <= data.size(); i += width)
        std::reverse(data.begin() + static_cast<std::ptrdiff_t>(i),
                     data.begin() + static_cast<std::ptrdiff_t>(i + width));
}

// Reads one header word of the block in the file's byte order.
bool vtkReadWord(VtkByteSource& source, size_t width, bool bigEndian, uint64_t& value)
{
    uint8_t b[8] = {0};
    if (!source.take(width, b))
        return false;
    value = 0;
    for (size_t i = 0; i < width; ++i) {
        const size_t k = bigEndian ? i : width - 1 - i;
        value = (value << 8) | b[k];
    }
    return true;
}

struct VtkBlockSettings {
    size_t headerWidth;
    bool compressed;
    bool bigEndian;
    const std::string* name;
    const std::string* url;
};

// One array's binary block: a header (byte count, or the block table of the
// compressed layout) and its data.
bool vtkDecodeBlock(VtkByteSource& source, const VtkBlockSettings& s, std::vector<uint8_t>& out)
{
    const size_t cap = gVtkMaxArrayBytes.load();
    const char* name = s.name->c_str();
    const char* url = s.url->c_str();
    out.clear();
    if (!s.compressed) {
        uint64_t size = 0;
        if (!vtkReadWord(source, s.headerWidth, s.bigEndian, size)) {
            Tarv::printMessage(Tarv::LogError, nullptr, "DataArray %s in file %s has no block header.", name, url);
            return false;
        }
        if (size > source.bound() || size > cap) {
            Tarv::printMessage(Tarv::LogError, nullptr,
                               "DataArray %s in file %s claims %llu bytes, more than the file holds.", name, url,
                               static_cast<unsigned long long>(size));
            return false;
        }
        out.resize(static_cast<size_t>(size));
        if (!source.take(out.size(), out.data())) {
            Tarv::printMessage(Tarv::LogError, nullptr, "DataArray %s in file %s ends before its %llu bytes.", name,
                               url, static_cast<unsigned long long>(size));
            out.clear();
            return false;
        }
        return true;
    }

    uint64_t blocks = 0, blockSize = 0, lastSize = 0;
    if (!vtkReadWord(source, s.headerWidth, s.bigEndian, blocks) ||
        !vtkReadWord(source, s.headerWidth, s.bigEndian, blockSize) ||
        !vtkReadWord(source, s.headerWidth, s.bigEndian, lastSize)) {
        Tarv::printMessage(Tarv::LogError, nullptr, "DataArray %s in file %s has no compression header.", name, url);
        return false;
    }
    if (blocks == 0)
        return true;
    if (blocks > source.bound() / s.headerWidth || lastSize > blockSize || blockSize == 0) {
        Tarv::printMessage(Tarv::LogError, nullptr, "DataArray %s in file %s has a broken compression header.", name,
                           url);
        return false;
    }
    std::vector<uint64_t> packed(static_cast<size_t>(blocks));
    uint64_t packedTotal = 0;
    for (uint64_t& p : packed) {
        if (!vtkReadWord(source, s.headerWidth, s.bigEndian, p)) {
            Tarv::printMessage(Tarv::LogError, nullptr, "DataArray %s in file %s has a broken compression header.",
                               name, url);
            return false;
        }
        packedTotal += p;
    }
    const uint64_t last = lastSize ? lastSize : blockSize;
    // (blocks - 1) * blockSize + last, refused before it can overflow.
    if (blockSize > cap || (blocks - 1) > cap / blockSize) {
        Tarv::printMessage(Tarv::LogError, nullptr, "DataArray %s in file %s inflates beyond %zu bytes.", name, url,
                           cap);
        return false;
    }
    const uint64_t total = (blocks - 1) * blockSize + last;
    if (packedTotal > source.bound()) {
        Tarv::printMessage(Tarv::LogError, nullptr,
                           "DataArray %s in file %s claims %llu compressed bytes, more than the file holds.", name, url,
                           static_cast<unsigned long long>(packedTotal));
        return false;
    }
    if (total > cap || total > packedTotal * kVtkMaxDeflateRatio + 64) {
        Tarv::printMessage(Tarv::LogError, nullptr, "DataArray %s in file %s inflates beyond %zu bytes.", name, url,
                           static_cast<size_t>(std::min<uint64_t>(cap, packedTotal * kVtkMaxDeflateRatio + 64)));
        return false;
    }
    out.resize(static_cast<size_t>(total));
    std::vector<uint8_t> input;
    size_t at = 0;
    for (uint64_t b = 0; b < blocks; ++b) {
        const uint64_t want = b + 1 == blocks ? last : blockSize;
        input.resize(static_cast<size_t>(packed[b]));
        if (!source.take(input.size(), input.data())) {
            Tarv::printMessage(Tarv::LogError, nullptr, "DataArray %s in file %s ends inside compressed block %llu.",
                               name, url, static_cast<unsigned long long>(b));
            out.clear();
            return false;
        }
        uLongf got = static_cast<uLongf>(want);
        const int rc = uncompress(out.data() + at, &got, input.data(), static_cast<uLong>(input.size()));
        if (rc != Z_OK || got != want) {
            Tarv::printMessage(Tarv::LogError, nullptr,
                               "DataArray %s in file %s: compressed block %llu does not inflate to its %llu bytes.",
                               name, url, static_cast<unsigned long long>(b), static_cast<unsigned long long>(want));
            out.clear();
            return false;
        }
        at += static_cast<size_t>(want);
    }
    return true;
}

template <class T>
void vtkAppendValue(std::vector<uint8_t>& data, T value)
{
    uint8_t b[sizeof(T)];
    std::memcpy(b, &value, sizeof(T));
    data.insert(data.end(), b, b + sizeof(T));
}

} // namespace

// ------------------------------------------------------------ enumerations ---

VTKFileType parseFileType(const std::string& text)
{
    static const char* const kNames[] = {"ImageData",        "PolyData",         "RectilinearGrid",
                                         "StructuredGrid",   "UnstructuredGrid", "PImageData",
                                         "PPolyData",        "PRectilinearGrid", "PStructuredGrid",
                                         "PUnstructuredGrid", "vtkMultiBlockDataSet"};
    for (int i = 0; i < 11; ++i)
        if (text == kNames[i])
            return static_cast<VTKFileType>(i + 1);
    return Unrecognised;
}

VTKDataType parseDataType(const std::string& text)
{
    static const char* const kNames[] = {"Int8",  "UInt8",  "Int16",  "UInt16",  "Int32",
                                         "UInt32", "Int64", "UInt64", "Float32", "Float64"};
    for (int i = 0; i < 10; ++i)
        if (text == kNames[i])
            return static_cast<VTKDataType>(i + 1);
    return VTKDataType::Unspecified;
}

VTKDataFormat parseDataFormat(const std::string& text)
{
    if (text == "ascii")
        return VTKDataFormat::Ascii;
    if (text == "binary")
        return VTKDataFormat::Binary;
    if (text == "appended")
        return VTKDataFormat::Appended;
    return VTKDataFormat::Unrecognised;
}

size_t dataTypeWidth(VTKDataType type)
{
    switch (type) {
    case VTKDataType::Int8:
    case VTKDataType::UInt8:
        return 1;
    case VTKDataType::Int16:
    case VTKDataType::UInt16:
        return 2;
    case VTKDataType::Int32:
    case VTKDataType::UInt32:
    case VTKDataType::Float32:
        return 4;
    case VTKDataType::Int64:
    case VTKDataType::UInt64:
    case VTKDataType::Float64:
        return 8;
    default:
        return 0;
    }
}

bool isIntegerType(VTKDataType type)
{
    const int32_t t = static_cast<int32_t>(type);
    return t >= 1 && t <= 8;
}

bool parseInt32(const std::string& text, int32_t& value)
{
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE || v < std::numeric_limits<int32_t>::min() ||
        v > std::numeric_limits<int32_t>::max())
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

void parseVersion(const std::string& text, int32_t& major, int32_t& minor)
{
    const size_t dot = text.find('.');
    if (dot == std::string::npos || dot + 1 >= text.size())
        return;
    int32_t a = -1, b = -1;
    if (parseInt32(text.substr(0, dot), a) && parseInt32(text.substr(dot + 1), b)) {
        major = a;
        minor = b;
    }
}

void setMaxArrayBytes(size_t bytes)
{
    gVtkMaxArrayBytes = bytes;
}

size_t maxArrayBytes()
{
    return gVtkMaxArrayBytes.load();
}

// ------------------------------------------------------------- data array ---

size_t VTKDataArray::valueCount() const
{
    const size_t w = dataTypeWidth(type);
    return w ? data.size() / w : 0;
}

int64_t VTKDataArray::integerAt(size_t i) const
{
    const uint8_t* p = data.data() + i * dataTypeWidth(type);
    switch (type) {
    case VTKDataType::Int8:
        return static_cast<int8_t>(*p);
    case VTKDataType::UInt8:
        return *p;
    case VTKDataType::Int16: {
        int16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    case VTKDataType::UInt16: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    case VTKDataType::Int32: {
        int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    case VTKDataType::UInt32: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    case VTKDataType::Int64:
    case VTKDataType::UInt64: {
        int64_t v;
        std::memcpy(&v, p, 8);
        return v;
    }
    case VTKDataType::Float32:
    case VTKDataType::Float64: {
        const double d = realAt(i);
        // NaN and values beyond the range become 0 rather than undefined.
        if (!(d > -9.2e18 && d < 9.2e18))
            return 0;
        return static_cast<int64_t>(d);
    }
    default:
        return 0;
    }
}

double VTKDataArray::realAt(size_t i) const
{
    const uint8_t* p = data.data() + i * dataTypeWidth(type);
    switch (type) {
    case VTKDataType::Float32: {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    case VTKDataType::Float64: {
        double v;
        std::memcpy(&v, p, 8);
        return v;
    }
    case VTKDataType::UInt64: {
        uint64_t v;
        std::memcpy(&v, p, 8);
        return static_cast<double>(v);
    }
    case VTKDataType::Unspecified:
        return 0.0;
    default:
        return static_cast<double>(integerAt(i));
    }
}

const VTKDataArray* findDataArray(const std::vector<VTKDataArray>& list, const std::string& name)
{
    for (const VTKDataArray& a : list)
        if (a.name == name)
            return &a;
    return nullptr;
}

// --------------------------------------------------------------- document ---

bool getXmlAttribute(const XmlNode* node, const char* name, std::string& value)
{
    if (!node)
        return false;
    const rapidxml::xml_attribute<char>* a = node->first_attribute(name, 0, true);
    if (!a)
        return false;
    value.assign(a->value(), a->value_size());
    return true;
}

bool VTKDocument::parse(const uint8_t* bytes, size_t size)
{
    error_.clear();
    appended_ = VTKAppendedData();
    size_t start = 0;
    if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        start = 3;
    const char* begin = reinterpret_cast<const char*>(bytes) + start;
    const char* end = reinterpret_cast<const char*>(bytes) + size;
    const std::string_view all(begin, static_cast<size_t>(end - begin));

    // Appended data is cut out before parsing: raw bytes may hold anything,
    // "<" and zero bytes included. The block runs from the "_" after the
    // start tag to the last closing tag.
    size_t xmlEnd = all.size();
    std::string tail;
    const size_t tag = all.find("<AppendedData");
    if (tag != std::string_view::npos) {
        const size_t close = all.find('>', tag);
        const size_t closing = all.rfind("</AppendedData>");
        if (close != std::string_view::npos && closing != std::string_view::npos && closing > close) {
            size_t marker = close + 1;
            while (marker < closing && vtkIsSpace(static_cast<unsigned char>(all[marker])))
                ++marker;
            std::string encoding;
            {
                // The start tag alone, parsed for its encoding attribute.
                std::string startTag(all.substr(tag, close + 1 - tag));
                if (startTag.size() >= 2 && startTag[startTag.size() - 2] != '/')
                    startTag.insert(startTag.size() - 1, "/");
                startTag.push_back('\0');
                rapidxml::xml_document<char> d;
                try {
                    d.parse<0>(&startTag[0]);
                    getXmlAttribute(d.first_node(), "encoding", encoding);
                } catch (const rapidxml::parse_error&) {
                }
            }
            if (marker < closing && all[marker] == '_') {
                const size_t from = marker + 1;
                appendedBytes_.assign(reinterpret_cast<const uint8_t*>(begin) + from,
                                      reinterpret_cast<const uint8_t*>(begin) + closing);
                appended_.bytes = appendedBytes_.data();
                appended_.size = appendedBytes_.size();
                appended_.base64 = encoding == "base64";
            }
            xmlEnd = close + 1;
            tail = std::string(all.substr(closing));
        }
    }
    text_.assign(begin, begin + xmlEnd);
    text_.insert(text_.end(), tail.begin(), tail.end());
    // rapidxml stops at the first zero byte: the text must not hold one.
    std::replace(text_.begin(), text_.end(), '\0', ' ');
    text_.push_back('\0');
    nestedTooDeep_ = !vtkNestingWithin(text_, kMaxDepth);
    if (nestedTooDeep_) {
        error_ = "its elements nest deeper than " + std::to_string(kMaxDepth) + " levels";
        return false;
    }
    document_ = std::make_unique<rapidxml::xml_document<char>>();
    try {
        document_->parse<rapidxml::parse_no_entity_translation>(text_.data());
    } catch (const rapidxml::parse_error& e) {
        error_ = e.what();
        document_.reset();
        return false;
    }
    return true;
}

const XmlNode* VTKDocument::root() const
{
    return document_ ? document_->first_node() : nullptr;
}

// ------------------------------------------------------------------- file ---

VTKFile::VTKFile(CAELayer* owner_, std::string treeName_) : owner(owner_), treeName(std::move(treeName_)) {}

VTKFile::~VTKFile() = default;

void VTKFile::read(const XmlNode* element, const std::string& url_, const VTKAppendedData& appended)
{
    url = url_;
    appended_ = appended;
    const char* elementName = element ? element->name() : "";
    std::string text;
    if (getXmlAttribute(element, "type", text)) {
        fileType = parseFileType(text);
        if (fileType == Unrecognised)
            Tarv::printMessage(Tarv::LogError, nullptr, "Unknown VTK file type: %s", text.c_str());
    } else {
        Tarv::printMessage(Tarv::LogError, nullptr, "Could not read XML attribute %s in node %s in file %s.", "type",
                           elementName, url.c_str());
    }
    if (getXmlAttribute(element, "version", text))
        parseVersion(text, versionMajor, versionMinor);
    else
        Tarv::printMessage(Tarv::LogError, nullptr, "Could not read XML attribute %s in node %s in file %s.",
                           "version", elementName, url.c_str());
    if (getXmlAttribute(element, "byte_order", text)) {
        if (text == "LittleEndian")
            byteOrder = VTKByteOrder::LittleEndian;
        else if (text == "BigEndian")
            byteOrder = VTKByteOrder::BigEndian;
        else
            Tarv::printMessage(Tarv::LogError, nullptr, "Unknown VTK byte order: %s", text.c_str());
    } else {
        Tarv::printMessage(Tarv::LogError, nullptr, "Could not read XML attribute %s in node %s in file %s.",
                           "byte_order", elementName, url.c_str());
    }
    if (getXmlAttribute(element, "header_type", text))
        headerType = text == "UInt64" ? VTKHeaderType::UInt64
                                      : (text == "UInt32" ? VTKHeaderType::UInt32 : VTKHeaderType::Unrecognised);
    if (getXmlAttribute(element, "compressor", text)) {
        compressorName = text;
        compressed = text == "vtkZLibDataCompressor";
    }
}

void VTKFile::setDisplayField(int32_t index, const std::string& name)
{
    for (const std::shared_ptr<VTKFile>& child : children)
        if (child)
            child->setDisplayField(index, name);
}

void VTKFile::applyOptions(const DisplayOptions& options)
{
    for (const std::shared_ptr<VTKFile>& child : children)
        if (child)
            child->applyOptions(options);
}

void runSideBySide(const std::vector<std::function<void()>>& jobs, bool share)
{
    if (!share || jobs.size() < 2) {
        for (const std::function<void()>& job : jobs)
            job();
        return;
    }
    std::vector<std::exception_ptr> faults(jobs.size());
    std::vector<std::shared_ptr<Threading::SideTask>> sides;
    for (size_t i = 1; i < jobs.size(); ++i)
        sides.push_back(std::make_shared<Threading::SideTask>([&jobs, &faults, i] {
            try {
                jobs[i]();
            } catch (...) {
                faults[i] = std::current_exception();
            }
        }));
    // Refused when no worker waits: then finish() below runs them here.
    Threading::SideTasks::offer(sides);
    try {
        jobs[0]();
    } catch (...) {
        faults[0] = std::current_exception();
    }
    // Every side task has ended before what it writes goes out of scope.
    for (const std::shared_ptr<Threading::SideTask>& side : sides)
        side->finish();
    for (const std::exception_ptr& fault : faults)
        if (fault)
            std::rethrow_exception(fault);
}

void VTKFile::readDataArrays(const XmlNode* element, int32_t count, std::vector<VTKDataArray>& list)
{
    readDataArrayGroups({{element, count, &list}}, false);
}

void VTKFile::readDataArrayGroups(const std::vector<VTKArrayGroup>& groups, bool share)
{
    // Every array's place first (the lists stop growing), then the decoding.
    struct Slot {
        const XmlNode* element;
        int32_t count;
        std::vector<VTKDataArray>* list;
        size_t index;
    };
    std::vector<Slot> slots;
    for (const VTKArrayGroup& group : groups)
        for (const XmlNode* child = group.element->first_node(); child; child = child->next_sibling()) {
            if (std::strcmp(child->name(), "DataArray") == 0) {
                slots.push_back({child, group.count, group.list, group.list->size()});
                group.list->emplace_back();
            } else {
                Tarv::printMessage(Tarv::LogWarning, nullptr, "Unsupported node type %s in file %s.", child->name(),
                                   url.c_str());
            }
        }
    std::vector<std::function<void()>> jobs;
    for (const Slot& slot : slots)
        jobs.push_back([this, slot] { readDataArray(slot.element, slot.count, (*slot.list)[slot.index]); });
    runSideBySide(jobs, share);
}

void VTKFile::readFieldData(const XmlNode* element, std::vector<VTKDataArray>& list)
{
    for (const XmlNode* child = element->first_node(); child; child = child->next_sibling()) {
        if (std::strcmp(child->name(), "DataArray") == 0) {
            int32_t tuples = -1;
            std::string text;
            if (getXmlAttribute(child, "NumberOfTuples", text))
                parseInt32(text, tuples);
            VTKDataArray array;
            readDataArray(child, tuples, array);
            list.push_back(std::move(array));
        } else {
            Tarv::printMessage(Tarv::LogWarning, nullptr, "Unsupported node type %s in file %s.", child->name(),
                               url.c_str());
        }
    }
}

bool VTKFile::readDataArray(const XmlNode* element, int32_t count, VTKDataArray& array)
{
    const char* elementName = element->name();
    std::string text;
    if (getXmlAttribute(element, "type", text))
        array.type = parseDataType(text);
    else
        Tarv::printMessage(Tarv::LogError, nullptr, "Could not read XML attribute %s in node %s in file %s.", "type",
                           elementName, url.c_str());
    if (!getXmlAttribute(element, "Name", array.name))
        Tarv::printMessage(Tarv::LogError, nullptr, "Could not read XML attribute %s in node %s in file %s.", "Name",
                           elementName, url.c_str());
    if (getXmlAttribute(element, "NumberOfComponents", text) && !parseInt32(text, array.numberOfComponents))
        Tarv::printMessage(Tarv::LogError, nullptr, "NumberOfComponents \"%s\" of DataArray %s in file %s is not a number.",
                           text.c_str(), array.name.c_str(), url.c_str());
    if (getXmlAttribute(element, "NumberOfTuples", text))
        parseInt32(text, array.numberOfTuples);
    if (getXmlAttribute(element, "format", text))
        array.format = parseDataFormat(text);
    else
        Tarv::printMessage(Tarv::LogError, nullptr, "Could not read XML attribute %s in node %s in file %s.",
                           "format", elementName, url.c_str());
    if (getXmlAttribute(element, "offset", text))
        parseInt32(text, array.offset);

    if (array.format == VTKDataFormat::Appended)
        return decodeAppended(array);
    const char* value = element->value();
    const size_t length = element->value_size();
    if (length == 0)
        return true;
    switch (array.format) {
    case VTKDataFormat::Binary:
        return decodeInline(value, length, array);
    case VTKDataFormat::Ascii: {
        const int32_t values = array.numberOfComponents > 0 && count >= 0
                                   ? static_cast<int32_t>(std::min<int64_t>(
                                         int64_t(array.numberOfComponents) * count, std::numeric_limits<int32_t>::max()))
                                   : count;
        return decodeAscii(value, length, values, array);
    }
    default:
        Tarv::printMessage(Tarv::LogWarning, nullptr, "Unknown DataArray format. Cannot decode data for Name = %s",
                           array.name.c_str());
        return false;
    }
}

bool VTKFile::decodeAscii(const char* text, size_t length, int32_t count, VTKDataArray& array)
{
    if (array.type == VTKDataType::Unspecified) {
        Tarv::printMessage(Tarv::LogError, nullptr, "Cannot read Ascii DataArray: Unspecified DataArray type.");
        return false;
    }
    if (count < 0) {
        Tarv::printMessage(Tarv::LogError, nullptr, "Cannot read Ascii DataArray: No count is given.");
        return false;
    }
    if (byteOrder == VTKByteOrder::BigEndian) {
        Tarv::printMessage(Tarv::LogError, nullptr, "Cannot read Ascii DataArray: BigEndian is not currently supported.");
        return false;
    }
    const size_t width = dataTypeWidth(array.type);
    // The count sizes the reservation only, and never beyond what the text
    // can hold (one value needs at least two characters but the last).
    array.data.reserve(std::min<size_t>(static_cast<size_t>(count), length / 2 + 1) * width);
    std::string token;
    const char* p = text;
    const char* end = text + length;
    while (p < end) {
        while (p < end && vtkIsSpace(static_cast<unsigned char>(*p)))
            ++p;
        if (p >= end)
            break;
        const char* q = p;
        while (q < end && !vtkIsSpace(static_cast<unsigned char>(*q)))
            ++q;
        token.assign(p, q);
        p = q;
        const char* s = token.c_str();
        switch (array.type) {
        case VTKDataType::Float32:
            vtkAppendValue(array.data, static_cast<float>(vtkReadDouble(s)));
            break;
        case VTKDataType::Float64:
            vtkAppendValue(array.data, vtkReadDouble(s));
            break;
        case VTKDataType::UInt64:
            vtkAppendValue(array.data, static_cast<uint64_t>(std::strtoull(s, nullptr, 10)));
            break;
        default: {
            const int64_t v = std::strtoll(s, nullptr, 10);
            switch (width) {
            case 1:
                vtkAppendValue(array.data, static_cast<uint8_t>(v));
                break;
            case 2:
                vtkAppendValue(array.data, static_cast<uint16_t>(v));
                break;
            case 4:
                vtkAppendValue(array.data, static_cast<uint32_t>(v));
                break;
            default:
                vtkAppendValue(array.data, v);
                break;
            }
        }
        }
    }
    if (array.data.empty()) {
        Tarv::printMessage(Tarv::LogError, nullptr, "Cannot read Ascii DataArray: No Values.");
        return false;
    }
    return true;
}

bool VTKFile::decodeInline(const char* text, size_t length, VTKDataArray& array)
{
    if (!compressorName.empty() && !compressed) {
        Tarv::printMessage(Tarv::LogError, nullptr, "Unsupported compressor %s in file %s. Cannot decode %s.",
                           compressorName.c_str(), url.c_str(), array.name.c_str());
        return false;
    }
    // Leading and trailing characters outside the alphabet (white space,
    // mostly) are not part of the data.
    const char* begin = text;
    const char* end = text + length;
    while (begin < end && !vtkIsBase64Char(static_cast<unsigned char>(*begin)))
        ++begin;
    while (end > begin && !vtkIsBase64Char(static_cast<unsigned char>(end[-1])))
        --end;
    VtkBase64Source source(begin, static_cast<size_t>(end - begin));
    const VtkBlockSettings settings{headerType == VTKHeaderType::UInt64 ? size_t(8) : size_t(4), compressed,
                                    byteOrder == VTKByteOrder::BigEndian, &array.name, &url};
    if (!vtkDecodeBlock(source, settings, array.data)) {
        if (source.bad())
            Tarv::printMessage(Tarv::LogError, nullptr, "DataArray %s in file %s is not valid Base64.",
                               array.name.c_str(), url.c_str());
        array.data.clear();
        return false;
    }
    if (byteOrder == VTKByteOrder::BigEndian)
        vtkSwapValues(array.data, dataTypeWidth(array.type));
    return true;
}

bool VTKFile::decodeAppended(VTKDataArray& array)
{
    if (!compressorName.empty() && !compressed) {
        Tarv::printMessage(Tarv::LogError, nullptr, "Unsupported compressor %s in file %s. Cannot decode %s.",
                           compressorName.c_str(), url.c_str(), array.name.c_str());
        return false;
    }
    if (!appended_.bytes) {
        Tarv::printMessage(Tarv::LogError, nullptr, "DataArray %s in file %s refers to appended data the file lacks.",
                           array.name.c_str(), url.c_str());
        return false;
    }
    if (array.offset < 0 || static_cast<size_t>(array.offset) >= appended_.size) {
        Tarv::printMessage(Tarv::LogError, nullptr,
                           "DataArray %s in file %s has offset %d outside the appended data (%zu bytes).",
                           array.name.c_str(), url.c_str(), array.offset, appended_.size);
        return false;
    }
    const VtkBlockSettings settings{headerType == VTKHeaderType::UInt64 ? size_t(8) : size_t(4), compressed,
                                    byteOrder == VTKByteOrder::BigEndian, &array.name, &url};
    const uint8_t* from = appended_.bytes + array.offset;
    const size_t left = appended_.size - static_cast<size_t>(array.offset);
    bool ok;
    if (appended_.base64) {
        VtkBase64Source source(reinterpret_cast<const char*>(from), left);
        ok = vtkDecodeBlock(source, settings, array.data);
    } else {
        VtkRawSource source(from, left);
        ok = vtkDecodeBlock(source, settings, array.data);
    }
    if (!ok) {
        array.data.clear();
        return false;
    }
    if (byteOrder == VTKByteOrder::BigEndian)
        vtkSwapValues(array.data, dataTypeWidth(array.type));
    return true;
}

} // namespace CAE
