#include "TileService/BlomObliqueServiceLayer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <locale>
#include <sstream>
#include <vector>

#include <rapidxml/rapidxml.hpp>

#include "Compositing/Composite.h"
#include "Foundation/Camera.h"
#include "Projection/ProjectionRegistry.h"
#include "Resource/Manager.h"
#include "ResourceJobs/Job.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "TileService/XmlChild.h"

namespace Blom {

namespace {

constexpr const char* kObliqueOwner = "BlomObliqueServiceLayer";
constexpr const char* kObliqueTag = "Blom::FindOblique::process()";
constexpr int32_t kObliqueMaxDepth = 64;

// As "%.6f" in the "C" locale: the query takes a full stop also from a host
// that runs with a decimal comma.
std::string obliqueFixed6(double v)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << std::fixed << std::setprecision(6) << v;
    return text.str();
}

// The token goes into a query: characters outside the unreserved set are
// percent-encoded so that a token cannot add or change query parameters.
std::string obliqueQueryEscape(const std::string& text)
{
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

int32_t obliqueIndex(double v)
{
    if (!(v > -2147483648.0))
        return std::numeric_limits<int32_t>::min();
    if (!(v < 2147483647.0))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

void obliqueSetFrame(ObliqueImage::CornerFrame& f, double ox, double oy, double e1x, double e1y, double e2x, double e2y,
              double tu, double tv, double t1u, double t1v, double t2u, double t2v)
{
    f.origin[0] = ox;
    f.origin[1] = oy;
    f.edge1[0] = e1x;
    f.edge1[1] = e1y;
    f.edge2[0] = e2x;
    f.edge2[1] = e2y;
    f.texOrigin[0] = tu;
    f.texOrigin[1] = tv;
    f.texEdge1[0] = t1u;
    f.texEdge1[1] = t1v;
    f.texEdge2[0] = t2u;
    f.texEdge2[1] = t2v;
}

} // namespace

uint16_t crc16Arc(const std::string& text)
{
    uint16_t crc = 0;
    for (unsigned char c : text) {
        crc ^= c;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

void ObliqueImage::groundToPixel(double x, double y, double& column, double& row) const
{
    int best = 0;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 4; ++i) {
        const double dx = x - corners[i].origin[0], dy = y - corners[i].origin[1];
        const double d = dx * dx + dy * dy;
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    const CornerFrame& f = corners[best];
    const double dx = x - f.origin[0], dy = y - f.origin[1];
    // Least squares for d = a e1 + b e2 through the 2 x 2 normal equations.
    const double a11 = f.edge1[0] * f.edge1[0] + f.edge1[1] * f.edge1[1];
    const double a12 = f.edge1[0] * f.edge2[0] + f.edge1[1] * f.edge2[1];
    const double a22 = f.edge2[0] * f.edge2[0] + f.edge2[1] * f.edge2[1];
    const double b1 = f.edge1[0] * dx + f.edge1[1] * dy, b2 = f.edge2[0] * dx + f.edge2[1] * dy;
    const double det = a11 * a22 - a12 * a12;
    double a = 0, b = 0;
    if (det != 0) {
        a = (a22 * b1 - a12 * b2) / det;
        b = (a11 * b2 - a12 * b1) / det;
    }
    const double u = f.texOrigin[0] + a * f.texEdge1[0] + b * f.texEdge2[0];
    const double v = f.texOrigin[1] + a * f.texEdge1[1] + b * f.texEdge2[1];
    column = u * imageCols;
    row = v * imageRows;
}

void ObliqueImage::pixelToGround(double column, double row, double& x, double& y) const
{
    const double u = imageCols != 0 ? column / imageCols : 0, v = imageRows != 0 ? row / imageRows : 0;
    const double topX = ulx + (urx - ulx) * u, topY = uly + (ury - uly) * u;
    const double bottomX = llx + (lrx - llx) * u, bottomY = lly + (lry - lly) * u;
    x = topX + (bottomX - topX) * v;
    y = topY + (bottomY - topY) * v;
}

// ------------------------------------------------------------ FindOblique

int32_t FindOblique::process(Resource::Job& job)
{
    const Utils::MemoryStream& bytes = job.data;
    return parse(reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(bytes.size()));
}

int32_t FindOblique::parse(const char* text, size_t size)
{
    const auto refuse = [this](const std::string& message) {
        error = message;
        Tarv::printMessage(Tarv::LogWarning, kObliqueTag, "%s", message.c_str());
        return 0;
    };
    if (size > kMaxReplyBytes)
        return refuse("FindOblique reply of " + std::to_string(size) + " bytes refused: more than " +
                      std::to_string(kMaxReplyBytes) + " bytes");
    if (!text || size == 0)
        return 0;
    if (!Tarv::Utils::xmlNestingWithin(text, size, kObliqueMaxDepth))
        return refuse("FindOblique reply refused: elements nested deeper than " + std::to_string(kObliqueMaxDepth));
    std::vector<char> buffer(text, text + size);
    buffer.push_back('\0');
    rapidxml::xml_document<char> document;
    try {
        document.parse<rapidxml::parse_default>(buffer.data());
    } catch (const rapidxml::parse_error& e) {
        return refuse(std::string("Invalid FindOblique reponse, XML error: ") + e.what());
    }
    const rapidxml::xml_node<char>* first = document.first_node();
    if (!first)
        return 0;
    const rapidxml::xml_node<char>* record = Tarv::Utils::findXmlChild(&document, "metadata");
    if (!record)
        return refuse("Invalid FindOblique reponse, no metadata node defined.");
    const auto missing = [&](const char* name) {
        return refuse(std::string("Invalid FindOblique reponse, no \"") + name + "\"getIdOblique node defined.");
    };
    for (; record; record = record->next_sibling()) {
        ObliqueImage image;
        if (!Tarv::Utils::getXmlChildText(record, "getIdOblique", image.id))
            return missing("getIdOblique");
        if (image.id.empty())
            return refuse("invalid id for oblique !");
        struct Field {
            const char* name;
            double* value;
        };
        const Field fields[] = {{"ImageCols", &image.imageCols}, {"ImageRows", &image.imageRows},
                                {"ulx", &image.ulx},             {"uly", &image.uly},
                                {"urx", &image.urx},             {"ury", &image.ury},
                                {"llx", &image.llx},             {"lly", &image.lly},
                                {"lrx", &image.lrx},             {"lry", &image.lry}};
        for (const Field& f : fields)
            if (!Tarv::Utils::getXmlChildDouble(record, f.name, *f.value))
                return missing(f.name);
        ObliqueImage& m = image;
        m.footprint[0] = std::min({m.ulx, m.urx, m.llx, m.lrx});
        m.footprint[1] = std::min({m.uly, m.ury, m.lly, m.lry});
        m.footprint[2] = std::max({m.ulx, m.urx, m.llx, m.lrx});
        m.footprint[3] = std::max({m.uly, m.ury, m.lly, m.lry});
        const double w = m.footprint[2] - m.footprint[0], h = m.footprint[3] - m.footprint[1];
        m.pixelsPerUnitX = w != 0 ? m.imageCols / w : 0;
        m.pixelsPerUnitY = h != 0 ? m.imageRows / h : 0;
        m.idChecksum = crc16Arc(m.id);
        obliqueSetFrame(m.corners[0], m.ulx, m.uly, m.urx - m.ulx, m.ury - m.uly, m.llx - m.ulx, m.lly - m.uly, 0, 0, 1, 0, 0,
                 1);
        obliqueSetFrame(m.corners[1], m.llx, m.lly, m.ulx - m.llx, m.uly - m.lly, m.lrx - m.llx, m.lry - m.lly, 0, 1, 0, -1,
                 1, 0);
        obliqueSetFrame(m.corners[2], m.lrx, m.lry, m.llx - m.lrx, m.lly - m.lry, m.urx - m.lrx, m.ury - m.lry, 1, 1, -1, 0,
                 0, -1);
        obliqueSetFrame(m.corners[3], m.urx, m.ury, m.lrx - m.urx, m.lry - m.ury, m.ulx - m.urx, m.uly - m.ury, 1, 0, 0, 1,
                 -1, 0);
        switch (m.id[0]) {
        case 'N': images[North] = std::move(image); break;
        case 'S': images[South] = std::move(image); break;
        case 'E': images[East] = std::move(image); break;
        case 'W': images[West] = std::move(image); break;
        default: break;  // parsed and dropped
        }
    }
    return 1;
}

// ----------------------------------------------------------------- layer

BlomObliqueServiceLayer::BlomObliqueServiceLayer(int32_t id) : Map2D::IMap2DTileService(id)
{
    registerCommands();
}

BlomObliqueServiceLayer::~BlomObliqueServiceLayer()
{
    BlomObliqueServiceLayer::release();
}

void BlomObliqueServiceLayer::registerCommands()
{
    ownCommands["configure"] = static_cast<Handler>(&BlomObliqueServiceLayer::configureOblique);
    lodMin = 15;
    lodMax = 19;
    activeDirection = -1;
    for (int32_t i = 0; i < 4; ++i)
        orientationMapping[i] = i + 1;
}

void BlomObliqueServiceLayer::release()
{
    if (auto& manager = Resource::Manager::instance()) {
        if (currentOblique)
            manager->cancel(currentOblique);
        if (pendingOblique)
            manager->cancel(pendingOblique);
    }
    currentOblique.reset();
    pendingOblique.reset();
    IMap2DTileService::release();
}

bool BlomObliqueServiceLayer::configureOblique(const Json::Value& params, Json::Value& result)
{
    projection = Convertion::getProjection("EPSG:3857", true);
    if (!configure(params, result))
        return false;
    const char* cmd = "configure";
    if (!json_String(result, params, kObliqueOwner, cmd, "user-token", userToken))
        return false;
    if (const Json::Value* span = Tarv::findMember(params, "zoomSpan"); span && span->isArray()) {
        if (span->size() > 0 && (*span)[0].isInt())
            lodMin = (*span)[0].asInt();
        if (span->size() > 1 && (*span)[1].isInt())
            lodMax = (*span)[1].asInt();
    }
    if (const Json::Value* mapping = Tarv::findMember(params, "orientation-mapping");
        mapping && mapping->isArray() && mapping->size() == 4)
        for (Json::ArrayIndex i = 0; i < 4; ++i)
            if ((*mapping)[i].isInt())
                orientationMapping[i] = (*mapping)[i].asInt();
    return true;
}

bool BlomObliqueServiceLayer::setMapType(int32_t type)
{
    int32_t direction = -1;
    for (int32_t i = 0; i < 4 && direction < 0; ++i)
        if (orientationMapping[i] == type)
            direction = i;
    // Tiles of another image share keys with this one's: the map layer drops them.
    if (direction != activeDirection && direction >= 0)
        setReloadState(reloadState() | DropTiles);
    activeDirection = direction;
    return direction >= 0;
}

std::string BlomObliqueServiceLayer::descriptionAddress(double x, double y) const
{
    Map2D::TileRequest first;
    first.key = 0;
    return serverUrlFor(first) + "FindOblique?" + "x=" + obliqueFixed6(x) + "&y=" + obliqueFixed6(y) +
           "&crs=EPSG:3785" + "&usertoken=" + obliqueQueryEscape(userToken) + "&orient=*&format=xml";
}

const ObliqueImage* BlomObliqueServiceLayer::activeImage() const
{
    if (!currentOblique || currentOblique->getState() != Resource::Handler::Active)
        return nullptr;
    if (activeDirection < 0 || activeDirection > 3)
        return nullptr;
    const ObliqueImage& image = currentOblique->images[activeDirection];
    return image.present() ? &image : nullptr;
}

void BlomObliqueServiceLayer::refreshDescription(double eyeX, double eyeY)
{
    if (pendingOblique) {
        const int32_t state = pendingOblique->getState();
        if (state == Resource::Handler::Active || state == Resource::Handler::Failed) {
            if (currentOblique)
                if (auto& manager = Resource::Manager::instance())
                    manager->cancel(currentOblique);
            currentOblique = std::move(pendingOblique);
            pendingOblique.reset();
            setReloadState(reloadState() | DropTiles);
        }
    }
    if (activeDirection < 0 || activeDirection > 3 || pendingOblique)
        return;
    bool wanted = !currentOblique;
    if (currentOblique) {
        if (currentOblique->getState() == Resource::Handler::Failed) {
            // A failed description is asked for again once the eye moved.
            wanted = eyeX != currentOblique->queryX || eyeY != currentOblique->queryY;
        } else if (currentOblique->getState() == Resource::Handler::Active) {
            const double* f = currentOblique->images[activeDirection].footprint;
            wanted = eyeX < f[0] || eyeY < f[1] || eyeX > f[2] || eyeY > f[3];
        }
    }
    if (!wanted || serverUrls.empty())
        return;
    auto& manager = Resource::Manager::instance();
    if (!manager)
        return;
    pendingOblique = std::make_shared<FindOblique>(eyeX, eyeY);
    Resource::Request request;
    request.url = descriptionAddress(eyeX, eyeY);
    request.options.userName = userName;
    request.options.password = password;
    request.options.ignoreCertificateErrors = hasFlag(IgnorePeerVerification);
    manager->loadWithHandler(pendingOblique, mComposite ? mComposite->getId() : -1, request);
}

bool BlomObliqueServiceLayer::isVisibleFrom(const Foundation::Camera& camera) const
{
    // The map layer asks every frame: this is where the description follows the eye.
    const_cast<BlomObliqueServiceLayer*>(this)->refreshDescription(camera.eye.x, camera.eye.y);
    if (activeDirection < 0 || activeDirection > 3)
        return false;
    return currentOblique && currentOblique->getState() == Resource::Handler::Active;
}

double BlomObliqueServiceLayer::resolutionAt(int32_t lod) const
{
    const ObliqueImage* image = activeImage();
    if (!image || image->pixelsPerUnitX == 0)
        return 0.0;
    return std::ldexp(1.0, std::clamp(lodMax - lod + 1, -64, 64)) / std::abs(image->pixelsPerUnitX);
}

void BlomObliqueServiceLayer::tileAt(double x, double y, int32_t lod, Map2D::TileRequest& tile) const
{
    const ObliqueImage* image = activeImage();
    if (!image)
        return;
    tile.lod = lod;
    const int32_t shift = lodMax - lod;
    if (shift < 0 || shift > 3)
        return;
    double column, row;
    image->groundToPixel(x, y, column, row);
    const double span = static_cast<double>(256 << shift);
    tile.x = obliqueIndex(column / span);
    tile.y = obliqueIndex(row / span);
    tile.mapType = static_cast<uint32_t>(mapTypeIndex()) | static_cast<uint32_t>(image->idChecksum);
    tile.setKey();
}

void BlomObliqueServiceLayer::tileBounds(const Map2D::TileRequest& tile, double min[2], double max[2]) const
{
    // The ground box of the tile's pixels, so that the map layer can place it.
    const ObliqueImage* image = activeImage();
    const int32_t shift = lodMax - tile.lod;
    min[0] = min[1] = max[0] = max[1] = 0;  // an empty box without an image or outside the four steps
    if (!image || shift < 0 || shift > 3)
        return;
    const double span = static_cast<double>(256 << shift);
    min[0] = min[1] = std::numeric_limits<double>::max();
    max[0] = max[1] = -std::numeric_limits<double>::max();
    for (int corner = 0; corner < 4; ++corner) {
        double x, y;
        image->pixelToGround((tile.x + (corner & 1)) * span, (tile.y + (corner >> 1)) * span, x, y);
        min[0] = std::min(min[0], x);
        min[1] = std::min(min[1], y);
        max[0] = std::max(max[0], x);
        max[1] = std::max(max[1], y);
    }
}

void BlomObliqueServiceLayer::textureWindow(const double*, const double*, double uvMin[2], double uvMax[2]) const
{
    if (!activeImage())
        return;
    uvMin[0] = 0;
    uvMin[1] = 0;
    uvMax[0] = 1;
    uvMax[1] = 1;
}

void BlomObliqueServiceLayer::minTileIndex(int32_t, int32_t& column, int32_t& row) const
{
    column = 0;
    row = 0;
}

void BlomObliqueServiceLayer::maxTileIndex(int32_t lod, int32_t& column, int32_t& row) const
{
    // The last tile that holds pixels of the active image.
    const ObliqueImage* image = activeImage();
    const int32_t shift = lodMax - lod;
    if (!image || shift < 0 || shift > 3) {
        column = row = -1;
        return;
    }
    const double span = static_cast<double>(256 << shift);
    column = std::max(0, obliqueIndex(std::ceil(image->imageCols / span)) - 1);
    row = std::max(0, obliqueIndex(std::ceil(image->imageRows / span)) - 1);
}

void BlomObliqueServiceLayer::requestAddress(const Map2D::TileRequest& tile, std::string& address) const
{
    address.clear();
    const ObliqueImage* image = activeImage();
    const uint32_t step = static_cast<uint32_t>(lodMax - tile.lod + 1);
    if (!image || tile.x < 0 || tile.y < 0 || activeDirection < 0 || step < 1 || step > 4)
        return;
    address = serverUrlFor(tile) + "GetObliqueTile" + "?id=" + obliqueQueryEscape(image->id) +
              "&Tile=" + std::to_string(step) + "_" + std::to_string(tile.y) + "_" + std::to_string(tile.x) +
              "&usertoken=" + obliqueQueryEscape(userToken);
}

} // namespace Blom
