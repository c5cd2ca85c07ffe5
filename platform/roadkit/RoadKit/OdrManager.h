#pragma once

// The road-network kit: reads an OpenDRIVE road network (XML text) into a
// tree of typed nodes, evaluates road reference lines (lines, arcs, spirals,
// cubic and parametric cubic curves) with their elevation, superelevation and
// lane offsets, and turns lane coordinates into track and inertial positions.
// Road-surface grids (OpenCRG) are asked for by name through a file callback
// and answer elevation and friction queries at a position.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace OpenDrive {

// Node type codes.
enum NodeType : int {
    ODR_TYPE_NONE = 0,
    ODR_TYPE_HEADER = 1,
    ODR_TYPE_ROAD_HEADER = 2,
    ODR_TYPE_ROAD_LINK = 3,
    ODR_TYPE_GEO_HEADER = 4,
    ODR_TYPE_LANE_SECTION = 10,
    ODR_TYPE_LANE = 11,
    ODR_TYPE_JUNCTION_HEADER = 20,
    ODR_TYPE_JUNCTION_LINK = 21,
    ODR_TYPE_JUNCTION_LANE_LINK = 22,
    ODR_TYPE_ROAD_MARK = 29,
    ODR_TYPE_SURFACE_CRG = 55,
    ODR_TYPE_ROAD_MARK_TYPE = 67,
    ODR_TYPE_ROAD_MARK_LINE = 68,
};

// Lane type codes (a name the kit does not know reads as ODR_LANE_TYPE_OTHER).
enum LaneType : int {
    ODR_LANE_TYPE_NONE = 0,
    ODR_LANE_TYPE_DRIVING = 1,
    ODR_LANE_TYPE_STOP = 2,
    ODR_LANE_TYPE_SHOULDER = 3,
    ODR_LANE_TYPE_BIKING = 4,
    ODR_LANE_TYPE_SIDEWALK = 5,
    ODR_LANE_TYPE_BORDER = 6,
    ODR_LANE_TYPE_RESTRICTED = 7,
    ODR_LANE_TYPE_PARKING = 8,
    ODR_LANE_TYPE_MWY_ENTRY = 9,
    ODR_LANE_TYPE_MWY_EXIT = 10,
    ODR_LANE_TYPE_SPECIAL1 = 11,
    ODR_LANE_TYPE_SPECIAL2 = 12,
    ODR_LANE_TYPE_SPECIAL3 = 13,
    ODR_LANE_TYPE_SPECIAL4 = 14,
    ODR_LANE_TYPE_DRIVING_ROADWORKS = 15,
    ODR_LANE_TYPE_TRAM = 16,
    ODR_LANE_TYPE_RAIL = 17,
    ODR_LANE_TYPE_BIDIRECTIONAL = 18,
    ODR_LANE_TYPE_MEDIAN = 19,
    ODR_LANE_TYPE_ENTRY = 20,
    ODR_LANE_TYPE_EXIT = 21,
    ODR_LANE_TYPE_ON_RAMP = 22,
    ODR_LANE_TYPE_OFF_RAMP = 23,
    ODR_LANE_TYPE_CONNECTING_RAMP = 24,
    ODR_LANE_TYPE_OTHER = 99,
};

enum RoadMarkTypeCode : int {
    ODR_ROAD_MARK_TYPE_NONE = 0,
    ODR_ROAD_MARK_TYPE_SOLID = 1,
    ODR_ROAD_MARK_TYPE_BROKEN = 2,
    ODR_ROAD_MARK_TYPE_SOLID_SOLID = 3,
    ODR_ROAD_MARK_TYPE_SOLID_BROKEN = 4,
    ODR_ROAD_MARK_TYPE_BROKEN_SOLID = 5,
    ODR_ROAD_MARK_TYPE_BROKEN_BROKEN = 6,
    ODR_ROAD_MARK_TYPE_CURB = 7,
    ODR_ROAD_MARK_TYPE_BOTTS_DOTS = 8,
    ODR_ROAD_MARK_TYPE_GRASS = 9,
    ODR_ROAD_MARK_TYPE_OTHER = 10,
};

