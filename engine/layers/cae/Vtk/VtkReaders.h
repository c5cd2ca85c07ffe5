#pragma once

// The three VTK XML readers the CAE layer draws from: PolyData (a result
// surface), UnstructuredGrid (the edges of volume cells) and
// vtkMultiBlockDataSet (a list of further files, requested on activation).

#include <cstdint>
#include <string>
#include <vector>

#include "Cae/CaeRenderables.h"
#include "Vtk/VtkFile.h"

namespace CAE {

// The arrays of one Piece element (several Piece elements add up).
struct VTKPiece {
    int32_t numberOfPoints = -1;
    int32_t numberOfCells = -1;  // NumberOfPolys or NumberOfCells
    std::vector<VTKDataArray> points;
    std::vector<VTKDataArray> pointData;
    std::vector<VTKDataArray> cells;
    std::vector<VTKDataArray> cellData;
};

// What a PolyData file uploads: per vertex its position and the fields of
// U, UNear, k, nut, omega and p the file has, triangles fanned from the
// polygons and their outlines.
// A scalar point field of another name than the known six, carried in the
// place of a known scalar field the file lacks: drawn as that field's index.
struct VTKNamedField {
    std::string name;
    int32_t displayIndex = 0;
};

struct CAEPolyHostData {
    std::vector<float> vertices;
    uint32_t fields = 0;  // Render::CAEVertexField bits the vertices carry
    std::vector<VTKNamedField> namedFields;
    std::vector<uint32_t> triangles;
    std::vector<uint32_t> edges;
};

class VTKPolyDataFile : public VTKFile {
public:
    using VTKFile::VTKFile;
    ~VTKPolyDataFile() override;

    void read(const XmlNode* documentElement, const std::string& url, const VTKAppendedData& appended) override;
    void setDisplayField(int32_t index, const std::string& name) override;
    void applyOptions(const DisplayOptions& options) override;
    void prepare() override;
    void createBuffers() override;

    // The host copies of the buffers; false (with the error logged) when the
    // points cannot be read, and then nothing is uploaded.
    bool buildHostData(CAEPolyHostData& out) const;
    // Positions and the known point fields the file has (their bits in
    // fields), Render::caeVertexBytes(fields) a point; scalar fields of
    // other names take the places of known scalar fields the file lacks.
    bool buildVertices(std::vector<float>& vertices, uint32_t& fields, std::vector<VTKNamedField>& named) const;
    // 32-bit indices: a surface may have more than 65,536 points.
    std::vector<uint32_t> buildTriangleIndices() const;
    std::vector<uint32_t> buildEdgeIndices() const;

    std::vector<VTKDataArray> fieldData;
    VTKPiece piece;
    Render::RenderableCAEPolys polys;

private:
    void readPolyData(const XmlNode* element);
    // Whether the piece holds cells of a kind that is not drawn (said).
    bool reportUndrawnCells(const XmlNode* pieceElement) const;
    // The display index a choice takes in this file (0: none) and the name
    // of the layer's colour map for it; says why a chosen field the file
    // holds is not drawn.
    int32_t resolveField(int32_t chosen, const std::string& name, std::string& ramp) const;
    void takeField(int32_t chosen, const std::string& name);

    // Known once the vertices are built (createBuffers).
    std::vector<VTKNamedField> namedFields_;
    bool fieldsPlaced_ = false;

    // Built by prepare, uploaded and dropped by the next createBuffers.
    CAEPolyHostData preparedHost_;
    bool prepared_ = false;
    bool preparedOk_ = false;
};

struct CAEGridHostData {
    std::vector<float> positions;  // x, y, z per point
    std::vector<uint32_t> edges;   // two per cell edge
};

// Edges per cell of the fixed cell types (tetrahedron 10, hexahedron 12,
// wedge 13, pyramid 14); 0 for every other type.
int32_t cellEdgeCount(int32_t type);

class VTKUnstructuredGridFile : public VTKFile {
public:
    using VTKFile::VTKFile;
    ~VTKUnstructuredGridFile() override;

    void read(const XmlNode* documentElement, const std::string& url, const VTKAppendedData& appended) override;
    void setDisplayField(int32_t index, const std::string& name) override;
    void prepare() override;
    void createBuffers() override;

    bool buildHostData(CAEGridHostData& out) const;
    std::vector<uint32_t> buildCellEdgeIndices() const;

    std::vector<VTKDataArray> fieldData;
    VTKPiece piece;
    Render::RenderableCAEGrid grid;

private:
    void readUnstructuredGrid(const XmlNode* element);

    CAEGridHostData preparedHost_;
    bool prepared_ = false;
    bool preparedOk_ = false;
};

struct VTKDataSetEntry {
    std::string name;
    std::string file;
};

struct VTKBlockEntry {
    std::string name;
    std::vector<VTKDataSetEntry> dataSets;
};

class VTKMultiBlockDataSetFile : public VTKFile {
public:
    using VTKFile::VTKFile;
    ~VTKMultiBlockDataSetFile() override;

    void read(const XmlNode* documentElement, const std::string& url, const VTKAppendedData& appended) override;
    // Requests every listed data set (those the tree's filter lets through).
    void loadChildren() override;

    // The addresses loadChildren requests: base URL + file, filtered.
    std::vector<std::string> childAddresses(const std::string& baseUrl, const std::string* filter) const;

    std::vector<VTKDataArray> fieldData;
    std::vector<VTKDataSetEntry> dataSets;
    std::vector<VTKBlockEntry> blocks;

private:
    void readMultiBlock(const XmlNode* element);
    void readBlock(const XmlNode* element);
    void readDataSet(const XmlNode* element, std::vector<VTKDataSetEntry>& list);
};

} // namespace CAE
