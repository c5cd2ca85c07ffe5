#include "TileService/WMTSServerConfigParser.h"

#include <algorithm>
#include <locale>
#include <sstream>

#include "Projection/ProjectionRegistry.h"
#include "ResourceJobs/Job.h"
#include "Tarv/EngineLog.h"

namespace OGC {

namespace {

const char* const kWmtsParserSource = "OGC::WMTSServerConfigParser::onLoad()";

// Stream extraction of one or two numbers; false when it fails.
bool wmtsExtract(const std::string& text, double* out, int count)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    for (int i = 0; i < count; ++i)
        if (!(in >> out[i]))
            return false;
    return true;
}

bool wmtsExtractInt(const std::string& text, int32_t& out)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    int32_t v = 0;
    if (!(in >> v))
        return false;
    out = v;
    return true;
}

void wmtsReadCorner(const XmlNode* box, const char* name, double& a, double& b)
{
    std::string text;
    if (!xmlChildText(box, name, text))
        return;
    double v[2];
    if (wmtsExtract(text, v, 2)) {
        a = v[0];
        b = v[1];
    }
}

} // namespace

WMTSServerConfigParser::~WMTSServerConfigParser() = default;

int32_t WMTSServerConfigParser::process(Resource::Job& job)
{
    std::string text;
    if (job.data.data())
        text.assign(reinterpret_cast<const char*>(job.data.data()), static_cast<size_t>(job.data.size()));
    return onLoad(std::move(text)) == 1 ? Done : NextSource;
}

int32_t WMTSServerConfigParser::onLoad(std::string text)
{
    layers.clear();
    tileMatrixSets.clear();
    getTile = WMTSOperation();
    getFeatureInfo = WMTSOperation();
    encodingsCleared_ = false;
    const size_t size = text.size();
    text.push_back('\0');
    rapidxml::xml_document<char> document;
    std::string error;
    if (!parseCapabilitiesText(document, &text[0], size, error)) {
        Tarv::printMessage(Tarv::LogWarning, kWmtsParserSource, "Invalid WMTS description, %s.", error.c_str());
        return 0;
    }
    const XmlNode* root = xmlChild(&document, nullptr);
    if (!root)
        return 1;
    if (!readOperations(root)) {
        Tarv::printMessage(Tarv::LogWarning, kWmtsParserSource,
                           "Invalid WMTS description, no supported Operation defined.");
        return 0;
    }
    const XmlNode* contents = xmlChild(root, "Contents");
    if (!contents) {
        Tarv::printMessage(Tarv::LogWarning, kWmtsParserSource, "Invalid WMTS description, no Contents node defined.");
        return 0;
    }
    if (!readTileMatrixSets(contents)) {
        Tarv::printMessage(Tarv::LogWarning, kWmtsParserSource,
                           "Invalid WMTS description, no valid TileMatrixSet node defined.");
        return 0;
    }
    if (!readLayers(contents)) {
        Tarv::printMessage(Tarv::LogWarning, kWmtsParserSource,
                           "Invalid WMTS description, no valid Layer node defined.");
        return 0;
    }
    return 1;
}

bool WMTSServerConfigParser::readOperations(const XmlNode* root)
{
    const XmlNode* op = Tarv::Utils::findXmlNodeByPath(root, "ows:OperationsMetadata/ows:Operation");
    for (; op; op = xmlNextSibling(op, "ows:Operation")) {
        std::string name;
        if (!xmlAttribute(op, "name", name))
            continue;
        WMTSOperation* record = nullptr;
        if (leadingPartMatches(name.data(), name.size(), "GetTile"))
            record = &getTile;
        if (leadingPartMatches(name.data(), name.size(), "GetFeatureInfo"))
            record = &getFeatureInfo;
        if (!record)
            continue;
        for (const XmlNode* get = Tarv::Utils::findXmlNodeByPath(op, "ows:DCP/ows:HTTP/ows:Get"); get;
             get = xmlNextSibling(get, "ows:Get")) {
            std::string href;
            if (xmlAttribute(get, "xlink:href", href))
                record->address = href;
            const XmlNode* constraint = xmlChild(get, "ows:Constraint");
            std::string constraintName;
            if (!constraint || !xmlAttribute(constraint, "name", constraintName) ||
                !leadingPartMatches(constraintName.data(), constraintName.size(), "GetEncoding"))
                continue;
            if (!encodingsCleared_) {
                record->encodings = 0;
                encodingsCleared_ = true;
            }
            for (const XmlNode* v = Tarv::Utils::findXmlNodeByPath(constraint, "ows:AllowedValues/ows:Value"); v;
                 v = xmlNextSibling(v, "ows:Value")) {
                const std::string value = xmlText(v);
                if (leadingPartMatches(value.data(), value.size(), "KVP"))
                    record->encodings |= WMTSOperation::KVP;
                else if (leadingPartMatches(value.data(), value.size(), "REST"))
                    record->encodings |= WMTSOperation::REST;
                else if (leadingPartMatches(value.data(), value.size(), "RESTful"))
                    record->encodings |= WMTSOperation::RESTful;
            }
        }
    }
    return !getTile.address.empty();
}