enum RoadMarkColor : int {
    ODR_ROAD_MARK_COLOR_NONE = 0,
    ODR_ROAD_MARK_COLOR_STANDARD = 1,
    ODR_ROAD_MARK_COLOR_YELLOW = 2,
    ODR_ROAD_MARK_COLOR_RED = 3,
    ODR_ROAD_MARK_COLOR_WHITE = 4,
    ODR_ROAD_MARK_COLOR_GREEN = 5,
    ODR_ROAD_MARK_COLOR_BLUE = 6,
    ODR_ROAD_MARK_COLOR_OTHER = 7,
};

enum RoadMarkWeight : int { ODR_ROAD_MARK_WEIGHT_NONE = 0, ODR_ROAD_MARK_WEIGHT_STANDARD = 1, ODR_ROAD_MARK_WEIGHT_BOLD = 2 };

// Purposes of a road-surface grid (bits).
enum SurfacePurpose : unsigned short { ODR_CRG_PURPOSE_ELEVATION = 1, ODR_CRG_PURPOSE_FRICTION = 2, ODR_CRG_PURPOSE_ALL = 0xFFFF };

// Cubic a + b ds + c ds^2 + d ds^3 from s (or sOffset) on.
struct Cubic {
    double s = 0, a = 0, b = 0, c = 0, d = 0;
    double value(double at) const;
    double slope(double at) const;
};

// One element of a road's plan view.
struct Geometry {
    enum Kind { Line, Arc, Spiral, Poly3, ParamPoly3 };
    Kind kind = Line;
    double s = 0, x = 0, y = 0, hdg = 0, length = 0;
    double curvature = 0;                  // arc
    double curvStart = 0, curvEnd = 0;     // spiral
    double a = 0, b = 0, c = 0, d = 0;     // poly3
    double aU = 0, bU = 0, cU = 0, dU = 0; // paramPoly3
    double aV = 0, bV = 0, cV = 0, dV = 0;
    bool normalized = true;                // paramPoly3 pRange
    // Sampled (x, y, heading) every knotStep metres along the element, for
    // the elements evaluated numerically.
    std::vector<double> knots;
    double knotStep = 0;
    std::vector<double> param;  // poly3 / paramPoly3: the curve parameter at each knot
};

class Node {
public:
    explicit Node(int type) : type_(type) {}
    virtual ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    int getOpcode() const { return type_; }
    Node* getParent() const { return parent_; }
    // The next node at the same level (any type), or null.
    Node* getRight() const { return right_; }
    // The first child of any type, or null.
    Node* getChild() const { return first_; }
    // The first child of the given type code, or null.
    Node* getChild(int type) const;
    // The next node at the same level with this node's type, or null.
    Node* getNextOfSameType() const;

    // Takes ownership; appended after the last child.
    Node* addChild(std::unique_ptr<Node> child);

private:
    int type_;
    Node* parent_ = nullptr;
    Node* right_ = nullptr;
    Node* first_ = nullptr;
    Node* last_ = nullptr;
    std::vector<std::unique_ptr<Node>> owned_;
};

class Header : public Node {
public:
    Header() : Node(ODR_TYPE_HEADER) {}
    int revMajor = 1, revMinor = 0;
    std::string name;
    std::string geoReference;
};

class SurfaceGrid;

class SurfaceCRG : public Node {
public:
    SurfaceCRG() : Node(ODR_TYPE_SURFACE_CRG) {}
    ~SurfaceCRG() override;
    std::string file;
    double sStart = 0, sEnd = 0;
    double sOffset = 0, tOffset = 0, zOffset = 0, zScale = 1.0, hOffset = 0;
    bool sameDirection = true;
    std::string mode;
    unsigned short purpose = ODR_CRG_PURPOSE_ELEVATION | ODR_CRG_PURPOSE_FRICTION;
    std::unique_ptr<SurfaceGrid> grid;  // null when the file could not be read
};

