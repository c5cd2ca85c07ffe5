#pragma once

// The parameter records of the CAE layer's commands, bound from their JSON
// by the binder in JsonBinder.h.

#include <cstdint>
#include <string>
#include <vector>

namespace CAE {

// The only file type the layer reads.
enum class FileType : int32_t { VTK = 0 };

// "add", and each file of "addFileSeries"; a file tree keeps a copy.
struct FileSeriesDescription {
    std::string base_url;
    std::string filename;
    std::string regex_file_filter;
    bool hasFileFilter = false;
    FileType type = FileType::VTK;
    std::string name;  // the tree's name; "addFileSeries" sets it to the file name
};

struct FileSeriesItem {
    std::string name;
    float time = 0.0f;
};

// "addFileSeries".
struct FileSeries {
    std::vector<FileSeriesItem> files;
    std::string base_url;
    int32_t initialFileIndex = 0;
    FileType type = FileType::VTK;
};

// A value that a command may leave out.
template <class T>
struct Optional {
    T value{};
    bool set = false;
};

struct Color4 {
    float v[4] = {0, 0, 0, 0};
};

// "setOptions": only the keys present change anything.
struct DisplayOptions {
    Optional<bool> draw_mesh, mesh_wireframe, mesh_culling, mesh_static_color;
    Optional<bool> draw_cells, cell_wireframe, cell_culling, cell_static_color;
    Optional<bool> draw_points, point_static_color;
    Optional<Color4> mesh_color, cell_color, point_color;
};

// A colour stop: four bytes in the given order.
struct ColorStop {
    uint8_t b[4] = {0, 0, 0, 0};
};

// "createDummyColorTexture".
struct ColorTextureDescription {
    std::string name;
    std::vector<ColorStop> colors;
    float min = 0.0f;
    float max = 0.0f;
};

// "drawDataSet" and "showFileSeries".
struct NameSelection {
    std::string name;
};
using DataSetSelection = NameSelection;
using FileSeriesSelection = NameSelection;

// The display field index of a field name: 1 k, 2 nut, 3 omega, 4 p, 5 U,
// 6 UNear, 0 for anything else.
int32_t displayFieldIndex(const std::string& name);
// The field name of an index 1 to 6; empty for any other.
const char* displayFieldName(int32_t index);

} // namespace CAE
