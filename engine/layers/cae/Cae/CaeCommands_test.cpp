#include "Cae/JsonBinder.h"

#include <gtest/gtest.h>
#include <json/reader.h>

namespace {

Json::Value parse(const std::string& text)
{
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

TEST(CaeBinding, RecordsBindOrFailWithTheirErrorName)
{
    struct Case {
        const char* json;
        const char* error;  // empty: binds
    } add[] = {
        {R"({"type": "VTK", "base_url": "C:/run/", "filename": "step0.vtm"})", ""},
        {R"({"type": "VTK", "base-url": "C:/run/", "filename": "a", "unknown": [1]})", ""},
        {R"({"type": "VTX", "base_url": "C:/run/", "filename": "a"})", "IlligalDataValue"},
        {R"({"base_url": "C:/run/", "filename": "a"})", "UnassignedRequiredMember"},
        {R"({"type": "VTK", "filename": "a"})", "UnassignedRequiredMember"},
        {R"({"type": "VTK", "base_url": 5, "filename": "a"})", "ExpectedString"},
        {R"([1, 2])", "ExpectedObjectStart"},
    };
    for (const Case& c : add) {
        CAE::FileSeriesDescription d;
        std::string error;
        const bool ok = CAE::bindRecord(parse(c.json), d, error);
        EXPECT_EQ(ok, std::string(c.error).empty()) << c.json;
        EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error) << c.json;
    }

    CAE::FileSeriesDescription d;
    std::string error;
    ASSERT_TRUE(CAE::bindRecord(parse(R"({"type": "VTK", "base_url": "b/", "filename": "f", "regex-file-filter": "u$"})"),
                                d, error));
    EXPECT_EQ(d.base_url + d.filename, "b/f");
    EXPECT_TRUE(d.hasFileFilter);
    EXPECT_EQ(d.regex_file_filter, "u$");

    // The description shows the text with a caret under the failing value.
    CAE::NameSelection s;
    EXPECT_FALSE(CAE::bindRecord(parse(R"({"name": 3})"), s, error));
    EXPECT_EQ(error, "ExpectedString\n{\"name\":3}\n        ^");
}

TEST(CaeBinding, OptionsColoursAndRamps)
{
    CAE::DisplayOptions o;
    std::string error;
    ASSERT_TRUE(CAE::bindRecord(parse(R"({"draw_points": true, "mesh_color": [1, 0, 0, 1]})"), o, error));
    EXPECT_TRUE(o.draw_points.set && o.draw_points.value);
    EXPECT_FALSE(o.draw_mesh.set);
    EXPECT_TRUE(o.mesh_color.set);
    EXPECT_FALSE(CAE::bindRecord(parse(R"({"draw_points": "yes"})"), o, error));
    EXPECT_FALSE(CAE::bindRecord(parse(R"({"cell_color": [1, 0, 0]})"), o, error));
    EXPECT_FALSE(CAE::bindRecord(parse(R"({"cell_color": [1, 0, 0, 1, 1]})"), o, error));

    CAE::ColorTextureDescription t;
    ASSERT_TRUE(CAE::bindRecord(parse(R"({"name": "p", "min": 0, "max": 2.5})"), t, error));
    EXPECT_TRUE(t.colors.empty());
    EXPECT_FLOAT_EQ(t.max, 2.5f);
    EXPECT_FALSE(CAE::bindRecord(parse(R"({"name": "p", "max": 1})"), t, error));
    EXPECT_EQ(error.substr(0, 24), "UnassignedRequiredMember");
    EXPECT_FALSE(CAE::bindRecord(parse(R"({"name": "p", "min": 0, "max": 1, "colors": [[300, 0, 0, 0]]})"), t, error));

    CAE::FileSeries series;
    ASSERT_TRUE(CAE::bindRecord(parse(R"({"type": "VTK", "base_url": "", "initialFileIndex": 2,
        "files": [{"name": "a", "time": 0}, {"name": "b", "time": 1.5}]})"), series, error));
    EXPECT_EQ(series.files.size(), 2u);
    EXPECT_FALSE(CAE::bindRecord(parse(R"({"type": "VTK", "base_url": "", "files": [{"name": "a"}]})"), series, error));

    EXPECT_EQ(CAE::displayFieldIndex("UNear"), 6);
    EXPECT_EQ(CAE::displayFieldIndex("u"), 0);
}

} // namespace