bool WMTSServerConfigParser::readTileMatrixSets(const XmlNode* contents)
{
    for (const XmlNode* node = xmlChild(contents, "TileMatrixSet"); node;
         node = xmlNextSibling(node, "TileMatrixSet")) {
        std::string id;
        if (!xmlChildText(node, "ows:Identifier", id)) {
            Tarv::printMessage(Tarv::LogWarning, kWmtsParserSource,
                               "Invalid WMTS description, no Identifier node defined for TileMatrixSet node.");
            return false;
        }
        WMTSTileMatrixSet& set = tileMatrixSets[id];
        set.id = id;
        set.minX = set.minY = -std::numeric_limits<double>::max();
        set.maxX = set.maxY = std::numeric_limits<double>::max();
        std::string crs;
        if (xmlChildText(node, "ows:SupportedCRS", crs)) {
            int32_t code = 0;
            normalizeEpsgName(crs, code);
            set.crs = crs;
        }
        if (const XmlNode* box = xmlChild(node, "ows:BoundingBox")) {
            wmtsReadCorner(box, "ows:LowerCorner", set.minX, set.minY);
            wmtsReadCorner(box, "ows:UpperCorner", set.maxX, set.maxY);
        }
        if (!readMatrices(node, set))
            return false;
    }
    return true;
}

bool WMTSServerConfigParser::readMatrices(const XmlNode* setNode, WMTSTileMatrixSet& set)
{
    const int32_t n = Tarv::Utils::countXmlChildren(setNode, "TileMatrix");
    if (n == 0)
        return false;
    set.matrices.assign(static_cast<size_t>(n), WMTSTileMatrix());
    set.resolutions.clear();
    set.cachedLod = -1;
    set.currentMatrix = nullptr;
    size_t i = 0;
    for (const XmlNode* node = xmlChild(setNode, "TileMatrix"); node; node = xmlNextSibling(node, "TileMatrix"), ++i) {
        WMTSTileMatrix& m = set.matrices[i];
        m.topLeftCorner[0] = set.minX;
        m.topLeftCorner[1] = set.minY;
        for (const XmlNode* c = xmlChild(node, nullptr); c; c = xmlNextSibling(c, nullptr)) {
            const std::string text = xmlText(c);
            if (nameMatches(c, "ows:Identifier")) {
                m.id = text;
            } else if (nameMatches(c, "ScaleDenominator")) {
                if (wmtsExtract(text, &m.scaleDenominator, 1))
                    m.readFlags |= WMTSTileMatrix::SizeRead;
            } else if (nameMatches(c, "TopLeftCorner")) {
                double v[2];
                if (wmtsExtract(text, v, 2)) {
                    m.topLeftCorner[0] = v[0];
                    m.topLeftCorner[1] = v[1];
                    m.readFlags |= WMTSTileMatrix::CornerRead;
                }
            } else if (nameMatches(c, "TileWidth")) {
                if (wmtsExtract(text, &m.tileWidth, 1))
                    m.readFlags |= WMTSTileMatrix::WidthRead;
            } else if (nameMatches(c, "TileHeight")) {
                if (wmtsExtract(text, &m.tileHeight, 1))
                    m.readFlags |= WMTSTileMatrix::HeightRead;
            } else if (nameMatches(c, "MatrixWidth")) {
                if (wmtsExtractInt(text, m.matrixWidth))
                    m.readFlags |= WMTSTileMatrix::SizeRead;
            } else if (nameMatches(c, "MatrixHeight")) {
                if (wmtsExtractInt(text, m.matrixHeight))
                    m.readFlags |= WMTSTileMatrix::SizeRead;
            }
        }
    }
    if (set.matrices.front().scaleDenominator != 0) {
        for (WMTSTileMatrix& m : set.matrices) {
            m.resolution = m.scaleDenominator * 0.00028;
            set.resolutions.push_back(m.resolution);
        }
        std::stable_sort(set.resolutions.begin(), set.resolutions.end(), std::greater<double>());
    }
    return true;
}

bool WMTSServerConfigParser::readLayers(const XmlNode* contents)
{
    const int32_t n = Tarv::Utils::countXmlChildren(contents, "Layer");
    if (n == 0)
        return false;
    layers.assign(static_cast<size_t>(n), WMTSLayerInfo());
    size_t slot = static_cast<size_t>(n);
    for (const XmlNode* node = xmlChild(contents, "Layer"); node; node = xmlNextSibling(node, "Layer")) {
        WMTSLayerInfo& layer = layers[--slot];
        layer.visible = false;
        layer.priority = 0;
        layer.maxLod = maxLod;
        readLayer(node, layer);
        layer.visible = requestedLayers.count(layer.identifier) != 0;
        if (layer.selectedFormat.empty()) {
            layer.selectedFormat = "image/jpeg";
            layer.extension = "jpg";
        }
    }
    return true;
}

