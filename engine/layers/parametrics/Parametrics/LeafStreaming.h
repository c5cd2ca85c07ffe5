#pragma once

// Streaming of a parametric model cut into leaves: the loads of the tree
// file and of each leaf file, the process-wide registry through which
// layers showing the same model share leaf loads, what one leaf holds on
// screen, and the level-of-detail and budget rules that decide which leaves
// are wanted at which detail.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Parametrics/DataFile.h"
#include "Parametrics/MaterialFile.h"
#include "Parametrics/ModelGeometry.h"
#include "Parametrics/ModelStream.h"
#include "ResourceJobs/Handler.h"
#include "Shaders/ParametricMesh.h"

namespace Parametrics {

// One row of the level-of-detail table; the table ends with {-1, -1, -1}.
struct LodLevel {
    float distance = -1;
    int32_t subdivision = -1;
    float minArea = -1;
    bool operator==(const LodLevel& o) const
    {
        return distance == o.distance && subdivision == o.subdivision && minArea == o.minArea;
    }
};

// Largest "sub-div" a LOD row may ask for: every tessellated surface grows
// with its square. 512 still lets a single surface outgrow one mesh part
// (more than 65,536 vertices), which models of few large surfaces ask for.
constexpr int32_t kMaxLodSubdivision = 512;

std::vector<LodLevel> defaultLodTable();
// Rows before the end row (the first row whose distance is 0 or less).
size_t lodRowCount(const std::vector<LodLevel>& table);
// The row for a distance: the first row farther than it, else the last row;
// -1 when the table has no row.
int32_t chooseLodRow(const std::vector<LodLevel>& table, double distance);
// Clamps the point into the box (min x, y, z, max x, y, z): 0 inside.
double boxDistance(const std::array<double, 6>& box, const double point[3]);
// The figure of a leaf's memory grid (three rows of minimum area 0, 1, 2 by
// three columns of subdivision 4, 18, 32) at a = subdivision fraction and
// b = minimum area fraction, in kilobytes.
int32_t estimateLeafMemory(const std::array<int32_t, 9>& grid, float a, float b);
// The leaf value above which leaves load first: the value at the fraction
// of the sorted values; infinity-like (largest float) when the fraction is
// off (>= 1, < 0 or not a number), which also resets the fraction to 1.
float priorityThresholdValue(const std::vector<uint32_t>& leafValueBits, float& fraction);
// The target of the dynamic level-of-detail scale for the memory in use
// plus the wanted memory; rises below half of the current scale are ignored.
float dynamicLodTargetFor(uint64_t bytes, uint64_t minimum, uint64_t maximum, float current);
// 1 below the minimum, 0 above the maximum, linear between.
float memoryHeadroomFor(uint64_t bytes, uint64_t minimum, uint64_t maximum);

// Multiplies every position and box of the geometry by a positive factor.
void scaleModelGeometry(ModelGeometry& g, float factor);

// The tree file's load, with the materials of the model: the file's (read
// with the tree) and those defined at run time, and their matrix, made on
// activation and released on deactivation.
class TreeResource : public Resource::Handler, public MaterialSet {
public:
    explicit TreeResource(std::string address) : Resource::Handler(100), url(std::move(address)) {}
    int32_t process(Resource::Job& job) override;
    void onError() override;
    bool activate() override;
    bool deactivate() override;

    std::string url;
    Collision::TreeFileData data;
    // The templates of the tree file's template chunk, read with it.
    std::shared_ptr<const SharedTemplates> sharedTemplates;

private:
    bool fileMaterialsTaken_ = false;
};

// What every leaf load of a model takes from the model: its shared
// templates and the debug colouring of its "debug-mode".
struct LeafModelSettings {
    std::shared_ptr<const SharedTemplates> templates;
    bool debugColouring = false;
    uint32_t debugMaterialBase = 0;  // the number of the tree file's own materials
};

// One leaf file read and tessellated at one level of detail; shared by the
// loads of every layer that asks for the same file at the same detail.
class ParametricsHandler : public Resource::Handler {
public:
    ParametricsHandler(int32_t subdivision_, float scale_, bool rawMaterialIds_ = false,
                       bool reducedIndexRange_ = false)
        : Resource::Handler(100), subdivision(subdivision_), scale(scale_), rawMaterialIds(rawMaterialIds_),
          reducedIndexRange(reducedIndexRange_)
    {
    }
    int32_t process(Resource::Job& job) override;

