#include "Vtk/VtkFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "Vtk/VtkHandler.h"
#include "Vtk/VtkLogCapture.h"
#include "Vtk/VtkReaders.h"
#include "Vtk/VtkTestSupport.h"
#include "Utils/CommaLocale.h"

namespace {

using CAE::VTKDataArray;
using CAE::VTKDataType;

// A PolyData document around one DataArray element under Points.
std::string pointsDocument(const std::string& rootAttributes, const std::string& arrayAttributes,
                           const std::string& text, const std::string& appended = "")
{
    std::string doc = "<?xml version=\"1.0\"?>\n<VTKFile type=\"PolyData\" version=\"1.0\" " + rootAttributes +
                      ">\n<PolyData><Piece NumberOfPoints=\"2\" NumberOfPolys=\"0\"><Points>\n<DataArray " +
                      arrayAttributes + ">" + text + "</DataArray>\n</Points></Piece></PolyData>\n";
    if (!appended.empty())
        doc += "<AppendedData encoding=\"raw\">\n   _" + appended + "\n  </AppendedData>\n";
    return doc + "</VTKFile>\n";
}

std::shared_ptr<CAE::VTKPolyDataFile> loadPoly(const std::string& doc)
{
    CAE::VTKHandler handler(nullptr, "");
    return std::dynamic_pointer_cast<CAE::VTKPolyDataFile>(
        handler.load(reinterpret_cast<const uint8_t*>(doc.data()), doc.size(), "test.vtp"));
}

const VTKDataArray& firstPoints(const std::shared_ptr<CAE::VTKPolyDataFile>& file)
{
    static VTKDataArray none;
    return file && !file->piece.points.empty() ? file->piece.points.front() : none;
}

std::vector<uint8_t> floatBytes(const std::vector<float>& v)
{
    return CaeTest::bytesOf(v);
}

TEST(VtkDocumentAttributes, VersionCompressorAndTypes)
{
    struct Case {
        const char* version;
        int major, minor;
    } versions[] = {{"0.1", 0, 1}, {"1", -1, -1}, {"1.", -1, -1}, {"2.2", 2, 2}, {"x.y", -1, -1}};
    for (const Case& c : versions) {
        int32_t a = -1, b = -1;
        CAE::parseVersion(c.version, a, b);
        EXPECT_EQ(a, c.major) << c.version;
        EXPECT_EQ(b, c.minor) << c.version;
    }
    EXPECT_EQ(CAE::parseDataType("Int64"), VTKDataType::Int64);
    EXPECT_EQ(CAE::parseDataType("UInt64"), VTKDataType::UInt64);
    EXPECT_EQ(CAE::parseDataType("float32"), VTKDataType::Unspecified);
    EXPECT_EQ(CAE::parseFileType("vtkMultiBlockDataSet"), CAE::MultiBlockDataSet);
    EXPECT_EQ(CAE::parseFileType("PolyData "), CAE::Unrecognised);
    EXPECT_FALSE(CAE::isIntegerType(VTKDataType::Float32));
    EXPECT_TRUE(CAE::isIntegerType(VTKDataType::UInt64));

    auto file = loadPoly(pointsDocument("byte_order=\"LittleEndian\" compressor=\"vtkZLibDataCompressor\"",
                                        "type=\"Float32\" Name=\"P\" format=\"ascii\"", "1 2"));
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->compressed);
    EXPECT_EQ(file->versionMajor, 1);
    file = loadPoly(pointsDocument("byte_order=\"LittleEndian\" compressor=\"vtkZLibDataCompressor2\"",
                                   "type=\"Float32\" Name=\"P\" format=\"ascii\"", "1 2"));
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->compressed);
}