class RoadMarkLine : public Node {
public:
    RoadMarkLine() : Node(ODR_TYPE_ROAD_MARK_LINE) {}
    double length = 0, space = 0, tOffset = 0, sOffset = 0, width = 0;
    bool hasWidth = false;
};

class RoadMarkType : public Node {
public:
    RoadMarkType() : Node(ODR_TYPE_ROAD_MARK_TYPE) {}
    std::string name;
    double width = 0;
    bool hasWidth = false;
};

class RoadMark : public Node {
public:
    RoadMark() : Node(ODR_TYPE_ROAD_MARK) {}
    double sOffset = 0, width = 0, height = 0;
    unsigned short type = ODR_ROAD_MARK_TYPE_NONE;
    unsigned short weight = ODR_ROAD_MARK_WEIGHT_STANDARD;
    unsigned short color = ODR_ROAD_MARK_COLOR_STANDARD;
};

class Lane : public Node {
public:
    Lane() : Node(ODR_TYPE_LANE) {}
    int id = 0;
    int type = ODR_LANE_TYPE_NONE;
    bool level = false;
    bool hasPredecessor = false, hasSuccessor = false;
    int predecessor = 0, successor = 0;
    std::vector<Cubic> widths;  // by sOffset, ascending
    // The width at ds metres from the start of its lane section.
    double widthAt(double ds) const;
};

class LaneSection : public Node {
public:
    LaneSection() : Node(ODR_TYPE_LANE_SECTION) {}
    double s = 0;     // start
    double sEnd = 0;  // the next section's start, or the road's length
    bool singleSide = false;
    const Lane* findLane(int id) const;
};

struct RoadLink {
    bool present = false;
    bool junction = false;  // elementType "junction"
    int id = -1;
    bool contactEnd = false;
};

class RoadHeader : public Node {
public:
    RoadHeader() : Node(ODR_TYPE_ROAD_HEADER) {}
    int getId() const { return id; }
    double getLength() const { return length; }
    // The junction id, or -1 outside a junction.
    int getJunctionNo() const { return junction; }
    bool isJunction() const { return junction >= 0; }
    // True when a surface grid child has a purpose bit in the mask.
    bool hasCRGSurfaces(unsigned short mask) const;

    int id = 0;
    std::string name;
    double length = 0;
    int junction = -1;
    RoadLink predecessor, successor;
    std::vector<Geometry> planView;  // ascending s
    std::vector<Cubic> elevation, superelevation, laneOffset;

    // Reference line at s (clamped to [0, length]): position and heading.
    void referenceAt(double s, double& x, double& y, double& hdg) const;
    // The lane section in force at s, or null.
    const LaneSection* sectionAt(double s) const;
};

class JunctionLaneLink : public Node {
public:
    JunctionLaneLink() : Node(ODR_TYPE_JUNCTION_LANE_LINK) {}
    int from = 0, to = 0;
};

class JunctionLink : public Node {
public:
    JunctionLink() : Node(ODR_TYPE_JUNCTION_LINK) {}
    int id = 0, incomingRoad = -1, connectingRoad = -1;
    bool contactEnd = false;
};

class JunctionHeader : public Node {
public:
    JunctionHeader() : Node(ODR_TYPE_JUNCTION_HEADER) {}
    int id = 0;
    std::string name;
};

struct LaneCoord {
    int trackId = 0;
    int laneId = 0;
    double s = 0;
    double offset = 0;  // lateral, from the lane's centre line

    void setTrackId(int v) { trackId = v; }
    void setLaneId(int v) { laneId = v; }
    void setS(double v) { s = v; }
    void setOffset(double v) { offset = v; }
    int getTrackId() const { return trackId; }
    int getLaneId() const { return laneId; }
    double getS() const { return s; }
    double getOffset() const { return offset; }
};

struct Coord {
    double x = 0, y = 0, z = 0;
    double h = 0, p = 0, r = 0;
    double getX() const { return x; }
    double getY() const { return y; }
    double getZ() const { return z; }
};

class OdrManager;

// A query position: lane, track and inertial coordinates of one point.
class Position {
public:
    explicit Position(const OdrManager& manager) : manager_(&manager) {}