    int32_t subdivision;
    float scale;
    bool rawMaterialIds;  // the model has a material list
    bool reducedIndexRange;  // mesh parts of at most 65533 vertices
    LeafModelSettings model;
    std::shared_ptr<const ModelGeometry> geometry;  // set by process
    std::string error;
};

// Load key -> live handler (weak: the registry keeps nothing alive).
using HandlerRegistry = std::map<std::string, std::weak_ptr<Resource::Handler>>;
HandlerRegistry& handlerRegistry();

// Cancels the queued load of a handler that only the calling load uses and
// takes it out of the registry; shared, activated or job-less handlers are
// left as they are. The caller's reference is not changed.
void cancelHandler(HandlerRegistry& registry, const std::shared_ptr<ParametricsHandler>& handler);

// What one load of a leaf draws: its geometry on the GPU and the eight
// renderables that share its buffers. Every object range goes into exactly
// one of them (or none when it is hidden): ordinary triangles and lines
// drawn without or with blending, and selected or highlighted ones, which
// the selection renderables draw in their pulsing colours.
struct LeafDrawing {
    std::shared_ptr<const ModelGeometry> geometry;
    Render::RenderableParametricMesh mesh;  // opaque triangles
    Render::RenderableParametricMesh transparentMesh;
    Render::RenderableParametricSelectionMesh selectionMesh;  // of opaque objects
    Render::RenderableParametricSelectionMesh transparentSelectionMesh;
    Render::RenderableParametricLines lines;  // opaque lines
    Render::RenderableParametricLines transparentLines;
    Render::RenderableParametricSelectionLines selectionLines;
    Render::RenderableParametricSelectionLines transparentSelectionLines;
    // Runs of line vertices of one object: [first, end) and the object.
    std::vector<ObjectRange> lineRanges;
    // The leaf's own colour palette, when its material keys are colours:
    // then its material table, while material overrides still index the
    // model's material matrix.
    uint32_t paletteTexture = 0;
    bool uploaded = false;

    void setModelMatrix(const Tarv::vmath::Mat44<double>& matrix);
    // The material matrix every renderable reads its materials from (only
    // the overrides' when the leaf has its own palette).
    void setMaterialTable(uint32_t texture);
    // Hands the selection, highlight and combined colours (in that order)
    // to the four selection renderables.
    void setPulseColours(const std::vector<Render::ParametricColour>& colours);
};

// One load of a leaf at one level of detail.
struct LeafContent {
    ~LeafContent();
    bool active() const;
    bool failed() const;
    std::shared_ptr<ParametricsHandler> handler;
    LeafDrawing drawing;
};

// A leaf slot: what is drawn, and the load at another level that will
// replace it once ready.
struct LeafState {
    int32_t leafNumber = 0;
    std::shared_ptr<LeafContent> current;
    std::shared_ptr<LeafContent> pending;
    int32_t currentLod = -1;
    int32_t pendingLod = -1;
    int32_t revision = 0;

    // Drops every content that is not active (cancelling its load).
    void cancelPending();
    // The load priority of the current and the pending content's handlers,
    // so that the loader queues take the leaf's new place.
    void setPriority(float priority);
    void releaseAll();
    // A pending content that became active replaces the current one; one
    // that failed is dropped.
    void updateContents();
};

// Starts (or joins) the load of a leaf file at one level of detail; with
// `rawMaterialIds` the leaf's material keys index the model's materials,
// with `reducedIndexRange` its mesh parts stop at 65533 vertices. Loads of
// another revision of the leaf, or of other model settings, are not shared.
std::shared_ptr<LeafContent> startLeafLoad(int32_t ownerId, const std::string& url, const std::string& user,
                                           const std::string& password, int32_t subdivision, float scale,
                                           float priority, bool rawMaterialIds = false, int32_t revision = 0,
                                           bool reducedIndexRange = false, const LeafModelSettings& model = {});

} // namespace Parametrics