TEST(VtkAsciiArrays, ValuesAreNarrowedAndEveryBlankSeparates)
{
    struct Case {
        const char* type;
        const char* text;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"Int16", "70000 -1", {0x70, 0x11, 0xFF, 0xFF}},
        {"UInt8", "\n 1\r\n2\t3  ", {1, 2, 3}},
        {"Int64", "-5000000000", {0x00, 0x0E, 0xFA, 0xD5, 0xFE, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        auto file = loadPoly(pointsDocument("byte_order=\"LittleEndian\"",
                                            std::string("type=\"") + c.type + "\" Name=\"P\" format=\"ascii\"", c.text));
        EXPECT_EQ(firstPoints(file).data, c.bytes) << c.type << " " << c.text;
    }
    auto file = loadPoly(pointsDocument("byte_order=\"LittleEndian\"", "type=\"Float32\" Name=\"P\" format=\"ascii\"",
                                        "1.5\n2.5 "));
    EXPECT_EQ(firstPoints(file).data, floatBytes({1.5f, 2.5f}));
    {
        // In a host that runs with a decimal comma the file's full stops
        // still read whole (1.5 was 1).
        const TestSupport::CommaNumericLocale comma;
        ASSERT_TRUE(comma.active()) << comma.why();
        file = loadPoly(pointsDocument("byte_order=\"LittleEndian\"", "type=\"Float32\" Name=\"P\" format=\"ascii\"",
                                       "1.5\n-2.25e1 "));
        EXPECT_EQ(firstPoints(file).data, floatBytes({1.5f, -22.5f}));
    }

    CaeTest::LogCapture log;
    file = loadPoly(pointsDocument("byte_order=\"BigEndian\"", "type=\"Float32\" Name=\"P\" format=\"ascii\"", "1"));
    EXPECT_TRUE(firstPoints(file).data.empty());
    EXPECT_TRUE(log.has("Cannot read Ascii DataArray: BigEndian is not currently supported."));
    file = loadPoly(pointsDocument("byte_order=\"LittleEndian\"", "type=\"Float16\" Name=\"P\" format=\"ascii\"", "1"));
    EXPECT_TRUE(log.has("Cannot read Ascii DataArray: Unspecified DataArray type."));
}

// Inline Base64 in every layout VTK writes: 32- and 64-bit headers, plain and
// compressed in several blocks (header and data encoded as separate runs,
// so "=" stands in the middle), line breaks inside, big-endian files.
TEST(VtkBinaryArrays, InlineLayoutsDecodeToTheSameValues)
{
    std::vector<float> values;
    for (int i = 0; i < 300; ++i)
        values.push_back(i * 0.25f - 7.0f);
    const std::vector<uint8_t> raw = floatBytes(values);
    struct Case {
        const char* name;
        std::string header;
        std::string text;
    };
    std::vector<Case> cases;
    cases.push_back({"plain 32", "header_type=\"UInt32\"", CaeTest::base64(CaeTest::plainBlock(raw, 4))});
    cases.push_back({"plain, version 0.1 without header_type", "", CaeTest::base64(CaeTest::plainBlock(raw, 4))});
    cases.push_back({"plain 64", "header_type=\"UInt64\"", CaeTest::base64(CaeTest::plainBlock(raw, 8))});
    const CaeTest::CompressedBlock z = CaeTest::zlibBlock(raw, 256, 8);
    cases.push_back({"zlib 64", "header_type=\"UInt64\" compressor=\"vtkZLibDataCompressor\"",
                     CaeTest::base64(z.header) + CaeTest::base64(z.data)});
    const CaeTest::CompressedBlock z4 = CaeTest::zlibBlock(raw, 1200, 4);
    std::string wrapped = CaeTest::base64(z4.header) + CaeTest::base64(z4.data);
    for (size_t at = 76; at < wrapped.size(); at += 77)
        wrapped.insert(at, "\n");
    cases.push_back({"zlib 32 wrapped", "header_type=\"UInt32\" compressor=\"vtkZLibDataCompressor\"", wrapped});
    for (const Case& c : cases) {
        auto file = loadPoly(pointsDocument("byte_order=\"LittleEndian\" " + c.header,
                                            "type=\"Float32\" Name=\"P\" NumberOfComponents=\"3\" format=\"binary\"",
                                            "\n   " + c.text + "\n  "));
        EXPECT_EQ(firstPoints(file).data, raw) << c.name;
    }

    std::vector<uint8_t> swapped(raw.size());
    for (size_t i = 0; i < raw.size(); i += 4)
        for (int k = 0; k < 4; ++k)
            swapped[i + k] = raw[i + 3 - k];
    const uint32_t n = uint32_t(swapped.size());
    std::vector<uint8_t> block = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    block.insert(block.end(), swapped.begin(), swapped.end());
    auto file = loadPoly(pointsDocument("byte_order=\"BigEndian\" header_type=\"UInt32\"",
                                        "type=\"Float32\" Name=\"P\" format=\"binary\"", CaeTest::base64(block)));
    EXPECT_EQ(firstPoints(file).data, raw) << "big-endian";
}

TEST(VtkBinaryArrays, AppendedRawAndBase64Data)
{
    const std::vector<uint8_t> a = floatBytes({1, 2, 3, 4, 5, 6});
    const std::vector<uint8_t> block = CaeTest::plainBlock(a, 8);
    // Raw bytes may hold "<" and zero bytes.
    std::vector<uint8_t> junk = {'<', 0, '>', '&'};
    std::string appended(junk.begin(), junk.end());
    appended += std::string(block.begin(), block.end());
    auto file = loadPoly(pointsDocument("byte_order=\"LittleEndian\" header_type=\"UInt64\"",
                                        "type=\"Float32\" Name=\"P\" format=\"appended\" offset=\"4\"", "", appended));
    EXPECT_EQ(firstPoints(file).data, a);

    const CaeTest::CompressedBlock z = CaeTest::zlibBlock(a, 8, 4);
    const std::string text = "AAAA" + CaeTest::base64(z.header) + CaeTest::base64(z.data);
    std::string doc = pointsDocument("byte_order=\"LittleEndian\" header_type=\"UInt32\" compressor=\"vtkZLibDataCompressor\"",
                                     "type=\"Float32\" Name=\"P\" format=\"appended\" offset=\"4\"", "");
    doc.insert(doc.rfind("</VTKFile>"), "<AppendedData encoding=\"base64\">_" + text + "</AppendedData>\n");
    file = loadPoly(doc);
    EXPECT_EQ(firstPoints(file).data, a);
}

// Counts, sizes and offsets come from the file: each lie is refused with a
// message, the array stays empty and nothing is allocated for the claim.
TEST(VtkBinaryArrays, LyingInputIsRefusedWithClearErrors)
{
    const std::vector<uint8_t> raw = floatBytes({1, 2, 3});
    struct Case {
        const char* name;
        std::string root;
        std::string array;
        std::string text;
        std::string appended;
        const char* message;
    };
    std::vector<uint8_t> lying = CaeTest::plainBlock(raw, 8);
    lying[0] = 0xFF;
    lying[5] = 0x7F;  // claims far more than follows
    CaeTest::CompressedBlock bomb = CaeTest::zlibBlock(std::vector<uint8_t>(4096, 0), 4096, 8);
    // The header now claims 2^40 bytes of output from a few bytes of input.
    bomb.header.clear();
    CaeTest::putWord(bomb.header, 1, 8);
    CaeTest::putWord(bomb.header, uint64_t(1) << 40, 8);
    CaeTest::putWord(bomb.header, 0, 8);
    CaeTest::putWord(bomb.header, 20, 8);
    CaeTest::CompressedBlock ratio = CaeTest::zlibBlock(std::vector<uint8_t>(4096, 0), 4096, 8);
    ratio.header.clear();
    CaeTest::putWord(ratio.header, 1, 8);
    CaeTest::putWord(ratio.header, 300u << 20, 8);
    CaeTest::putWord(ratio.header, 0, 8);
    CaeTest::putWord(ratio.header, ratio.data.size(), 8);
    CaeTest::CompressedBlock wrongSize = CaeTest::zlibBlock(raw, 64, 8);
    wrongSize.header[16] = 8;  // the last block claims 8 bytes; its data inflates to 12
    const std::string z = "header_type=\"UInt64\" compressor=\"vtkZLibDataCompressor\" byte_order=\"LittleEndian\"";
    const std::string plain = "header_type=\"UInt64\" byte_order=\"LittleEndian\"";
    const std::string binary = "type=\"Float32\" Name=\"P\" format=\"binary\"";
    const std::vector<Case> cases = {
        {"lying size", plain, binary, CaeTest::base64(lying), "", "more than the file holds"},
        {"bad base64", plain, binary, "AAAA*AAA", "", "is not valid Base64"},
        {"short base64", plain, binary, "AAA", "", "is not valid Base64"},
        {"zlib bomb header", z, binary, CaeTest::base64(bomb.header) + CaeTest::base64(bomb.data), "",
         "inflates beyond"},
        {"ratio beyond deflate", z, binary, CaeTest::base64(ratio.header) + CaeTest::base64(ratio.data), "",
         "inflates beyond"},
        {"block inflates to another size", z, binary, CaeTest::base64(wrongSize.header) + CaeTest::base64(wrongSize.data),
         "", "does not inflate to its"},
        {"offset past appended data", plain, "type=\"Float32\" Name=\"P\" format=\"appended\" offset=\"999\"", "",
         "abcd", "outside the appended data"},
        {"negative offset", plain, "type=\"Float32\" Name=\"P\" format=\"appended\" offset=\"-8\"", "", "abcd",
         "outside the appended data"},
        {"appended without block", plain, "type=\"Float32\" Name=\"P\" format=\"appended\" offset=\"0\"", "", "",
         "appended data the file lacks"},
        {"other compressor", "compressor=\"vtkLZ4DataCompressor\" byte_order=\"LittleEndian\"", binary, "AAAA", "",
         "Unsupported compressor vtkLZ4DataCompressor"},
    };
    for (const Case& c : cases) {
        CaeTest::LogCapture log;
        auto file = loadPoly(pointsDocument(c.root, c.array, c.text, c.appended));
        ASSERT_TRUE(file) << c.name;
        EXPECT_TRUE(firstPoints(file).data.empty()) << c.name;
        EXPECT_TRUE(log.has(c.message)) << c.name << "\n" << log.all();
        // The points cannot be read, and that is said too.
        CAE::CAEPolyHostData host;
        EXPECT_FALSE(file->buildHostData(host)) << c.name;
    }
}

std::string vtkFileRepeated(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

TEST(VtkDocuments, BrokenDocumentsCreateNoFile)
{
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {"<VTKFile type=\"PolyData\"><PolyData>", "is not well-formed XML"},
        {"<VTKFile version=\"1.0\"/>", "Could not read file type from VTK file"},
        {"<VTKFile type=\"Image\"/>", "Unknown VTK file type: Image"},
        {"<VTKFile type=\"ImageData\"/>", "Unsupported VTK file type for file"},
        {"", "Could not read file type"},
        {"# vtk DataFile Version 3.0\nsquare\nASCII\nDATASET POLYDATA\nPOINTS 3 float\n0 0 0 1 0 0 0 1 0\n",
         "VTK file x.vtp is in the legacy format (\"# vtk DataFile Version\"), which is not read: only the XML "
         "formats (.vtp, .vtu, .vtm) are."},
        // Nested deeper than the reader takes (the XML parser would run out
        // of stack on 200,000 levels).
        {"<VTKFile type=\"PolyData\"><PolyData>" + vtkFileRepeated("<a>", 200000) + vtkFileRepeated("</a>", 200000) +
             "</PolyData></VTKFile>",
         "VTK file x.vtp is not read: its elements nest deeper than 256 levels."},
    };
    for (const Case& c : cases) {
        CaeTest::LogCapture log;
        CAE::VTKHandler handler(nullptr, "");
        EXPECT_FALSE(handler.load(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size(), "x.vtp"));
        EXPECT_TRUE(log.has(c.message)) << c.text << "\n" << log.all();
    }
    // Self-closed elements, comments and quoted ">" count no level.
    CaeTest::LogCapture flatLog;
    CAE::VTKHandler flat(nullptr, "");
    const std::string wide = "<VTKFile type=\"PolyData\"><PolyData>" +
                             vtkFileRepeated("<a b=\"<c>\"/><!-- <d> -->", 300) + "</PolyData></VTKFile>";
    EXPECT_TRUE(flat.load(reinterpret_cast<const uint8_t*>(wide.data()), wide.size(), "x.vtp"));
    EXPECT_FALSE(flatLog.has("nest deeper")) << flatLog.all();
    // A byte-order mark is skipped.
    const std::string withMark = "\xEF\xBB\xBF" + pointsDocument("byte_order=\"LittleEndian\"",
                                                               "type=\"Float32\" Name=\"P\" format=\"ascii\"", "1 2");
    EXPECT_TRUE(loadPoly(withMark));
}

} // namespace