void WMTSServerConfigParser::readLayer(const XmlNode* node, WMTSLayerInfo& layer)
{
    for (const XmlNode* c = xmlChild(node, nullptr); c; c = xmlNextSibling(c, nullptr)) {
        if (nameMatches(c, "ows:Identifier")) {
            layer.identifier = xmlText(c);
        } else if (nameMatches(c, "ows:Title")) {
            layer.title = xmlText(c);
        } else if (nameMatches(c, "ows:WGS84BoundingBox")) {
            wmtsReadCorner(c, "ows:LowerCorner", layer.minLon, layer.minLat);
            wmtsReadCorner(c, "ows:UpperCorner", layer.maxLon, layer.maxLat);
        } else if (nameMatches(c, "Format")) {
            layer.formats.insert(xmlText(c));
        } else if (nameMatches(c, "ResourceURL")) {
            std::string type, format, address;
            if (xmlAttribute(c, "resourceType", type) && leadingPartMatches(type.data(), type.size(), "tile") &&
                xmlAttribute(c, "format", format) && xmlAttribute(c, "template", address))
                layer.resourceTemplates[format] = address;
        } else if (nameMatches(c, "Style")) {
            LayerStyle style;
            if (!xmlChildText(c, "ows:Identifier", style.id))
                continue;
            std::string isDefault;
            if (xmlAttribute(c, "isDefault", isDefault) &&
                leadingPartMatches(isDefault.data(), isDefault.size(), "true"))
                layer.selectedStyle = style.id;
            xmlAttribute(xmlChild(c, "LegendURL"), "xlink:href", style.legendUrl);
            xmlChildText(c, "ows:Title", style.title);
            layer.styles.emplace(style.id, style);
        } else if (nameMatches(c, "TileMatrixSetLink")) {
            std::string setName;
            if (!xmlChildText(c, "TileMatrixSet", setName)) {
                Tarv::printMessage(Tarv::LogWarning, kWmtsParserSource,
                                   "WMTS definition error: No matrix set defined in TileMatrixSetLink.");
            } else {
                const auto found = tileMatrixSets.find(setName);
                if (found == tileMatrixSets.end()) {
                    Tarv::printMessage(Tarv::LogWarning, kWmtsParserSource,
                                       "WMTS definition error: Layer trying to use an unknown MatrixSet.");
                } else {
                    layer.tileMatrixSets[setName] = &found->second;
                    if (layer.selectedTileMatrixSet.empty() || found->second.crs == "EPSG:3857")
                        layer.selectTileMatrixSet(setName);
                    if (setName.empty())
                        Tarv::printMessage(Tarv::LogWarning, kWmtsParserSource,
                                           "WMTS definition error: No matrix set defined in TileMatrixSetLink.");
                }
            }
            if (const XmlNode* limits = xmlChild(c, "TileMatrixSetLimits")) {
                for (const XmlNode* l = xmlChild(limits, "TileMatrixLimits"); l;
                     l = xmlNextSibling(l, "TileMatrixLimits")) {
                    std::string matrix;
                    if (!xmlChildText(l, "TileMatrix", matrix))
                        continue;
                    WMTSTileMatrixLimits& entry = layer.limits[setName][matrix];
                    xmlChildInt(l, "MinTileRow", entry.minRow);
                    xmlChildInt(l, "MinTileCol", entry.minCol);
                    xmlChildInt(l, "MaxTileRow", entry.maxRow);
                    xmlChildInt(l, "MaxTileCol", entry.maxCol);
                }
            }
        }
    }
    if (!layer.formats.empty() && layer.selectedFormat.empty()) {
        const std::string choice = chooseDefaultFormat(layer.formats);
        if (!choice.empty())
            layer.selectFormat(choice);
    }
}

void WMTSLayerInfo::selectFormat(const std::string& name)
{
    if (formats.empty()) {
        selectedFormat = name;
        extension = name;
        return;
    }
    selectedFormat = formats.count(name) ? name : *formats.begin();
    const size_t slash = selectedFormat.find('/');
    if (slash != std::string::npos)
        extension = selectedFormat.substr(slash + 1);
    if (extension.find("png") != std::string::npos)
        extension = "png";
    else if (extension.find("jpeg") != std::string::npos || extension.find("jpg") != std::string::npos)
        extension = "jpg";
}

void WMTSLayerInfo::selectTileMatrixSet(const std::string& name)
{
    const auto found = tileMatrixSets.find(name);
    if (found == tileMatrixSets.end() || !found->second)
        return;
    WMTSTileMatrixSet& set = *found->second;
    if (!set.projection)
        set.projection = set.crs.empty() ? nullptr : Convertion::getProjection(set.crs, true);
    if (!set.projection)
        return;
    selectedTileMatrixSet = name;
}

} // namespace OGC
