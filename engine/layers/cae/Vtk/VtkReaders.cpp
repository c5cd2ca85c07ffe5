#include "Vtk/VtkReaders.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "Cae/CaeCommands.h"
#include "Cae/CaeLayer.h"
#include "RenderCore/IDevice.h"
#include "Tarv/EngineLog.h"
#include "Vtk/VtkFileTree.h"
#include "Vtk/VtkHandler.h"
#include "context/IContext.h"

namespace CAE {

namespace {

Tarv::RenderCore::IDevice* vtkReaderDevice()
{
    Render::IContext* context = Render::IContext::current();
    return context ? context->getDevice() : nullptr;
}

int32_t vtkUpload(Tarv::RenderCore::IDevice* device, bool index, const void* data, size_t bytes)
{
    if (bytes == 0)
        return -1;
    const uint32_t id = index ? device->createIndexBuffer(static_cast<uint32_t>(bytes), data, false)
                              : device->createVertexBuffer(static_cast<uint32_t>(bytes), data, false);
    return id ? static_cast<int32_t>(id) : -1;
}

constexpr uint32_t kVtkNoPoint = 0xFFFFFFFFu;

// From this many points or cells on, a piece's arrays are decoded and a
// surface's index lists built beside each other on idle loader threads:
// below it handing them over costs more than it saves.
constexpr int32_t kVtkSharedBuildCells = 16384;

// The vertex field a point array of this name fills; 0 for none.
uint32_t vtkVertexField(const std::string& name)
{
    using namespace Render::CAEVertexField;
    static const std::pair<const char*, uint32_t> kFields[] = {{"U", U},     {"UNear", UNear}, {"k", K},
                                                               {"nut", Nut}, {"omega", Omega}, {"p", P}};
    for (const auto& f : kFields)
        if (name == f.first)
            return f.second;
    return 0;
}

// Whether a point id names one of the file's points.
bool vtkPointIndex(int64_t id, uint32_t points)
{
    return id >= 0 && id < int64_t(points);
}

void vtkUnsupportedNode(const XmlNode* node, const std::string& url)
{
    // The appended block was taken out before parsing and is read by offset.
    if (std::strcmp(node->name(), "AppendedData") == 0)
        return;
    Tarv::printMessage(Tarv::LogWarning, nullptr, "Unsupported node type %s in file %s.", node->name(), url.c_str());
}

// Whether a display field (index 1 to 6, or 0 and a name) is one the piece
// holds as cell data only: the readers colour by point fields, so such a
// field would draw as zeros, one colour that looks like a result. Said each
// time it is chosen.
bool vtkCellDataOnlyField(const VTKPiece& piece, int32_t index, const std::string& chosenName,
                          const std::string& url)
{
    const std::string name = index >= 1 && index <= 6 ? std::string(displayFieldName(index))
                             : index == 0             ? chosenName
                                                      : std::string();
    if (name.empty() || findDataArray(piece.pointData, name) || !findDataArray(piece.cellData, name))
        return false;
    Tarv::printMessage(Tarv::LogError, nullptr,
                       "Field \"%s\" of file %s is cell data (CellData): cell data is not drawn.", name.c_str(),
                       url.c_str());
    return true;
}

// The known scalar fields whose places a field of another name may take,
// in the order they are given out: display index and vertex field.
constexpr std::pair<int32_t, uint32_t> kVtkScalarPlaces[] = {{1, Render::CAEVertexField::K},
                                                             {2, Render::CAEVertexField::Nut},
                                                             {3, Render::CAEVertexField::Omega},
                                                             {4, Render::CAEVertexField::P}};

// Elements a writer puts into every PolyData piece whatever it holds: the
// lists of cell kinds that are not drawn (named by their counts instead) and
// the polygon and cell data lists of a piece without polygons.
bool vtkQuietPolyElement(const char* name, const VTKPiece& piece)
{
    for (const char* kind : {"Verts", "Lines", "Strips"})
        if (std::strcmp(name, kind) == 0)
            return true;
    return piece.numberOfCells == 0 && (std::strcmp(name, "Polys") == 0 || std::strcmp(name, "CellData") == 0);
}

// The Piece walk both geometry readers share.
void vtkReadPiece(VTKFile& file, const XmlNode* element, VTKPiece& piece, const char* cellCountName,
                  const char* cellElementName)
{
    std::string text;
    if (getXmlAttribute(element, "NumberOfPoints", text))
        parseInt32(text, piece.numberOfPoints);
    if (getXmlAttribute(element, cellCountName, text))
        parseInt32(text, piece.numberOfCells);
    std::vector<VTKArrayGroup> groups;
    for (const XmlNode* child = element->first_node(); child; child = child->next_sibling()) {
        const char* name = child->name();
        if (std::strcmp(name, "Points") == 0 && piece.numberOfPoints >= 1)
            groups.push_back({child, piece.numberOfPoints, &piece.points});
        else if (std::strcmp(name, "PointData") == 0 && piece.numberOfPoints >= 1)
            groups.push_back({child, piece.numberOfPoints, &piece.pointData});
        else if (std::strcmp(name, cellElementName) == 0 && piece.numberOfCells >= 1)
            groups.push_back({child, piece.numberOfCells, &piece.cells});
        else if (std::strcmp(name, "CellData") == 0 && piece.numberOfCells >= 1)
            groups.push_back({child, piece.numberOfCells, &piece.cellData});
        else if (!(std::strcmp(cellElementName, "Polys") == 0 && vtkQuietPolyElement(name, piece)))
            vtkUnsupportedNode(child, file.url);
    }
    // The arrays of a large piece are decoded side by side.
    file.readDataArrayGroups(groups, std::max(piece.numberOfPoints, piece.numberOfCells) >= kVtkSharedBuildCells);
}

// Checks the first points array and converts it: stride floats per point,
// x, y, z first. False (logged) when the points cannot be read.
bool vtkConvertPoints(const VTKPiece& piece, const std::string& url, size_t stride, std::vector<float>& out)
{
    const int32_t n = piece.numberOfPoints;
    if (n < 0) {
        Tarv::printMessage(Tarv::LogError, nullptr, "NumberOfPoints is %d in %s. No points read!", n, url.c_str());
        return false;
    }
    if (piece.points.empty()) {
        Tarv::printMessage(Tarv::LogError, nullptr, "No points to read in %s.", url.c_str());
        return false;
    }
    const VTKDataArray& points = piece.points.front();
    if (points.numberOfComponents != 3) {
        Tarv::printMessage(Tarv::LogError, nullptr,
                           "NumberOfComponents is required to be 3 (was %d) in %s. No points read!",
                           points.numberOfComponents, url.c_str());
        return false;
    }
    if (piece.points.size() > 1)
        Tarv::printMessage(Tarv::LogWarning, nullptr, "Found %zu point arrays in %s but read only 1.",
                           piece.points.size(), url.c_str());
    // The count comes from the file: the values must be there.
    if (points.valueCount() < size_t(n) * 3) {
        Tarv::printMessage(Tarv::LogError, nullptr, "Points array in %s holds %zu values, %d points need %zu. No points read!",
                           url.c_str(), points.valueCount(), n, size_t(n) * 3);
        return false;
    }
    out.assign(size_t(n) * stride, 0.0f);
    if (points.type == VTKDataType::Float32) {
        for (size_t i = 0; i < size_t(n); ++i)
            std::memcpy(&out[i * stride], points.data.data() + i * 12, 12);
    } else {
        for (size_t i = 0; i < size_t(n); ++i)
            for (size_t c = 0; c < 3; ++c)
                out[i * stride + c] = static_cast<float>(points.realAt(i * 3 + c));
    }
    return true;
}

// What createBuffers uploads: the host data the loader thread prepared
// (taken once; its errors were logged when it was built), else built now.
template <class Host, class Build>
bool vtkTakeHostData(bool& prepared, bool preparedOk, Host& preparedHost, Host& host, Build build)
{
    if (!prepared)
        return build(host);
    prepared = false;
    if (!preparedOk)
        return false;
    host = std::move(preparedHost);
    preparedHost = Host();
    return true;
}

// Cell j of a cell array runs from end(j - 1) to end(j) of connectivity. The
// offsets come from the file: they must not fall back or point past the
// connectivity, and there must be one per cell.
bool vtkCheckOffsets(const VTKDataArray& offsets, const VTKDataArray& connectivity, int32_t cells,
                     const std::string& url)
{
    if (offsets.valueCount() < size_t(std::max(cells, 0))) {
        Tarv::printMessage(Tarv::LogError, nullptr, "File %s has %zu cell offsets for %d cells.", url.c_str(),
                           offsets.valueCount(), cells);
        return false;
    }
    int64_t previous = 0;
    const int64_t total = static_cast<int64_t>(connectivity.valueCount());
    for (int32_t j = 0; j < cells; ++j) {
        const int64_t end = offsets.integerAt(size_t(j));
        if (end < previous || end > total) {
            Tarv::printMessage(Tarv::LogError, nullptr,
                               "Cell offset %lld of cell %d in file %s falls back or points past the connectivity.",
                               static_cast<long long>(end), j, url.c_str());
            return false;
        }
        previous = end;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------- PolyData ---

VTKPolyDataFile::~VTKPolyDataFile() = default;

void VTKPolyDataFile::read(const XmlNode* element, const std::string& url_, const VTKAppendedData& appended)
{
    VTKFile::read(element, url_, appended);
    for (const XmlNode* child = element->first_node(); child; child = child->next_sibling()) {
        if (std::strcmp(child->name(), "PolyData") == 0)
            readPolyData(child);
        else
            vtkUnsupportedNode(child, url);
    }
}

void VTKPolyDataFile::readPolyData(const XmlNode* element)
{
    for (const XmlNode* child = element->first_node(); child; child = child->next_sibling()) {
        if (std::strcmp(child->name(), "FieldData") == 0)
            readFieldData(child, fieldData);
        else if (std::strcmp(child->name(), "Piece") == 0) {
            vtkReadPiece(*this, child, piece, "NumberOfPolys", "Polys");
            // One true line for a piece without polygons, not the index
            // builders' errors of missing lists later.
            if (!reportUndrawnCells(child) && piece.numberOfCells == 0)
                Tarv::printMessage(Tarv::LogWarning, nullptr, "File %s holds no polygons (Polys): it draws nothing.",
                                   url.c_str());
        } else {
            vtkUnsupportedNode(child, url);
        }
    }
}

// Writers put empty Verts, Lines and Strips beside the polygons; cells of
// those kinds that a piece really holds are named as not drawn, so that a
// surface of strips that shows nothing does not pass for a broken file.
bool VTKPolyDataFile::reportUndrawnCells(const XmlNode* pieceElement) const
{
    bool reported = false;
    const struct {
        const char* count;
        const char* kind;
    } kinds[] = {{"NumberOfVerts", "vertex cells (Verts)"},
                 {"NumberOfLines", "line cells (Lines)"},
                 {"NumberOfStrips", "triangle strips (Strips)"}};
    for (const auto& k : kinds) {
        std::string text;
        int32_t n = 0;
        if (getXmlAttribute(pieceElement, k.count, text) && parseInt32(text, n) && n > 0) {
            Tarv::printMessage(Tarv::LogWarning, nullptr,
                               "File %s holds %d %s: they are not drawn, only polygons (Polys) are.", url.c_str(), n,
                               k.kind);
            reported = true;
        }
    }
    return reported;
}

bool VTKPolyDataFile::buildHostData(CAEPolyHostData& out) const
{
    if (piece.numberOfCells < kVtkSharedBuildCells) {
        if (!buildVertices(out.vertices, out.fields, out.namedFields))
            return false;
        out.triangles = buildTriangleIndices();
        out.edges = buildEdgeIndices();
        return true;
    }
    // The three parts are independent: for a large surface the two index
    // lists go to idle loader threads while this one fills the vertices.
    bool verticesOk = false;
    runSideBySide({[&] { verticesOk = buildVertices(out.vertices, out.fields, out.namedFields); },
                   [&] { out.edges = buildEdgeIndices(); }, [&] { out.triangles = buildTriangleIndices(); }},
                  true);
    return verticesOk;
}

bool VTKPolyDataFile::buildVertices(std::vector<float>& vertices, uint32_t& fields,
                                    std::vector<VTKNamedField>& named) const
{
    // The known fields the file really has, checked first: the vertices
    // carry those only (a surface with one field takes 16 bytes a point,
    // not 52), and the others read 0 in the shader.
    struct Take {
        const VTKDataArray* array;
        uint32_t field;
    };
    std::vector<Take> takes;
    fields = 0;
    const size_t n = size_t(std::max(piece.numberOfPoints, 0));
    for (const VTKDataArray& a : piece.pointData) {
        // Fields of any numeric type are taken, converted to single
        // precision (VTK writes Float64 by default).
        if (a.type == VTKDataType::Unspecified) {
            Tarv::printMessage(Tarv::LogError, nullptr, "Data type in DataArray element %s in file %s is not implemented.",
                               a.name.c_str(), url.c_str());
            continue;
        }
        const int32_t c = a.numberOfComponents;
        if (c <= 0)
            continue;
        const uint32_t field = vtkVertexField(a.name);
        if (!field)
            continue;
        const size_t take = Render::caeFieldFloats(field);
        if (size_t(c) < take || a.valueCount() < n * size_t(c)) {
            Tarv::printMessage(Tarv::LogError, nullptr,
                               "DataArray %s in file %s holds %zu values, too few for %zu points of %d components.",
                               a.name.c_str(), url.c_str(), a.valueCount(), n, c);
            continue;
        }
        takes.push_back({&a, field});
        fields |= field;
    }
    // Then scalar fields of other names ("Temperature"), in document order,
    // into the places of known scalar fields the file does not have.
    named.clear();
    for (const VTKDataArray& a : piece.pointData) {
        if (a.type == VTKDataType::Unspecified || a.numberOfComponents != 1 || vtkVertexField(a.name) ||
            a.name.empty() || a.valueCount() < n)
            continue;
        if (std::any_of(named.begin(), named.end(), [&](const VTKNamedField& f) { return f.name == a.name; }))
            continue;
        const auto* place = std::find_if(std::begin(kVtkScalarPlaces), std::end(kVtkScalarPlaces),
                                         [&](const std::pair<int32_t, uint32_t>& p) { return !(fields & p.second); });
        if (place == std::end(kVtkScalarPlaces))
            break;
        takes.push_back({&a, place->second});
        fields |= place->second;
        named.push_back({a.name, place->first});
    }
    const size_t stride = Render::caeVertexBytes(fields) / 4;
    if (!vtkConvertPoints(piece, url, stride, vertices))
        return false;
    for (const Take& t : takes) {
        const VTKDataArray& a = *t.array;
        const size_t c = size_t(a.numberOfComponents);
        const size_t target = size_t(Render::caeFieldOffset(fields, t.field)) / 4;
        const size_t take = Render::caeFieldFloats(t.field);
        if (a.type == VTKDataType::Float32) {
            const float* values = reinterpret_cast<const float*>(a.data.data());
            for (size_t i = 0; i < n; ++i)
                std::memcpy(&vertices[i * stride + target], values + i * c, take * 4);
        } else {
            for (size_t i = 0; i < n; ++i)
                for (size_t k = 0; k < take; ++k)
                    vertices[i * stride + target + k] = static_cast<float>(a.realAt(i * c + k));
        }
    }
    return true;
}

namespace {

// The same vertices in the layout carrying every field, the ones the file
// lacks 0.
std::vector<float> vtkFullLayoutVertices(const std::vector<float>& vertices, uint32_t fields)
{
    constexpr size_t kFull = Render::CAEPolysRecord::kVertexBytes / 4;
    const size_t stride = Render::caeVertexBytes(fields) / 4;
    const size_t n = stride ? vertices.size() / stride : 0;
    std::vector<float> out(n * kFull, 0.0f);
    for (size_t i = 0; i < n; ++i) {
        std::memcpy(&out[i * kFull], &vertices[i * stride], 12);
        for (uint32_t field = 1; field <= Render::CAEVertexField::P; field <<= 1)
            if (fields & field)
                std::memcpy(&out[i * kFull + size_t(Render::caeFieldOffset(Render::CAEVertexField::All, field)) / 4],
                            &vertices[i * stride + size_t(Render::caeFieldOffset(fields, field)) / 4],
                            Render::caeFieldFloats(field) * 4);
    }
    return out;
}

} // namespace

std::vector<uint32_t> VTKPolyDataFile::buildTriangleIndices() const
{
    std::vector<uint32_t> out;
    if (piece.numberOfCells == 0)
        return out;  // said when the file was read
    const VTKDataArray* offsets = findDataArray(piece.cells, "offsets");
    const VTKDataArray* connectivity = findDataArray(piece.cells, "connectivity");
    if (!offsets)
        Tarv::printMessage(Tarv::LogError, nullptr, "Could not read cell offsets in file %s.", url.c_str());
    if (!connectivity)
        Tarv::printMessage(Tarv::LogError, nullptr, "Could not read cell connectivity in file %s.", url.c_str());
    if (!offsets || !connectivity)
        return out;
    if (!isIntegerType(offsets->type) || !isIntegerType(connectivity->type) || piece.numberOfCells == 0 ||
        piece.numberOfPoints == 0) {
        Tarv::printMessage(Tarv::LogError, nullptr, "Could not create mesh index buffer from data in file: %s",
                           url.c_str());
        return out;
    }
    const int32_t cells = piece.numberOfCells;
    if (!vtkCheckOffsets(*offsets, *connectivity, cells, url))
        return out;
    size_t total = 0;
    int64_t start = 0;
    for (int32_t j = 0; j < cells; ++j) {
        const int64_t end = offsets->integerAt(size_t(j));
        total += size_t(std::max<int64_t>(end - start - 2, 0)) * 3;
        start = end;
    }
    out.reserve(total);
    // A corner beyond the points (a broken id) would make the device read
    // past the vertex buffer: its triangle is dropped.
    const uint32_t points = uint32_t(piece.numberOfPoints);
    size_t dropped = 0;
    start = 0;
    for (int32_t j = 0; j < cells; ++j) {
        const int64_t end = offsets->integerAt(size_t(j));
        const int64_t first = connectivity->integerAt(size_t(start));
        for (int64_t l = 1; l + 1 < end - start; ++l) {
            const int64_t b = connectivity->integerAt(size_t(start + l));
            const int64_t c = connectivity->integerAt(size_t(start + l + 1));
            if (!vtkPointIndex(first, points) || !vtkPointIndex(b, points) || !vtkPointIndex(c, points)) {
                ++dropped;
                continue;
            }
            out.push_back(uint32_t(first));
            out.push_back(uint32_t(b));
            out.push_back(uint32_t(c));
        }
        start = end;
    }
    if (dropped)
        Tarv::printMessage(Tarv::LogError, nullptr, "%zu triangles of %s refer to points the file does not have.",
                           dropped, url.c_str());
    return out;
}

std::vector<uint32_t> VTKPolyDataFile::buildEdgeIndices() const
{
    std::vector<uint32_t> out;
    if (piece.numberOfCells == 0)
        return out;  // said when the file was read
    const VTKDataArray* offsets = findDataArray(piece.cells, "offsets");
    const VTKDataArray* connectivity = findDataArray(piece.cells, "connectivity");
    if (!offsets)
        Tarv::printMessage(Tarv::LogError, nullptr, "Could not read mesh offsets in file %s.", url.c_str());
    if (!connectivity)
        Tarv::printMessage(Tarv::LogError, nullptr, "Could not read mesh connectivity in file %s.", url.c_str());
    if (!offsets || !connectivity)
        return out;
    if (!isIntegerType(offsets->type) || !isIntegerType(connectivity->type) || piece.numberOfCells == 0 ||
        piece.numberOfPoints == 0) {
        Tarv::printMessage(Tarv::LogError, nullptr, "Could not create cells index buffer from data in file: %s",
                           url.c_str());
        return out;
    }
    const int32_t cells = piece.numberOfCells;
    if (!vtkCheckOffsets(*offsets, *connectivity, cells, url))
        return out;
    const int64_t last = cells > 0 ? offsets->integerAt(size_t(cells - 1)) : 0;
    // Only points the file really holds: the table below is as long.
    const size_t held = piece.points.empty() ? 0 : piece.points.front().valueCount() / 3;
    const uint32_t points = uint32_t(std::min<size_t>(size_t(std::max(piece.numberOfPoints, 0)), held));
    // The corners once, as point ids; kVtkNoPoint for an id the file lacks.
    std::vector<uint32_t> ids(static_cast<size_t>(last));
    for (size_t k = 0; k < ids.size(); ++k) {
        const int64_t id = connectivity->integerAt(k);
        ids[k] = vtkPointIndex(id, points) ? uint32_t(id) : kVtkNoPoint;
    }
    // Calls side(a, b) for every side of every cell, in cell order.
    auto eachSide = [&](auto&& side) {
        int64_t start = 0;
        for (int32_t j = 0; j < cells; ++j) {
            const int64_t end = offsets->integerAt(size_t(j));
            if (end > start) {
                for (int64_t k = start; k + 1 < end; ++k)
                    side(ids[size_t(k)], ids[size_t(k + 1)]);
                side(ids[size_t(end - 1)], ids[size_t(start)]);
            }
            start = end;
        }
    };
    // A side two cells share is drawn once: the cells of a consistently
    // wound surface walk it in opposite directions, so the side from the
    // higher to the lower id is left out where the other direction exists.
    // The sides by their first point (counting sort) answer that.
    std::vector<uint32_t> firstSide(size_t(points) + 1, 0);
    eachSide([&](uint32_t a, uint32_t b) {
        if (a != kVtkNoPoint && b != kVtkNoPoint)
            ++firstSide[a + 1];
    });
    for (size_t i = 1; i < firstSide.size(); ++i)
        firstSide[i] += firstSide[i - 1];
    std::vector<uint32_t> sideEnd(firstSide.back());
    {
        std::vector<uint32_t> fill(firstSide.begin(), firstSide.end() - 1);
        eachSide([&](uint32_t a, uint32_t b) {
            if (a != kVtkNoPoint && b != kVtkNoPoint)
                sideEnd[fill[a]++] = b;
        });
    }
    auto hasSide = [&](uint32_t a, uint32_t b) {
        for (uint32_t i = firstSide[a]; i < firstSide[a + 1]; ++i)
            if (sideEnd[i] == b)
                return true;
        return false;
    };
    out.reserve(sideEnd.size() / 2 + 16);
    size_t dropped = 0;
    eachSide([&](uint32_t a, uint32_t b) {
        if (a == kVtkNoPoint || b == kVtkNoPoint) {
            ++dropped;
            return;
        }
        if (a > b && hasSide(b, a))
            return;
        out.push_back(a);
        out.push_back(b);
    });
    if (dropped)
        Tarv::printMessage(Tarv::LogError, nullptr, "%zu cell edges of %s refer to points the file does not have.",
                           dropped, url.c_str());
    return out;
}

int32_t VTKPolyDataFile::resolveField(int32_t chosen, const std::string& name, std::string& ramp) const
{
    // A field of cell data gets no ramp: the surface draws as with no field.
    if (vtkCellDataOnlyField(piece, chosen, name, url))
        return 0;
    if (chosen >= 1 && chosen <= 6) {
        // The file lacks it where a field of another name took its place:
        // drawn as with no field, not coloured by the other one's values.
        for (const VTKNamedField& f : namedFields_)
            if (f.displayIndex == chosen)
                return 0;
        ramp = displayFieldName(chosen);
        return chosen;
    }
    if (chosen != 0 || name.empty())
        return 0;
    for (const VTKNamedField& f : namedFields_)
        if (f.name == name) {
            ramp = name;
            return f.displayIndex;
        }
    // Before the vertices are built the places are not given out yet.
    const VTKDataArray* array = fieldsPlaced_ ? findDataArray(piece.pointData, name) : nullptr;
    if (array && array->numberOfComponents != 1)
        Tarv::printMessage(Tarv::LogError, nullptr,
                           "Field \"%s\" of file %s has %d components: of point fields named other than k, nut, "
                           "omega, p, U and UNear only scalar ones are drawn.",
                           name.c_str(), url.c_str(), array->numberOfComponents);
    else if (array && (array->type == VTKDataType::Unspecified ||
                       array->valueCount() < size_t(std::max(piece.numberOfPoints, 0))))
        Tarv::printMessage(Tarv::LogError, nullptr,
                           "Field \"%s\" of file %s is not drawn: its values could not be read for every point.",
                           name.c_str(), url.c_str());
    else if (array)
        Tarv::printMessage(Tarv::LogError, nullptr,
                           "Field \"%s\" of file %s is not drawn: the file's own k, nut, omega and p and its "
                           "earlier fields of other names take the four scalar places a surface has.",
                           name.c_str(), url.c_str());
    else if (fieldsPlaced_)
        Tarv::printMessage(Tarv::LogWarning, nullptr,
                           "File %s holds no point field \"%s\": it is drawn in the static colour.", url.c_str(),
                           name.c_str());
    return 0;
}

void VTKPolyDataFile::takeField(int32_t chosen, const std::string& name)
{
    std::string ramp;
    const int32_t index = resolveField(chosen, name, ramp);
    polys.displayField = index;
    if (index < 1 || index > 6) {
        polys.colorTexture = -1;
        return;
    }
    const ColorTexture* t = owner ? owner->findColorTexture(ramp) : nullptr;
    if (t) {
        polys.colorTexture = static_cast<int32_t>(t->texture);
        polys.rangeMin = t->min;
        polys.rangeMax = t->max;
    } else if (ramp != displayFieldName(index)) {
        // A ramp kept from a known field would colour this one by that
        // field's range.
        polys.colorTexture = -1;
        Tarv::printMessage(Tarv::LogWarning, nullptr,
                           "Field \"%s\" of file %s has no colour map (createDummyColorTexture with its name): "
                           "it is drawn in the static colour.",
                           name.c_str(), url.c_str());
    }
}

void VTKPolyDataFile::setDisplayField(int32_t chosen, const std::string& name)
{
    takeField(chosen, name);
    VTKFile::setDisplayField(chosen, name);
}

void VTKPolyDataFile::applyOptions(const DisplayOptions& options)
{
    polys.update(options);
    VTKFile::applyOptions(options);
}

void VTKPolyDataFile::prepare()
{
    preparedHost_ = CAEPolyHostData();
    preparedOk_ = buildHostData(preparedHost_);
    prepared_ = true;
}

void VTKPolyDataFile::createBuffers()
{
    CAEPolyHostData host;
    auto build = [&](CAEPolyHostData& h) { return buildHostData(h); };
    if (!vtkTakeHostData(prepared_, preparedOk_, preparedHost_, host, build))
        return;
    Tarv::RenderCore::IDevice* device = vtkReaderDevice();
    if (!device)
        return;
    // Buffers of an earlier activation go first: the reset also clears the
    // field and ramp taken below.
    polys.releaseResources();
    namedFields_ = host.namedFields;
    fieldsPlaced_ = true;
    // A field and ramp chosen before the file arrived apply at once.
    if (owner)
        if (std::shared_ptr<VTKFileTree> tree = owner->findTree(treeName))
            takeField(tree->currentField(), tree->currentFieldName());
    // A device that needs data for every input takes the full layout.
    if (host.fields != Render::CAEVertexField::All && !device->takesConstantInputs()) {
        host.vertices = vtkFullLayoutVertices(host.vertices, host.fields);
        host.fields = Render::CAEVertexField::All;
    }
    polys.vertexFields = host.fields;
    polys.vertexBuffer = vtkUpload(device, false, host.vertices.data(), host.vertices.size() * 4);
    polys.vertexCount = static_cast<uint32_t>(piece.numberOfPoints);
    polys.triangleIndexBuffer = vtkUpload(device, true, host.triangles.data(), host.triangles.size() * 4);
    polys.triangleIndexCount = static_cast<uint32_t>(host.triangles.size());
    polys.edgeIndexBuffer = vtkUpload(device, true, host.edges.data(), host.edges.size() * 4);
    polys.edgeIndexCount = static_cast<uint32_t>(host.edges.size());
    polys.stateFlags |= Tarv::IRender::Renderable::kReady;
}

// -------------------------------------------------------- UnstructuredGrid ---

int32_t cellEdgeCount(int32_t type)
{
    switch (type) {
    case 10:
        return 6;
    case 12:
        return 12;
    case 13:
        return 9;
    case 14:
        return 8;
    default:
        return 0;
    }
}

namespace {

// Corner pairs of the fixed cell types, in emission order.
const int kVtkTetraEdges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
const int kVtkHexEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                 {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
const int kVtkWedgeEdges[9][2] = {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {4, 5}, {5, 3}, {0, 3}, {1, 4}, {2, 5}};
const int kVtkPyramidEdges[8][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 4}, {1, 4}, {2, 4}, {3, 4}};

const int (*vtkCellEdges(int32_t type, int& corners))[2]
{
    switch (type) {
    case 10:
        corners = 4;
        return kVtkTetraEdges;
    case 12:
        corners = 8;
        return kVtkHexEdges;
    case 13:
        corners = 6;
        return kVtkWedgeEdges;
    case 14:
        corners = 5;
        return kVtkPyramidEdges;
    default:
        corners = 0;
        return nullptr;
    }
}

bool vtkCellTypeNotImplemented(int32_t t)
{
    return (t >= 0 && t <= 9) || t == 11 || t == 15 || t == 16 || (t >= 21 && t <= 36) || t == 41 ||
           (t >= 51 && t <= 56) || (t >= 60 && t <= 81);
}

} // namespace

VTKUnstructuredGridFile::~VTKUnstructuredGridFile() = default;

void VTKUnstructuredGridFile::read(const XmlNode* element, const std::string& url_, const VTKAppendedData& appended)
{
    VTKFile::read(element, url_, appended);
    for (const XmlNode* child = element->first_node(); child; child = child->next_sibling()) {
        if (std::strcmp(child->name(), "UnstructuredGrid") == 0)
            readUnstructuredGrid(child);
        else
            vtkUnsupportedNode(child, url);
    }
}

void VTKUnstructuredGridFile::readUnstructuredGrid(const XmlNode* element)
{
    for (const XmlNode* child = element->first_node(); child; child = child->next_sibling()) {
        if (std::strcmp(child->name(), "FieldData") == 0)
            readFieldData(child, fieldData);
        else if (std::strcmp(child->name(), "Piece") == 0)
            vtkReadPiece(*this, child, piece, "NumberOfCells", "Cells");
        else
            vtkUnsupportedNode(child, url);
    }
}

void VTKUnstructuredGridFile::setDisplayField(int32_t index, const std::string& name)
{
    // The grid draws in one colour whatever the field; a field of cell data
    // is still said not to be drawn.
    grid.displayField = vtkCellDataOnlyField(piece, index, name, url) ? 0 : index;
    VTKFile::setDisplayField(index, name);
}

std::vector<uint32_t> VTKUnstructuredGridFile::buildCellEdgeIndices() const
{
    std::vector<uint32_t> out;
    const VTKDataArray* offsets = findDataArray(piece.cells, "offsets");
    const VTKDataArray* connectivity = findDataArray(piece.cells, "connectivity");
    const VTKDataArray* types = findDataArray(piece.cells, "types");
    if (!offsets)
        Tarv::printMessage(Tarv::LogError, nullptr, "Could not read cell offsets in file %s.", url.c_str());
    if (!connectivity)
        Tarv::printMessage(Tarv::LogError, nullptr, "Could not read cell connectivity in file %s.", url.c_str());
    if (!types)
        Tarv::printMessage(Tarv::LogError, nullptr, "Could not read cell types in file %s.", url.c_str());
    if (!offsets || !connectivity || !types)
        return out;
    // Any integer width: VTK 9 writes 64-bit ids.
    if (!isIntegerType(offsets->type) || !isIntegerType(connectivity->type) || !isIntegerType(types->type))
        return out;
    const int32_t cells = piece.numberOfCells;
    if (cells <= 0 || !vtkCheckOffsets(*offsets, *connectivity, cells, url))
        return out;
    if (types->valueCount() < size_t(cells)) {
        Tarv::printMessage(Tarv::LogError, nullptr, "File %s has %zu cell types for %d cells.", url.c_str(),
                           types->valueCount(), cells);
        return out;
    }
    const VTKDataArray* faces = findDataArray(piece.cells, "faces");
    const VTKDataArray* faceOffsets = findDataArray(piece.cells, "faceoffsets");
    const bool polyhedra = faces && faceOffsets && isIntegerType(faces->type) && isIntegerType(faceOffsets->type) &&
                           faceOffsets->valueCount() >= size_t(cells);
    const int64_t faceCount = polyhedra ? static_cast<int64_t>(faces->valueCount()) : 0;
    const uint32_t points = uint32_t(std::max(piece.numberOfPoints, 0));
    size_t dropped = 0;
    // Cells of the types without edges, counted by type: a mesh of quadratic
    // cells is one line a type, not one a cell.
    std::map<int32_t, size_t> notImplemented;

    // A polyhedron's face stream ends at its faceoffsets entry and starts
    // where the previous polyhedron's ended. The stream comes from the file:
    // every count is checked against the stream's end.
    auto walkPolyhedron = [&](int64_t from, int64_t to, bool emit) -> size_t {
        size_t edges = 0;
        int64_t p = from;
        if (p < 0 || to > faceCount || p >= to)
            return 0;
        const int64_t nf = faces->integerAt(size_t(p++));
        for (int64_t f = 0; f < nf && p < to; ++f) {
            const int64_t k = faces->integerAt(size_t(p++));
            if (k <= 0 || k > to - p)
                break;
            for (int64_t m = 0; m < k; ++m) {
                const int64_t a = faces->integerAt(size_t(p + m));
                const int64_t b = faces->integerAt(size_t(p + (m + 1) % k));
                ++edges;
                if (!emit)
                    continue;
                if (a < 0 || b < 0 || a >= points || b >= points) {
                    ++dropped;
                    continue;
                }
                out.push_back(uint32_t(a));
                out.push_back(uint32_t(b));
            }
            p += k;
        }
        return edges;
    };

    for (int pass = 0; pass < 2; ++pass) {
        const bool emit = pass == 1;
        size_t count = 0;
        int64_t start = 0, faceStart = 0;
        for (int32_t i = 0; i < cells; ++i) {
            const int64_t end = offsets->integerAt(size_t(i));
            const int32_t t = static_cast<int32_t>(types->integerAt(size_t(i)));
            int corners = 0;
            const int(*pairs)[2] = vtkCellEdges(t, corners);
            if (t == 42) {
                if (polyhedra) {
                    const int64_t faceEnd = faceOffsets->integerAt(size_t(i));
                    if (faceEnd >= 0) {
                        count += walkPolyhedron(faceStart, faceEnd, emit);
                        faceStart = faceEnd;
                    }
                }
            } else if (pairs) {
                if (end - start >= corners) {
                    const int32_t n = cellEdgeCount(t);
                    count += size_t(n);
                    for (int32_t e = 0; emit && e < n; ++e) {
                        const int64_t a = connectivity->integerAt(size_t(start + pairs[e][0]));
                        const int64_t b = connectivity->integerAt(size_t(start + pairs[e][1]));
                        if (a < 0 || b < 0 || a >= points || b >= points) {
                            ++dropped;
                            continue;
                        }
                        out.push_back(uint32_t(a));
                        out.push_back(uint32_t(b));
                    }
                } else if (emit) {
                    Tarv::printMessage(Tarv::LogError, nullptr, "Cell %d of type %d in file %s has only %lld corners.",
                                       i, t, url.c_str(), static_cast<long long>(end - start));
                }
            } else if (emit && vtkCellTypeNotImplemented(t)) {
                ++notImplemented[t];
            }
            start = end;
        }
        if (!emit)
            out.reserve(count * 2);
    }
    for (const auto& [type, cellCount] : notImplemented)
        Tarv::printMessage(Tarv::LogError, nullptr,
                           "VTK cell type %d is not implemented! %zu cells of this type in %s are not drawn.", type,
                           cellCount, url.c_str());
    if (dropped)
        Tarv::printMessage(Tarv::LogError, nullptr, "%zu cell edges of %s refer to points the file does not have.",
                           dropped, url.c_str());
    return out;
}

bool VTKUnstructuredGridFile::buildHostData(CAEGridHostData& out) const
{
    if (piece.numberOfPoints < 0) {
        Tarv::printMessage(Tarv::LogError, nullptr, "NumberOfPoints is %d in %s. No points read!",
                           piece.numberOfPoints, url.c_str());
        if (piece.numberOfCells < 0)
            Tarv::printMessage(Tarv::LogError, nullptr, "NumberOfCells is %d in %s. No cells read!",
                               piece.numberOfCells, url.c_str());
        return false;
    }
    if (piece.numberOfCells < 0) {
        Tarv::printMessage(Tarv::LogError, nullptr, "NumberOfCells is %d in %s. No cells read!", piece.numberOfCells,
                           url.c_str());
        return false;
    }
    if (!vtkConvertPoints(piece, url, 3, out.positions))
        return false;
    out.edges = buildCellEdgeIndices();
    return true;
}

void VTKUnstructuredGridFile::prepare()
{
    preparedHost_ = CAEGridHostData();
    preparedOk_ = buildHostData(preparedHost_);
    prepared_ = true;
}

void VTKUnstructuredGridFile::createBuffers()
{
    CAEGridHostData host;
    auto build = [&](CAEGridHostData& h) { return buildHostData(h); };
    if (!vtkTakeHostData(prepared_, preparedOk_, preparedHost_, host, build))
        return;
    Tarv::RenderCore::IDevice* device = vtkReaderDevice();
    if (!device)
        return;
    grid.releaseResources();
    if (owner)
        if (std::shared_ptr<VTKFileTree> tree = owner->findTree(treeName)) {
            const int32_t chosen = tree->currentField();
            grid.displayField = vtkCellDataOnlyField(piece, chosen, tree->currentFieldName(), url) ? 0 : chosen;
        }
    grid.vertexBuffer = vtkUpload(device, false, host.positions.data(), host.positions.size() * 4);
    grid.vertexCount = static_cast<uint32_t>(piece.numberOfPoints);
    grid.lineIndexBuffer = vtkUpload(device, true, host.edges.data(), host.edges.size() * 4);
    grid.lineIndexCount = static_cast<uint32_t>(host.edges.size());
    grid.stateFlags |= Tarv::IRender::Renderable::kReady;
}

// -------------------------------------------------------------- multiblock ---

VTKMultiBlockDataSetFile::~VTKMultiBlockDataSetFile() = default;

void VTKMultiBlockDataSetFile::read(const XmlNode* element, const std::string& url_, const VTKAppendedData& appended)
{
    VTKFile::read(element, url_, appended);
    for (const XmlNode* child = element->first_node(); child; child = child->next_sibling()) {
        if (std::strcmp(child->name(), "vtkMultiBlockDataSet") == 0)
            readMultiBlock(child);
        else if (std::strcmp(child->name(), "FieldData") == 0)
            readFieldData(child, fieldData);
        else
            vtkUnsupportedNode(child, url);
    }
}

void VTKMultiBlockDataSetFile::readMultiBlock(const XmlNode* element)
{
    for (const XmlNode* child = element->first_node(); child; child = child->next_sibling()) {
        if (std::strcmp(child->name(), "DataSet") == 0)
            readDataSet(child, dataSets);
        else if (std::strcmp(child->name(), "Block") == 0)
            readBlock(child);
        else
            vtkUnsupportedNode(child, url);
    }
}

void VTKMultiBlockDataSetFile::readBlock(const XmlNode* element)
{
    VTKBlockEntry block;
    // VTK writes a name only for blocks that carry one.
    getXmlAttribute(element, "name", block.name);
    for (const XmlNode* child = element->first_node(); child; child = child->next_sibling()) {
        if (std::strcmp(child->name(), "DataSet") == 0)
            readDataSet(child, block.dataSets);
        else
            vtkUnsupportedNode(child, url);
    }
    blocks.push_back(std::move(block));
}

void VTKMultiBlockDataSetFile::readDataSet(const XmlNode* element, std::vector<VTKDataSetEntry>& list)
{
    VTKDataSetEntry entry;
    getXmlAttribute(element, "name", entry.name);
    if (!getXmlAttribute(element, "file", entry.file))
        Tarv::printMessage(Tarv::LogError, nullptr, "Could not read XML attribute %s in node %s in file %s.", "file",
                           element->name(), url.c_str());
    list.push_back(std::move(entry));
}

std::vector<std::string> VTKMultiBlockDataSetFile::childAddresses(const std::string& baseUrl,
                                                                  const std::string* filter) const
{
    std::vector<std::string> out;
    std::regex pattern;
    bool useFilter = false;
    if (filter) {
        try {
            pattern = std::regex(*filter, std::regex::ECMAScript);
            useFilter = true;
        } catch (const std::regex_error&) {
            Tarv::printMessage(Tarv::LogError, nullptr, "File filter \"%s\" is not a valid regular expression; "
                               "no data set of %s is loaded.", filter->c_str(), url.c_str());
            return out;
        }
    }
    auto take = [&](const VTKDataSetEntry& e) {
        std::string path = baseUrl + e.file;
        if (useFilter && !std::regex_search(path, pattern))
            return;
        out.push_back(std::move(path));
    };
    for (const VTKDataSetEntry& e : dataSets)
        take(e);
    for (const VTKBlockEntry& b : blocks)
        for (const VTKDataSetEntry& e : b.dataSets)
            take(e);
    return out;
}

void VTKMultiBlockDataSetFile::loadChildren()
{
    if (!owner)
        return;
    const int32_t loadOwner = owner->loadOwnerId();
    auto placeholder = std::make_shared<VTKDummyHandler>(owner);
    std::shared_ptr<VTKFileTree> tree = owner->findTree(treeName);
    if (!tree)
        return;
    std::string filter;
    const bool hasFilter = tree->getFileFilter(filter);
    for (const std::string& path : childAddresses(tree->series().base_url, hasFilter ? &filter : nullptr)) {
        auto handler = std::make_shared<VTKHandler>(owner, treeName);
        handler->parent = placeholder;
        ++placeholder->pendingChildren;
        VTKHandler::requestLoad(handler, path, loadOwner);
        tree->addHandler(handler);
    }
    tree->addHandler(placeholder);
}

} // namespace CAE
