// The reader of the road-network kit: OpenDRIVE XML into the node tree, with
// every number checked and the document's size and nesting bounded before
// the XML parser (which recurses per level) sees it.

#include "RoadKit/OdrManager.h"

#include <rapidxml/rapidxml.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace OpenDrive {

bool buildGeometryKnots(Geometry& g, int64_t& budget);

namespace {

std::mutex gOdrCallbackMutex;
SurfaceFileCallback gOdrFileCallback = nullptr;
SurfaceMessageCallback gOdrMessageCallback = nullptr;

void odrSurfaceMessage(int level, const std::string& text)
{
    SurfaceMessageCallback callback;
    {
        std::lock_guard<std::mutex> lock(gOdrCallbackMutex);
        callback = gOdrMessageCallback;
    }
    if (callback)
        callback(level, text.c_str());
}

// Thrown inside the reader only; loadData turns it into its result.
struct OdrReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Deepest element nesting of an XML text, without building anything; stops
// counting (and reports more than the limit) as soon as the limit is passed.
int odrNestingDepth(const char* text, size_t size, int limit)
{
    int depth = 0, deepest = 0;
    size_t i = 0;
    auto skipPast = [&](const char* end) {
        const size_t n = std::strlen(end);
        while (i + n <= size && std::memcmp(text + i, end, n) != 0)
            ++i;
        i = std::min(size, i + n);
    };
    while (i < size) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        if (i + 4 <= size && std::memcmp(text + i, "<!--", 4) == 0) {
            skipPast("-->");
        } else if (i + 9 <= size && std::memcmp(text + i, "<![CDATA[", 9) == 0) {
            skipPast("]]>");
        } else if (i + 2 <= size && text[i + 1] == '?') {
            skipPast("?>");
        } else if (i + 2 <= size && text[i + 1] == '!') {
            int brackets = 0;
            for (++i; i < size; ++i) {
                if (text[i] == '[')
                    ++brackets;
                else if (text[i] == ']')
                    --brackets;
                else if (text[i] == '>' && brackets <= 0)
                    break;
            }
            ++i;
        } else if (i + 2 <= size && text[i + 1] == '/') {
            --depth;
            skipPast(">");
        } else {
            char quote = 0;
            bool selfClosing = false;
            for (++i; i < size; ++i) {
                const char c = text[i];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    selfClosing = text[i - 1] == '/';
                    break;
                }
            }
            ++i;
            if (!selfClosing) {
                deepest = std::max(deepest, ++depth);
                if (deepest > limit)
                    return deepest;
            }
        }
    }
    return deepest;
}

using XmlNode = rapidxml::xml_node<char>;

const char* odrAttribute(const XmlNode* node, const char* name)
{
    const rapidxml::xml_attribute<char>* a = node->first_attribute(name);
    return a ? a->value() : nullptr;
}

std::string odrWhere(const XmlNode* node)
{
    return std::string("<") + node->name() + ">";
}