    void setLanePos(const LaneCoord& coord) { lane_ = coord; }
    const LaneCoord& getLanePos() const { return lane_; }
    // Lane to track: finds the road and lane, the lane's width and the
    // lateral track coordinate t. False when the road or lane is unknown.
    bool lane2track();
    double getLaneWidth() const { return laneWidth_; }
    double getTrackS() const { return trackS_; }
    double getTrackT() const { return trackT_; }
    // Lane to inertial (through track); 1 on success, 0 otherwise.
    int lane2inertial();
    // Track (road id, s, t) to inertial; 1 on success.
    int track2inertial(int trackId, double s, double t);
    const Coord& getInerPos() const { return inertial_; }
    // Friction of the surface grid under the last track position; false
    // where no friction grid covers it.
    bool getCrgFriction(double& friction) const;

private:
    const OdrManager* manager_;
    LaneCoord lane_;
    const RoadHeader* road_ = nullptr;
    double laneWidth_ = 0;
    double trackS_ = 0, trackT_ = 0;
    Coord inertial_;
};

// Bytes of a road-surface file by name: sets *data and returns the length,
// 0 when it has none.
using SurfaceFileCallback = size_t (*)(const char* name, const char** data);
// Messages of the surface reader; the result is ignored.
using SurfaceMessageCallback = int (*)(int level, const char* message);

// Process-wide, as the surface reader is.
void setSurfaceFileCallback(SurfaceFileCallback callback);
void setSurfaceMessageCallback(SurfaceMessageCallback callback);

class OdrManager {
public:
    // The argument is kept for compatibility; 0 is the usual value.
    explicit OdrManager(int flags = 0);
    ~OdrManager();
    OdrManager(const OdrManager&) = delete;
    OdrManager& operator=(const OdrManager&) = delete;

    // Options 1 to 7 are accepted (and stored); others print a message and
    // return false.
    bool setLoaderOption(int option, double value);
    double loaderOption(int option) const;

    // Reads a whole OpenDRIVE document from text, replacing what was loaded.
    // False with a reason in lastError() when the text is refused.
    bool loadData(const std::string& text);
    const std::string& lastError() const { return error_; }

    // The first top-level node (the header), or null when nothing is loaded.
    Node* getRootNode() const;
    const RoadHeader* findRoad(int id) const;

    Position* createPosition();
    void deletePosition(Position* position);
    // The position the forwarding calls below act on (null: none).
    void activatePosition(Position* position) { active_ = position; }
    Position* getActivePosition() const { return active_; }

    void setLanePos(const LaneCoord& coord);
    bool lane2track();
    double getLaneWidth() const;
    int lane2inertial();
    const Coord& getInertialPos() const;
    bool getCrgFriction(double& friction) const;

    // Limits of what loadData accepts.
    static constexpr size_t kMaxTextBytes = 64u * 1024u * 1024u;
    static constexpr int kMaxDepth = 64;
    static constexpr double kMaxRoadLength = 1.0e6;
    static constexpr int kMaxLanesPerSide = 64;
    // Numerically evaluated curves (spirals, cubics) of one network, in
    // integration pieces of their knot tables.
    static constexpr int64_t kMaxCurvePieces = 2000000;

private:
    std::unique_ptr<Header> root_;
    std::vector<const RoadHeader*> roads_;
    std::vector<std::unique_ptr<Position>> positions_;
    Position* active_ = nullptr;
    double options_[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::string error_;
    Coord none_;
};

// A road-surface grid: values on a (u, v) lattice along a reference line.
class SurfaceGrid {
public:
    // Reads the text form; false with a reason when it is refused.
    bool parse(const char* data, size_t size, std::string& error);
    // Bilinear value at u along, v across; false outside the grid.
    bool valueAt(double u, double v, double& out) const;

    double uIncrement = 0, vRight = 0, vLeft = 0, vIncrement = 0;
    size_t columns = 0, rows = 0;
    std::vector<double> values;  // row-major, rows along u
};

} // namespace OpenDrive
