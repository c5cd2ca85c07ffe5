#include "TileService/WMSServerConfigParser.h"

#include <algorithm>

#include "Projection/IProjection.h"
#include "Projection/ProjectionRegistry.h"
#include "ResourceJobs/Job.h"
#include "Tarv/EngineLog.h"

namespace OGC {

namespace {

const char* const kWmsParserSource = "OGC::WMSServerConfigParser::onLoad()";

} // namespace

WMSServerConfigParser::~WMSServerConfigParser() = default;

int32_t WMSServerConfigParser::process(Resource::Job& job)
{
    std::string text;
    if (job.data.data())
        text.assign(reinterpret_cast<const char*>(job.data.data()), static_cast<size_t>(job.data.size()));
    return onLoad(std::move(text)) == 1 ? Done : NextSource;
}

int32_t WMSServerConfigParser::onLoad(std::string text)
{
    allLayers.clear();
    layers.clear();
    getMap = WMSRequestInfo();
    counter_ = 0;
    const size_t size = text.size();
    text.push_back('\0');
    rapidxml::xml_document<char> document;
    std::string error;
    if (!parseCapabilitiesText(document, &text[0], size, error)) {
        Tarv::printMessage(Tarv::LogWarning, kWmsParserSource, "Invalid WMS description, %s.", error.c_str());
        return 0;
    }
    const XmlNode* root = xmlChild(&document, nullptr);
    if (root) {
        if (version.empty() && !xmlAttribute(root, "version", version))
            version = "1.1.0";
        isVersion13 = version.compare(0, 4, "1.3.") == 0;
        const XmlNode* capability = xmlChild(root, "Capability");
        if (!capability) {
            Tarv::printMessage(Tarv::LogWarning, kWmsParserSource,
                               "Invalid WMS description, no Capability node defined.");
            return 0;
        }
        if (!readRequests(capability)) {
            Tarv::printMessage(Tarv::LogError, kWmsParserSource,
                               "Invalid WMS description, no supported Operation defined.");
            return 0;
        }
        if (!readLayers(capability, layers, nullptr)) {
            Tarv::printMessage(Tarv::LogWarning, kWmsParserSource,
                               "Invalid WMS description, no valid Layer node defined.");
            allLayers.clear();
            layers.clear();
            return 0;
        }
    }
    for (WMSLayerInfo* layer : allLayers) {
        if (layer->selectCrs("EPSG:4326") || layer->selectCrs("CRS84") || layer->selectCrs("EPSG:3857"))
            continue;
        const std::vector<std::string> names = layer->crsNames;
        for (const std::string& name : names)
            if (layer->selectCrs(name))
                break;
    }
    if (!getMap.formats.empty() && getMap.selectedFormat.empty()) {
        const std::string choice = chooseDefaultFormat(getMap.formats);
        if (!choice.empty())
            getMap.selectFormat(choice);
    }
    return 1;
}

bool WMSServerConfigParser::readRequests(const XmlNode* capability)
{
    const XmlNode* request = xmlChild(capability, "Request");
    if (!request)
        return false;
    for (const XmlNode* op = xmlChild(request, nullptr); op; op = xmlNextSibling(op, nullptr)) {
        if (!nameMatches(op, "GetMap"))
            continue;
        getMap.methods = 0;
        for (const XmlNode* binding = xmlChild(Tarv::Utils::findXmlNodeByPath(op, "DCPType/HTTP"), nullptr); binding;
             binding = xmlNextSibling(binding, nullptr)) {
            std::string* target = nullptr;
            if (nameMatches(binding, "Get")) {
                getMap.methods |= WMSRequestInfo::Get;
                target = &getMap.getUrl;
            } else if (nameMatches(binding, "Post")) {
                getMap.methods |= WMSRequestInfo::Post;
                target = &getMap.postUrl;
            }
            std::string href;
            if (target && xmlAttribute(xmlChild(binding, "OnlineResource"), "xlink:href", href)) {
                appendQuerySeparator(href);
                *target = href + "service=WMS&";
            }
        }
        for (const XmlNode* f = xmlChild(op, "Format"); f; f = xmlNextSibling(f, "Format"))
            getMap.formats.insert(xmlText(f));
    }
    return (getMap.methods & (WMSRequestInfo::Get | WMSRequestInfo::Post)) != 0;
}

bool WMSServerConfigParser::readLayers(const XmlNode* node, std::vector<WMSLayerInfo>& target,
                                       const WMSLayerInfo* parent)
{
    const int32_t n = Tarv::Utils::countXmlChildren(node, "Layer");
    if (n == 0)
        return false;
    target.assign(static_cast<size_t>(n), WMSLayerInfo());
    size_t i = 0;
    for (const XmlNode* child = xmlChild(node, "Layer"); child; child = xmlNextSibling(child, "Layer"), ++i) {
        WMSLayerInfo& layer = target[i];
        allLayers.push_back(&layer);
        layer.index = counter_++;
        readLayer(child, layer, parent);
        readLayers(child, layer.children, &layer);
        completeCrsEntries(layer);
    }
    return true;
}

void WMSServerConfigParser::readLayer(const XmlNode* node, WMSLayerInfo& layer, const WMSLayerInfo* parent)
{
    bool ownBox = false;
    for (const XmlNode* c = xmlChild(node, nullptr); c; c = xmlNextSibling(c, nullptr)) {
        if (nameMatches(c, "Name")) {
            layer.name = xmlText(c);
            layer.visible = requestedLayers.count(layer.name) != 0;
        } else if (nameMatches(c, "Title")) {
            layer.title = xmlText(c);
            if (layer.title.empty() && c->first_node())
                layer.title.assign(c->first_node()->value(), c->first_node()->value_size());
        } else if (nameMatches(c, "EX_GeographicBoundingBox")) {
            xmlChildDouble(c, "westBoundLongitude", layer.minLon);
            xmlChildDouble(c, "eastBoundLongitude", layer.maxLon);
            xmlChildDouble(c, "southBoundLatitude", layer.minLat);
            xmlChildDouble(c, "northBoundLatitude", layer.maxLat);
            ownBox = true;
        } else if (nameMatches(c, "LatLonBoundingBox")) {
            xmlAttributeDouble(c, "minx", layer.minLon);
            xmlAttributeDouble(c, "miny", layer.minLat);
            xmlAttributeDouble(c, "maxx", layer.maxLon);
            xmlAttributeDouble(c, "maxy", layer.maxLat);
            ownBox = true;
        } else if (nameMatches(c, "BoundingBox")) {
            std::string crs;
            if (!xmlAttribute(c, "CRS", crs) || crs.empty())
                xmlAttribute(c, "SRS", crs);
            int32_t code = 0;
            normalizeEpsgName(crs, code);
            WMSCrsInfo& info = layer.crsInfo[crs];
            xmlAttributeDouble(c, "minx", info.minX);
            xmlAttributeDouble(c, "miny", info.minY);
            xmlAttributeDouble(c, "maxx", info.maxX);
            xmlAttributeDouble(c, "maxy", info.maxY);
            info.kind = crsKind(crs);
            info.boxKnown = true;
        } else if (nameMatches(c, "Style")) {
            LayerStyle style;
            if (!xmlChildText(c, "Name", style.id))
                continue;
            xmlChildText(c, "Title", style.title);
            // WMS documents put the address on the legend's OnlineResource.
            const XmlNode* legend = xmlChild(c, "LegendURL");
            if (!xmlAttribute(legend, "xlink:href", style.legendUrl))
                xmlAttribute(xmlChild(legend, "OnlineResource"), "xlink:href", style.legendUrl);
            const bool first = layer.styles.empty();
            layer.styles.emplace(style.id, style);
            if (first)
                layer.selectedStyle = style.id;
        } else if (nameMatches(c, "CRS") || nameMatches(c, "SRS")) {
            std::string crs = xmlText(c);
            int32_t code = 0;
            normalizeEpsgName(crs, code);
            if (std::find(layer.crsNames.begin(), layer.crsNames.end(), crs) == layer.crsNames.end())
                layer.crsNames.push_back(crs);
            WMSCrsInfo& info = layer.crsInfo[crs];
            info.kind = crsKind(crs);
            info.boxKnown = false;
        }
    }
    std::string opaque;
    layer.transparent = !xmlAttribute(node, "opaque", opaque) || textToInt(opaque) == 0;
    if (parent && layer.crsNames.empty()) {
        layer.crsInfo = parent->crsInfo;
        layer.crsNames = parent->crsNames;
        if (!ownBox) {
            layer.minLon = parent->minLon;
            layer.minLat = parent->minLat;
            layer.maxLon = parent->maxLon;
            layer.maxLat = parent->maxLat;
        }
    }
}

void WMSServerConfigParser::completeCrsEntries(WMSLayerInfo& layer) const
{
    for (auto& entry : layer.crsInfo) {
        WMSCrsInfo& info = entry.second;
        if (info.worldSize < 2.220446049250313e-16)
            info.worldSize = info.kind == 5 ? 360.0 : 40075018.2144;
        if (maxLod >= 0)
            info.maxLod = maxLod;
        else
            info.maxLod = info.kind == 5 ? 19 : 20;
    }
}

bool WMSLayerInfo::selectCrs(const std::string& crs)
{
    if (std::find(crsNames.begin(), crsNames.end(), crs) == crsNames.end())
        return false;
    Tarv::IProjection* p = Convertion::getProjection(crs, true);
    if (!p)
        return false;
    projection = p;
    currentCrs = &crsInfo[crs];
    WMSCrsInfo& info = *currentCrs;
    if (!info.boxKnown) {
        double box[4] = {minLon, minLat, maxLon, maxLat};
        if (!p->geographic) {
            double area[4] = {-180, -85.05112878, 180, 85.05112878};
            if (p->hasBounds)
                std::copy(p->bounds, p->bounds + 4, area);
            box[0] = std::max(box[0], area[0]);
            box[1] = std::max(box[1], area[1]);
            box[2] = std::min(box[2], area[2]);
            box[3] = std::min(box[3], area[3]);
            double lo[3] = {box[0], box[1], 0}, hi[3] = {box[2], box[3], 0};
            p->fromGlobal(lo, true, 1);
            p->fromGlobal(hi, true, 1);
            box[0] = lo[0];
            box[1] = lo[1];
            box[2] = hi[0];
            box[3] = hi[1];
        }
        info.minX = box[0];
        info.minY = box[1];
        info.maxX = box[2];
        info.maxY = box[3];
        info.boxFromGeographic = true;
        info.boxKnown = true;
    }
    selectedCrs = crs;
    return true;
}

void WMSRequestInfo::selectFormat(const std::string& name)
{
    if (formats.empty() || formats.count(name))
        selectedFormat = name;
    else
        selectedFormat = *formats.begin();
}

} // namespace OGC