bool odrParseNumber(const char* text, double& out)
{
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r')
        ++text;
    if (*text == '+')
        ++text;
    const char* end = text + std::strlen(text);
    while (end > text && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\n' || end[-1] == '\r'))
        --end;
    double v = 0;
    const auto r = std::from_chars(text, end, v);
    if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

// As "%f" (std::to_string) in the "C" locale: a message names the value
// with a full stop also in a host that runs with a decimal comma.
std::string odrFixedText(double value)
{
    char text[400]; // the largest double has 309 digits before the point
    const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    return std::string(text, written.ptr);
}

double odrNumber(const XmlNode* node, const char* name, double fallback)
{
    const char* text = odrAttribute(node, name);
    if (!text)
        return fallback;
    double v = 0;
    if (!odrParseNumber(text, v))
        throw OdrReadError(odrWhere(node) + ": attribute '" + name + "' is not a finite number: '" + text + "'");
    return v;
}

// Integers of the document (ids): whole numbers in the int range.
bool odrParseInt(const char* text, int& out)
{
    double v = 0;
    if (!odrParseNumber(text, v) || v != std::floor(v) || v < -2147483648.0 || v > 2147483647.0)
        return false;
    out = static_cast<int>(v);
    return true;
}

int odrInt(const XmlNode* node, const char* name, int fallback)
{
    const char* text = odrAttribute(node, name);
    if (!text)
        return fallback;
    int v = 0;
    if (!odrParseInt(text, v))
        throw OdrReadError(odrWhere(node) + ": attribute '" + name + "' is not an integer: '" + text + "'");
    return v;
}

std::string odrString(const XmlNode* node, const char* name)
{
    const char* text = odrAttribute(node, name);
    return text ? std::string(text) : std::string();
}

Cubic odrCubic(const XmlNode* node, const char* sName)
{
    Cubic c;
    c.s = odrNumber(node, sName, 0.0);
    c.a = odrNumber(node, "a", 0.0);
    c.b = odrNumber(node, "b", 0.0);
    c.c = odrNumber(node, "c", 0.0);
    c.d = odrNumber(node, "d", 0.0);
    return c;
}

void odrSortByS(std::vector<Cubic>& list)
{
    std::stable_sort(list.begin(), list.end(), [](const Cubic& a, const Cubic& b) { return a.s < b.s; });
}

int odrLaneType(const std::string& name)
{
    static const std::map<std::string, int> table = {
        {"none", ODR_LANE_TYPE_NONE},
        {"driving", ODR_LANE_TYPE_DRIVING},
        {"stop", ODR_LANE_TYPE_STOP},
        {"shoulder", ODR_LANE_TYPE_SHOULDER},
        {"biking", ODR_LANE_TYPE_BIKING},
        {"sidewalk", ODR_LANE_TYPE_SIDEWALK},
        {"walking", ODR_LANE_TYPE_SIDEWALK},
        {"border", ODR_LANE_TYPE_BORDER},
        {"restricted", ODR_LANE_TYPE_RESTRICTED},
        {"parking", ODR_LANE_TYPE_PARKING},
        {"mwyEntry", ODR_LANE_TYPE_MWY_ENTRY},
        {"mwyExit", ODR_LANE_TYPE_MWY_EXIT},
        {"special1", ODR_LANE_TYPE_SPECIAL1},
        {"special2", ODR_LANE_TYPE_SPECIAL2},
        {"special3", ODR_LANE_TYPE_SPECIAL3},
        {"special4", ODR_LANE_TYPE_SPECIAL4},
        {"roadWorks", ODR_LANE_TYPE_DRIVING_ROADWORKS},
        {"tram", ODR_LANE_TYPE_TRAM},
        {"rail", ODR_LANE_TYPE_RAIL},
        {"bidirectional", ODR_LANE_TYPE_BIDIRECTIONAL},
        {"median", ODR_LANE_TYPE_MEDIAN},
        {"entry", ODR_LANE_TYPE_ENTRY},
        {"exit", ODR_LANE_TYPE_EXIT},
        {"onRamp", ODR_LANE_TYPE_ON_RAMP},
        {"offRamp", ODR_LANE_TYPE_OFF_RAMP},
        {"connectingRamp", ODR_LANE_TYPE_CONNECTING_RAMP},
    };
    const auto it = table.find(name);
    return it == table.end() ? ODR_LANE_TYPE_OTHER : it->second;
}

unsigned short odrMarkType(const std::string& name)
{
    static const std::map<std::string, int> table = {
        {"none", ODR_ROAD_MARK_TYPE_NONE},
        {"solid", ODR_ROAD_MARK_TYPE_SOLID},
        {"broken", ODR_ROAD_MARK_TYPE_BROKEN},
        {"solid solid", ODR_ROAD_MARK_TYPE_SOLID_SOLID},
        {"solid broken", ODR_ROAD_MARK_TYPE_SOLID_BROKEN},
        {"broken solid", ODR_ROAD_MARK_TYPE_BROKEN_SOLID},
        {"broken broken", ODR_ROAD_MARK_TYPE_BROKEN_BROKEN},
        {"curb", ODR_ROAD_MARK_TYPE_CURB},
        {"botts dots", ODR_ROAD_MARK_TYPE_BOTTS_DOTS},
        {"grass", ODR_ROAD_MARK_TYPE_GRASS},
    };
    const auto it = table.find(name);
    return static_cast<unsigned short>(it == table.end() ? ODR_ROAD_MARK_TYPE_OTHER : it->second);
}

unsigned short odrMarkColor(const std::string& name)
{
    static const std::map<std::string, int> table = {
        {"none", ODR_ROAD_MARK_COLOR_NONE},   {"standard", ODR_ROAD_MARK_COLOR_STANDARD},
        {"yellow", ODR_ROAD_MARK_COLOR_YELLOW}, {"red", ODR_ROAD_MARK_COLOR_RED},
        {"white", ODR_ROAD_MARK_COLOR_WHITE}, {"green", ODR_ROAD_MARK_COLOR_GREEN},
        {"blue", ODR_ROAD_MARK_COLOR_BLUE},
    };
    if (name.empty())
        return ODR_ROAD_MARK_COLOR_STANDARD;
    const auto it = table.find(name);
    return static_cast<unsigned short>(it == table.end() ? ODR_ROAD_MARK_COLOR_OTHER : it->second);
}

unsigned short odrMarkWeight(const std::string& name)
{
    if (name == "bold")
        return ODR_ROAD_MARK_WEIGHT_BOLD;
    if (name == "none")
        return ODR_ROAD_MARK_WEIGHT_NONE;
    return ODR_ROAD_MARK_WEIGHT_STANDARD;
}

std::unique_ptr<RoadMarkLine> odrReadMarkLine(const XmlNode* x)
{
    auto line = std::make_unique<RoadMarkLine>();
    line->length = odrNumber(x, "length", 0.0);
    line->space = odrNumber(x, "space", 0.0);
    line->tOffset = odrNumber(x, "tOffset", 0.0);
    line->sOffset = odrNumber(x, "sOffset", 0.0);
    line->hasWidth = odrAttribute(x, "width") != nullptr;
    line->width = odrNumber(x, "width", 0.0);
    return line;
}

std::unique_ptr<RoadMark> odrReadMark(const XmlNode* x)
{
    auto mark = std::make_unique<RoadMark>();
    mark->sOffset = odrNumber(x, "sOffset", 0.0);
    mark->width = odrNumber(x, "width", 0.0);
    mark->height = odrNumber(x, "height", 0.0);
    mark->type = odrMarkType(odrString(x, "type"));
    mark->weight = odrMarkWeight(odrString(x, "weight"));
    mark->color = odrMarkColor(odrString(x, "color"));
    std::vector<std::unique_ptr<RoadMarkLine>> lines;
    for (const XmlNode* t = x->first_node("type"); t; t = t->next_sibling("type")) {
        auto type = std::make_unique<RoadMarkType>();
        type->name = odrString(t, "name");
        type->hasWidth = odrAttribute(t, "width") != nullptr;
        type->width = odrNumber(t, "width", 0.0);
        mark->addChild(std::move(type));
        for (const XmlNode* l = t->first_node("line"); l; l = l->next_sibling("line"))
            lines.push_back(odrReadMarkLine(l));
    }
    for (auto& line : lines)
        mark->addChild(std::move(line));
    return mark;
}

std::unique_ptr<Lane> odrReadLane(const XmlNode* x, int side)
{
    auto lane = std::make_unique<Lane>();
    lane->id = odrInt(x, "id", 0);
    if ((side > 0 && lane->id <= 0) || (side < 0 && lane->id >= 0) || (side == 0 && lane->id != 0))
        throw OdrReadError("<lane id=\"" + std::to_string(lane->id) + "\"> is on the wrong side of the road");
    if (std::abs(lane->id) > OdrManager::kMaxLanesPerSide)
        throw OdrReadError("<lane id=\"" + std::to_string(lane->id) + "\">: more than " +
                           std::to_string(OdrManager::kMaxLanesPerSide) + " lanes on one side");
    lane->type = odrLaneType(odrString(x, "type"));
    lane->level = odrString(x, "level") == "true" || odrString(x, "level") == "1";
    if (const XmlNode* link = x->first_node("link")) {
        if (const XmlNode* p = link->first_node("predecessor")) {
            lane->hasPredecessor = true;
            lane->predecessor = odrInt(p, "id", 0);
        }
        if (const XmlNode* s = link->first_node("successor")) {
            lane->hasSuccessor = true;
            lane->successor = odrInt(s, "id", 0);
        }
    }
    for (const XmlNode* w = x->first_node("width"); w; w = w->next_sibling("width"))
        lane->widths.push_back(odrCubic(w, "sOffset"));
    odrSortByS(lane->widths);
    std::vector<std::unique_ptr<RoadMark>> marks;
    for (const XmlNode* m = x->first_node("roadMark"); m; m = m->next_sibling("roadMark"))
        marks.push_back(odrReadMark(m));
    std::stable_sort(marks.begin(), marks.end(), [](const auto& a, const auto& b) { return a->sOffset < b->sOffset; });
    for (auto& m : marks)
        lane->addChild(std::move(m));
    return lane;
}

std::unique_ptr<LaneSection> odrReadLaneSection(const XmlNode* x)
{
    auto section = std::make_unique<LaneSection>();
    section->s = odrNumber(x, "s", 0.0);
    section->singleSide = odrString(x, "singleSide") == "true";
    std::vector<std::unique_ptr<Lane>> left, centre, right;
    const struct {
        const char* name;
        int side;
        std::vector<std::unique_ptr<Lane>>* out;
    } sides[3] = {{"left", 1, &left}, {"center", 0, &centre}, {"right", -1, &right}};
    for (const auto& side : sides)
        for (const XmlNode* group = x->first_node(side.name); group; group = group->next_sibling(side.name))
            for (const XmlNode* l = group->first_node("lane"); l; l = l->next_sibling("lane"))
                side.out->push_back(odrReadLane(l, side.side));
    // Left lanes from the outside in, then the centre, then right lanes
    // from the centre out.
    auto byIdDescending = [](const auto& a, const auto& b) { return a->id > b->id; };
    std::stable_sort(left.begin(), left.end(), byIdDescending);
    std::stable_sort(right.begin(), right.end(), byIdDescending);
    for (auto* list : {&left, &centre, &right})
        for (auto& lane : *list)
            section->addChild(std::move(lane));
    return section;
}

Geometry odrReadGeometry(const XmlNode* x, int64_t& budget)
{
    Geometry g;
    g.s = odrNumber(x, "s", 0.0);
    g.x = odrNumber(x, "x", 0.0);
    g.y = odrNumber(x, "y", 0.0);
    g.hdg = odrNumber(x, "hdg", 0.0);
    g.length = odrNumber(x, "length", 0.0);
    if (g.length < 0 || g.length > OdrManager::kMaxRoadLength)
        throw OdrReadError("<geometry>: length out of range: " + odrFixedText(g.length));
    if (const XmlNode* e = x->first_node("arc")) {
        g.kind = Geometry::Arc;
        g.curvature = odrNumber(e, "curvature", 0.0);
    } else if (const XmlNode* e2 = x->first_node("spiral")) {
        g.kind = Geometry::Spiral;
        g.curvStart = odrNumber(e2, "curvStart", 0.0);
        g.curvEnd = odrNumber(e2, "curvEnd", 0.0);
    } else if (const XmlNode* e3 = x->first_node("poly3")) {
        g.kind = Geometry::Poly3;
        g.a = odrNumber(e3, "a", 0.0);
        g.b = odrNumber(e3, "b", 0.0);
        g.c = odrNumber(e3, "c", 0.0);
        g.d = odrNumber(e3, "d", 0.0);
    } else if (const XmlNode* e4 = x->first_node("paramPoly3")) {
        g.kind = Geometry::ParamPoly3;
        g.aU = odrNumber(e4, "aU", 0.0);
        g.bU = odrNumber(e4, "bU", 1.0);
        g.cU = odrNumber(e4, "cU", 0.0);
        g.dU = odrNumber(e4, "dU", 0.0);
        g.aV = odrNumber(e4, "aV", 0.0);
        g.bV = odrNumber(e4, "bV", 0.0);
        g.cV = odrNumber(e4, "cV", 0.0);
        g.dV = odrNumber(e4, "dV", 0.0);
        g.normalized = odrString(e4, "pRange") != "arcLength";
    } else {
        g.kind = Geometry::Line;
    }
    if (!buildGeometryKnots(g, budget))
        throw OdrReadError("the plan view needs more evaluation than a network may take (" +
                           std::to_string(OdrManager::kMaxCurvePieces) + " curve pieces)");
    return g;
}

RoadLink odrReadLink(const XmlNode* x)
{
    RoadLink link;
    if (!x)
        return link;
    link.present = true;
    link.junction = odrString(x, "elementType") == "junction";
    link.id = odrInt(x, "elementId", -1);
    link.contactEnd = odrString(x, "contactPoint") == "end";
    return link;
}

std::unique_ptr<SurfaceCRG> odrReadSurface(const XmlNode* x)
{
    auto crg = std::make_unique<SurfaceCRG>();
    crg->file = odrString(x, "file");
    crg->sStart = odrNumber(x, "sStart", 0.0);
    crg->sEnd = odrNumber(x, "sEnd", 0.0);
    crg->sameDirection = odrString(x, "orientation") != "opposite";
    crg->mode = odrString(x, "mode");
    crg->sOffset = odrNumber(x, "sOffset", 0.0);
    crg->tOffset = odrNumber(x, "tOffset", 0.0);
    crg->zOffset = odrNumber(x, "zOffset", 0.0);
    crg->zScale = odrNumber(x, "zScale", 1.0);
    crg->hOffset = odrNumber(x, "hOffset", 0.0);
    const std::string purpose = odrString(x, "purpose");
    if (purpose == "elevation")
        crg->purpose = ODR_CRG_PURPOSE_ELEVATION;
    else if (purpose == "friction")
        crg->purpose = ODR_CRG_PURPOSE_FRICTION;
    SurfaceFileCallback callback;
    {
        std::lock_guard<std::mutex> lock(gOdrCallbackMutex);
        callback = gOdrFileCallback;
    }
    const char* data = nullptr;
    const size_t size = callback && !crg->file.empty() ? callback(crg->file.c_str(), &data) : 0;
    if (size > 0 && data) {
        auto grid = std::make_unique<SurfaceGrid>();
        std::string error;
        if (grid->parse(data, size, error))
            crg->grid = std::move(grid);
        else
            odrSurfaceMessage(2, "surface file '" + crg->file + "': " + error);
    } else {
        odrSurfaceMessage(2, "surface file '" + crg->file + "' is not available");
    }
    return crg;
}

std::unique_ptr<RoadHeader> odrReadRoad(const XmlNode* x, int index, int64_t& budget)
{
    auto road = std::make_unique<RoadHeader>();
    const char* idText = odrAttribute(x, "id");
    // Ids that are no whole number get a number of their own from the road's place.
    if (!idText || !odrParseInt(idText, road->id))
        road->id = 1000000 + index;
    road->name = odrString(x, "name");
    road->length = odrNumber(x, "length", 0.0);
    const std::string where = "<road id=\"" + std::string(idText ? idText : "") + "\">";
    if (road->length < 0 || road->length > OdrManager::kMaxRoadLength)
        throw OdrReadError(where + ": length out of range: " + odrFixedText(road->length));
    const char* junction = odrAttribute(x, "junction");
    if (!junction || !odrParseInt(junction, road->junction) || road->junction < 0)
        road->junction = -1;
    if (const XmlNode* link = x->first_node("link")) {
        road->predecessor = odrReadLink(link->first_node("predecessor"));
        road->successor = odrReadLink(link->first_node("successor"));
    }
    if (const XmlNode* plan = x->first_node("planView"))
        for (const XmlNode* g = plan->first_node("geometry"); g; g = g->next_sibling("geometry"))
            road->planView.push_back(odrReadGeometry(g, budget));
    std::stable_sort(road->planView.begin(), road->planView.end(),
                     [](const Geometry& a, const Geometry& b) { return a.s < b.s; });
    if (const XmlNode* p = x->first_node("elevationProfile"))
        for (const XmlNode* e = p->first_node("elevation"); e; e = e->next_sibling("elevation"))
            road->elevation.push_back(odrCubic(e, "s"));
    if (const XmlNode* p = x->first_node("lateralProfile"))
        for (const XmlNode* e = p->first_node("superelevation"); e; e = e->next_sibling("superelevation"))
            road->superelevation.push_back(odrCubic(e, "s"));
    odrSortByS(road->elevation);
    odrSortByS(road->superelevation);
    std::vector<std::unique_ptr<LaneSection>> sections;
    if (const XmlNode* lanes = x->first_node("lanes")) {
        for (const XmlNode* o = lanes->first_node("laneOffset"); o; o = o->next_sibling("laneOffset"))
            road->laneOffset.push_back(odrCubic(o, "s"));
        for (const XmlNode* s = lanes->first_node("laneSection"); s; s = s->next_sibling("laneSection"))
            sections.push_back(odrReadLaneSection(s));
    }
    odrSortByS(road->laneOffset);
    std::stable_sort(sections.begin(), sections.end(), [](const auto& a, const auto& b) { return a->s < b->s; });
    for (size_t i = 0; i < sections.size(); ++i) {
        sections[i]->s = std::min(std::max(sections[i]->s, 0.0), road->length);
        sections[i]->sEnd = i + 1 < sections.size() ? std::min(std::max(sections[i + 1]->s, 0.0), road->length)
                                                    : road->length;
    }
    for (auto& s : sections)
        road->addChild(std::move(s));
    if (const XmlNode* surface = x->first_node("surface"))
        for (const XmlNode* c = surface->first_node("CRG"); c; c = c->next_sibling("CRG"))
            road->addChild(odrReadSurface(c));
    return road;
}

std::unique_ptr<JunctionHeader> odrReadJunction(const XmlNode* x)
{
    auto junction = std::make_unique<JunctionHeader>();
    junction->id = odrInt(x, "id", -1);
    junction->name = odrString(x, "name");
    for (const XmlNode* c = x->first_node("connection"); c; c = c->next_sibling("connection")) {
        auto link = std::make_unique<JunctionLink>();
        link->id = odrInt(c, "id", -1);
        link->incomingRoad = odrInt(c, "incomingRoad", -1);
        link->connectingRoad = odrInt(c, "connectingRoad", -1);
        link->contactEnd = odrString(c, "contactPoint") == "end";
        for (const XmlNode* l = c->first_node("laneLink"); l; l = l->next_sibling("laneLink")) {
            auto lane = std::make_unique<JunctionLaneLink>();
            lane->from = odrInt(l, "from", 0);
            lane->to = odrInt(l, "to", 0);
            link->addChild(std::move(lane));
        }
        junction->addChild(std::move(link));
    }
    return junction;
}

} // namespace

// ---------------------------------------------------------------- Node ---

Node::~Node() = default;

Node* Node::getChild(int type) const
{
    for (Node* n = first_; n; n = n->right_)
        if (n->type_ == type)
            return n;
    return nullptr;
}

Node* Node::getNextOfSameType() const
{
    for (Node* n = right_; n; n = n->right_)
        if (n->type_ == type_)
            return n;
    return nullptr;
}

Node* Node::addChild(std::unique_ptr<Node> child)
{
    Node* raw = child.get();
    raw->parent_ = this;
    if (last_)
        last_->right_ = raw;
    else
        first_ = raw;
    last_ = raw;
    owned_.push_back(std::move(child));
    return raw;
}

SurfaceCRG::~SurfaceCRG() = default;

void setSurfaceFileCallback(SurfaceFileCallback callback)
{
    std::lock_guard<std::mutex> lock(gOdrCallbackMutex);
    gOdrFileCallback = callback;
}

void setSurfaceMessageCallback(SurfaceMessageCallback callback)
{
    std::lock_guard<std::mutex> lock(gOdrCallbackMutex);
    gOdrMessageCallback = callback;
}

// ----------------------------------------------------------- OdrManager ---

OdrManager::OdrManager(int) {}

OdrManager::~OdrManager() = default;

bool OdrManager::setLoaderOption(int option, double value)
{
    if (option < 1 || option > 7 || !std::isfinite(value)) {
        std::fprintf(stderr, "OdrManager::setLoaderOption: could not set option!\n");
        return false;
    }
    options_[option] = value;
    return true;
}

double OdrManager::loaderOption(int option) const
{
    return option >= 1 && option <= 7 ? options_[option] : 0.0;
}

bool OdrManager::loadData(const std::string& text)
{
    root_.reset();
    roads_.clear();
    active_ = nullptr;
    positions_.clear();
    error_.clear();
    if (text.size() > kMaxTextBytes) {
        error_ = "OpenDRIVE text of " + std::to_string(text.size()) + " bytes is larger than the limit of " +
                 std::to_string(kMaxTextBytes) + " bytes";
        return false;
    }
    if (text.find('\0') != std::string::npos) {
        error_ = "OpenDRIVE text holds a zero byte at offset " + std::to_string(text.find('\0'));
        return false;
    }
    const int depth = odrNestingDepth(text.data(), text.size(), kMaxDepth);
    if (depth > kMaxDepth) {
        error_ = "OpenDRIVE XML is nested deeper than " + std::to_string(kMaxDepth) + " levels";
        return false;
    }
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    rapidxml::xml_document<char> document;
    try {
        document.parse<rapidxml::parse_default>(buffer.data());
    } catch (const rapidxml::parse_error& e) {
        const ptrdiff_t at = e.where<char>() ? e.where<char>() - buffer.data() : -1;
        error_ = std::string("OpenDRIVE XML is not well-formed: ") + e.what() + " at offset " + std::to_string(at);
        return false;
    }
    const XmlNode* top = document.first_node();
    if (!top || std::strcmp(top->name(), "OpenDRIVE") != 0) {
        error_ = "OpenDRIVE XML has no <OpenDRIVE> root element";
        return false;
    }
    try {
        auto root = std::make_unique<Header>();
        if (const XmlNode* h = top->first_node("header")) {
            root->revMajor = odrInt(h, "revMajor", 1);
            root->revMinor = odrInt(h, "revMinor", 0);
            root->name = odrString(h, "name");
            if (const XmlNode* geo = h->first_node("geoReference"))
                root->geoReference = geo->value();
        }
        int index = 0;
        int64_t budget = kMaxCurvePieces;
        std::vector<const RoadHeader*> roads;
        for (const XmlNode* r = top->first_node("road"); r; r = r->next_sibling("road"))
            roads.push_back(static_cast<const RoadHeader*>(root->addChild(odrReadRoad(r, index++, budget))));
        for (const XmlNode* j = top->first_node("junction"); j; j = j->next_sibling("junction"))
            root->addChild(odrReadJunction(j));
        root_ = std::move(root);
        roads_ = std::move(roads);
    } catch (const OdrReadError& e) {
        error_ = std::string("OpenDRIVE: ") + e.what();
        return false;
    } catch (const std::bad_alloc&) {
        error_ = "OpenDRIVE: out of memory while reading the network";
        return false;
    }
    return true;
}

Node* OdrManager::getRootNode() const
{
    return root_.get();
}

const RoadHeader* OdrManager::findRoad(int id) const
{
    for (const RoadHeader* r : roads_)
        if (r->id == id)
            return r;
    return nullptr;
}

Position* OdrManager::createPosition()
{
    positions_.push_back(std::make_unique<Position>(*this));
    return positions_.back().get();
}

void OdrManager::deletePosition(Position* position)
{
    if (active_ == position)
        active_ = nullptr;
    positions_.erase(std::remove_if(positions_.begin(), positions_.end(),
                                    [&](const std::unique_ptr<Position>& p) { return p.get() == position; }),
                     positions_.end());
}

void OdrManager::setLanePos(const LaneCoord& coord)
{
    if (active_)
        active_->setLanePos(coord);
}

bool OdrManager::lane2track()
{
    return active_ && active_->lane2track();
}

double OdrManager::getLaneWidth() const
{
    return active_ ? active_->getLaneWidth() : 0.0;
}

int OdrManager::lane2inertial()
{
    return active_ ? active_->lane2inertial() : 0;
}

const Coord& OdrManager::getInertialPos() const
{
    return active_ ? active_->getInerPos() : none_;
}

bool OdrManager::getCrgFriction(double& friction) const
{
    return active_ && active_->getCrgFriction(friction);
}

// ---------------------------------------------------------- SurfaceGrid ---

// The text form: keyword lines "NAME = value" (REFERENCE_LINE_INCREMENT,
// LONG_SECTION_V_RIGHT, LONG_SECTION_V_LEFT, LONG_SECTION_V_INCREMENT), then a
// line "$$$$" and the values, one row per step along the road, one column
// per step across it from right to left. Lines starting with '$' or '*'
// outside the values are section marks and comments.
bool SurfaceGrid::parse(const char* data, size_t size, std::string& error)
{
    values.clear();
    columns = rows = 0;
    const char* p = data;
    const char* end = data + size;
    bool inValues = false;
    auto readLine = [&](const char*& from) {
        const char* start = from;
        while (from < end && *from != '\n')
            ++from;
        std::string line(start, from);
        if (from < end)
            ++from;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        return line;
    };
    while (p < end && !inValues) {
        const std::string line = readLine(p);
        if (line.rfind("$$$$", 0) == 0) {
            inValues = true;
            break;
        }
        const size_t eq = line.find('=');
        if (line.empty() || line[0] == '$' || line[0] == '*' || eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        while (!key.empty() && key.front() == ' ')
            key.erase(key.begin());
        double v = 0;
        const std::string valueText = line.substr(eq + 1);
        if (!odrParseNumber(valueText.c_str(), v)) {
            error = "keyword " + key + " has no number";
            return false;
        }
        if (key == "REFERENCE_LINE_INCREMENT")
            uIncrement = v;
        else if (key == "LONG_SECTION_V_RIGHT")
            vRight = v;
        else if (key == "LONG_SECTION_V_LEFT")
            vLeft = v;
        else if (key == "LONG_SECTION_V_INCREMENT")
            vIncrement = v;
    }
    if (!inValues) {
        error = "no data block ($$$$)";
        return false;
    }
    if (!(uIncrement > 0) || !(vIncrement > 0) || !(vLeft >= vRight)) {
        error = "increments must be positive and the left edge must not lie right of the right edge";
        return false;
    }
    const double across = (vLeft - vRight) / vIncrement;
    if (across > 100000) {
        error = "more than 100000 columns";
        return false;
    }
    columns = static_cast<size_t>(std::llround(across)) + 1;
    while (p < end) {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
        if (p >= end)
            break;
        const char* start = p;
        while (p < end && !(*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
        if (start[0] == '+')
            ++start;
        double v = 0;
        const auto r = std::from_chars(start, p, v);
        if (r.ec != std::errc() || r.ptr != p || !std::isfinite(v)) {
            error = "value " + std::to_string(values.size()) + " is not a finite number";
            values.clear();
            return false;
        }
        values.push_back(v);
    }
    if (values.size() < columns * 2 || values.size() % columns != 0) {
        error = "the values do not fill whole rows of " + std::to_string(columns) + " (at least two rows)";
        values.clear();
        return false;
    }
    rows = values.size() / columns;
    return true;
}

bool SurfaceGrid::valueAt(double u, double v, double& out) const
{
    if (rows < 2 || columns < 1 || !std::isfinite(u) || !std::isfinite(v))
        return false;
    const double fu = u / uIncrement, fv = (v - vRight) / vIncrement;
    if (fu < 0 || fv < 0 || fu > static_cast<double>(rows - 1) || fv > static_cast<double>(columns - 1))
        return false;
    const size_t r0 = std::min(rows - 2, static_cast<size_t>(fu));
    const size_t c0 = columns > 1 ? std::min(columns - 2, static_cast<size_t>(fv)) : 0;
    const size_t c1 = columns > 1 ? c0 + 1 : 0;
    const double tu = fu - r0, tv = columns > 1 ? fv - c0 : 0.0;
    const double a = values[r0 * columns + c0] * (1 - tv) + values[r0 * columns + c1] * tv;
    const double b = values[(r0 + 1) * columns + c0] * (1 - tv) + values[(r0 + 1) * columns + c1] * tv;
    out = a * (1 - tu) + b * tu;
    return true;
}

} // namespace OpenDrive
