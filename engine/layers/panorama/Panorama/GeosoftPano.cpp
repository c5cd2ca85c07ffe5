#include "Panorama/GeosoftPano.h"

#include <locale.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "Compositing/Composite.h"
#include "ResourceJobs/Job.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"

namespace Pano {

namespace {

const char* const kGeosoftOwner = "GeosoftPano";
constexpr size_t kGeosoftLineBytes = 1024;

locale_t geosoftCLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// One data line, column by column; false when the line fails.
bool parseGeosoftRecord(const std::string& line, const std::vector<std::string>& columns, GeosoftImageRecord& record)
{
    const char* text = line.c_str();
    size_t position = 0;
    bool ended = false;  // the line end has been consumed
    size_t numberIndex = 0;
    for (size_t c = 0; c < columns.size(); ++c) {
        if (ended)
            return false;  // fewer fields than columns
        const bool last = c + 1 == columns.size();
        if (columns[c] == "Image filename") {
            const size_t separator = line.find(';', position);
            if (separator == std::string::npos)
                return false;
            record.fileName = line.substr(position, separator - position);
            position = separator + 1;
            continue;
        }
        const char* start = text + position;
        char* end = nullptr;
        errno = 0;
        double value = strtod_l(start, &end, geosoftCLocale());
        if (end == start)
            value = 0;
        if (errno == ERANGE && std::isfinite(value))
            return false;
        if (*end == ';') {
            position = static_cast<size_t>(end - text) + 1;
        } else if (*end == '\0' && last) {
            ended = true;
        } else {
            return false;
        }
        // Numbers beyond the record's room are read and dropped.
        if (numberIndex < 21)
            record.numbers[numberIndex++] = value;
    }
    return true;
}

} // namespace

void GeosoftImageRecord::midpoint(double out[3]) const
{
    for (int i = 0; i < 3; ++i)
        out[i] = (firstPosition()[i] + secondPosition()[i]) / 2;
}

bool parseGeosoftNavigation(const uint8_t* bytes, size_t size, std::vector<std::string>& columns,
                            std::vector<GeosoftImageRecord>& records)
{
    columns.clear();
    records.clear();
    size_t start = 0;
    while (bytes && start < size) {
        const uint8_t* newline = static_cast<const uint8_t*>(std::memchr(bytes + start, '\n', size - start));
        const size_t end = newline ? static_cast<size_t>(newline - bytes) + 1 : size;
        const size_t length = end - start;
        std::string line(reinterpret_cast<const char*>(bytes + start), length);
        start = end;
        if (length > kGeosoftLineBytes)
            continue;
        // Text stops at a zero byte, as in a C string.
        const size_t zero = line.find('\0');
        if (zero != std::string::npos)
            line.resize(zero);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (line.empty())
            break;
        if (columns.empty()) {
            size_t from = 0;
            while (from <= line.size()) {
                const size_t separator = line.find(';', from);
                const std::string name = line.substr(from, separator == std::string::npos ? std::string::npos
                                                                                         : separator - from);
                if (!name.empty())
                    columns.push_back(name);
                if (separator == std::string::npos)
                    break;
                from = separator + 1;
            }
            continue;
        }
        GeosoftImageRecord record;
        if (parseGeosoftRecord(line, columns, record))
            records.push_back(std::move(record));
    }
    return !records.empty();
}

int32_t GeosoftNavigationData::process(Resource::Job& job)
{
    return parseGeosoftNavigation(job.data.data(), static_cast<size_t>(job.data.size()), columns, records)
               ? Done
               : NextSource;
}

// --- navigation ------------------------------------------------------------

GeosoftNavigation::~GeosoftNavigation()
{
    cancelPanoResource(data_);
}

bool GeosoftNavigation::isLoaded() const
{
    return data_ && data_->getState() == Resource::Handler::Active;
}

bool GeosoftNavigation::hasFailed() const
{
    return data_ && data_->getState() == Resource::Handler::Failed;
}

const std::vector<GeosoftImageRecord>* GeosoftNavigation::records() const
{
    return isLoaded() ? &data_->records : nullptr;
}

bool GeosoftNavigation::findNearest(const double position[3], PanoNavigationRecord& out)
{
    const std::vector<GeosoftImageRecord>* list = records();
    if (!list)
        return false;
    const GeosoftImageRecord* best = nullptr;
    double bestDistance = std::numeric_limits<double>::max();
    for (const GeosoftImageRecord& r : *list) {
        double d = 0;
        for (int i = 0; i < 3; ++i)
            d += (r.firstPosition()[i] - position[i]) * (r.firstPosition()[i] - position[i]);
        if (d < bestDistance) {
            bestDistance = d;
            best = &r;
        }
    }
    if (!best)
        return false;
    out = PanoNavigationRecord();
    out.url = best->fileName;
    double middle[3];
    best->midpoint(middle);
    out.x = middle[0];
    out.y = middle[1];
    out.z = middle[2];
    return true;
}

bool GeosoftNavigation::findByFileName(const std::string& name, GeosoftImageRecord& out) const
{
    const std::vector<GeosoftImageRecord>* list = records();
    if (!list)
        return false;
    for (const GeosoftImageRecord& r : *list)
        if (r.fileName == name) {
            out = r;
            return true;
        }
    return false;
}

void GeosoftNavigation::load(int32_t ownerId, const std::string& url)
{
    if (data_) {
        cancelPanoResource(data_);
        loaded = false;
    }
    data_ = std::make_shared<GeosoftNavigationData>();
    loadPanoResource(data_, ownerId, url);
}

// --- layer -----------------------------------------------------------------

GeosoftPano::GeosoftPano(int32_t id) : PanoLayer(id) {}

Tarv::IBaseLayer* GeosoftPano::create(int32_t id)
{
    return new GeosoftPano(id);
}

GeosoftNavigation* GeosoftPano::geosoftNavigation() const
{
    return dynamic_cast<GeosoftNavigation*>(navigation.get());
}

bool GeosoftPano::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (ownCommands_.count(name))
        return dispatchCommand<GeosoftPano>(name, params, replies, ownCommands_, *this);
    return PanoLayer::executeCommand(name, params, replies);
}

void GeosoftPano::registerCommands()
{
    ownCommands_["configure"] = &GeosoftPano::cmdGeosoftConfigure;
    ownCommands_["setImage"] = &GeosoftPano::cmdGeosoftSetImage;
    ownCommands_["getImageList"] = &GeosoftPano::cmdGetImageList;
    ownCommands_["getCameraPlanes"] = &GeosoftPano::cmdGetCameraPlanes;
    PanoLayer::registerCommands();
    navigationPending = false;
}

bool GeosoftPano::cmdGeosoftConfigure(const Json::Value& params, Json::Value& result)
{
    const bool ok = cmdConfigure(params, result);
    const char* c = "configure";
    SphericalPanoConfig& s = sphericalConfig;
    double pair[2] = {s.hotspotX, s.hotspotY};
    json_RealArray_Opt(result, params, kGeosoftOwner, c, "hotspot", pair, 2);
    s.hotspotX = pair[0];
    s.hotspotY = pair[1];
    pair[0] = s.widthMin;
    pair[1] = s.widthMax;
    json_RealArray_Opt(result, params, kGeosoftOwner, c, "width-limits", pair, 2);
    s.widthMin = pair[0];
    s.widthMax = pair[1];
    pair[0] = s.heightMin;
    pair[1] = s.heightMax;
    json_RealArray_Opt(result, params, kGeosoftOwner, c, "height-limits", pair, 2);
    s.heightMin = pair[0];
    s.heightMax = pair[1];
    json_Real_Opt(result, params, kGeosoftOwner, c, "sphere-radius", s.sphereRadius);
    json_Real_Opt(result, params, kGeosoftOwner, c, "tile-x", s.tileWidth);
    json_Real_Opt(result, params, kGeosoftOwner, c, "tile-y", s.tileHeight);
    json_String_Opt(result, params, kGeosoftOwner, c, "tile-path", s.tilePath);
    if (!json_Real(result, params, kGeosoftOwner, c, "bitmap-x", s.bitmapWidth) ||
        !json_Real(result, params, kGeosoftOwner, c, "bitmap-y", s.bitmapHeight))
        return false;
    if (!navigationPath.empty()) {
        auto source = std::make_shared<GeosoftNavigation>();
        source->load(compositeId(), navigationPath);
        navigation = source;
        navigationPending = true;
    }
    return ok;
}

bool GeosoftPano::cmdGeosoftSetImage(const Json::Value& params, Json::Value& result)
{
    if (!navigation || navigation->isLoaded())
        return cmdSetImage(params, result);
    deferredSetImage = params;
    return true;
}

void GeosoftPano::update(const Tarv::LayerUpdateArgs& args)
{
    PanoLayer::update(args);
    if (!navigationPending || !navigation || !(navigation->isLoaded() || navigation->hasFailed()))
        return;
    navigationPending = false;
    const bool success = !navigation->hasFailed();
    if (mComposite) {
        Json::Value event(Json::objectValue);
        event["action"] = "navigationDataLoaded";
        event["id"] = mId;
        event["success"] = success;
        mComposite->sendCallback(event);
    }
    if (success && !deferredSetImage.isNull()) {
        Json::Value reply;
        cmdGeosoftSetImage(deferredSetImage, reply);
    }
    deferredSetImage = Json::Value();
}

void GeosoftPano::imageMatrix(const GeosoftImageRecord& record, const double position[3], double out[16])
{
    Tarv::vmath::Mat44<double> m, axes, result;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.at(r, c) = record.rotation()[3 * r + c];
    const double n[16] = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i)
        axes[i] = n[i];
    Tarv::vmath::Mat44<double>::multiplyInto(m, axes, result);
    for (int i = 0; i < 16; ++i)
        out[i] = result[i];
    out[12] = position[0];
    out[13] = position[1];
    out[14] = position[2];
}

std::shared_ptr<PanoTileService> GeosoftPano::createTileService(const std::string& url, const std::string& suffix,
                                                                double position[3])
{
    imageRoots.suffix = suffix;
    imageRoots.base = sphericalImageName(sphericalConfig.tilePath, url);
    GeosoftNavigation* source = geosoftNavigation();
    GeosoftImageRecord record;
    if (!source || !source->findByFileName(url, record))
        return nullptr;
    if (!(sphericalConfig.bitmapWidth > 0) || !(sphericalConfig.bitmapHeight > 0) || sphericalConfig.tileWidth == 0 ||
        sphericalConfig.tileHeight == 0)
        return nullptr;
    auto service = std::make_shared<SphericalTileService>(imageRoots, 2, compositeId());
    if (std::sqrt(position[0] * position[0] + position[1] * position[1] + position[2] * position[2]) <
        2.220446049250313e-16)
        record.midpoint(position);
    double matrix[16];
    imageMatrix(record, position, matrix);
    service->configure(sphericalConfig, matrix);
    return service;
}

bool GeosoftPano::cmdGetImageList(const Json::Value&, Json::Value& result)
{
    GeosoftNavigation* source = geosoftNavigation();
    const std::vector<GeosoftImageRecord>* list = source ? source->records() : nullptr;
    if (!list) {
        Tarv::reportError(result, Tarv::LogError, "Navigation data has not been loaded");
        return false;
    }
    result = Json::Value(Json::arrayValue);
    for (const GeosoftImageRecord& r : *list) {
        Json::Value item(Json::objectValue);
        item["time"] = r.time();
        auto point = [](const double* p) {
            Json::Value v(Json::objectValue);
            v["x"] = p[0];
            v["y"] = p[1];
            v["z"] = p[2];
            return v;
        };
        item["pos1"] = point(r.firstPosition());
        item["startAngle"] = r.startAngle();
        item["endAngle"] = r.endAngle();
        item["pos2"] = point(r.secondPosition());
        item["omega"] = r.numbers[9];
        item["phi"] = r.numbers[10];
        item["kappa"] = r.numbers[11];
        Json::Value matrix(Json::arrayValue);
        for (int i = 0; i < 9; ++i)
            matrix.append(r.rotation()[i]);
        item["matrix"] = matrix;
        item["fileName"] = r.fileName;
        result.append(item);
    }
    return true;
}

bool GeosoftPano::cmdGetCameraPlanes(const Json::Value& params, Json::Value& result)
{
    std::string url;
    json_String_Opt(result, params, kGeosoftOwner, "getCameraPlanes", "url", url);
    GeosoftNavigation* source = geosoftNavigation();
    GeosoftImageRecord record;
    if (!source || !source->findByFileName(url, record)) {
        Tarv::reportError(result, Tarv::LogError, "Could not find image data");
        return false;
    }
    double middle[3];
    record.midpoint(middle);
    result = Json::Value(Json::arrayValue);
    for (double angle : {record.startAngle(), record.endAngle()}) {
        Json::Value plane(Json::objectValue);
        Json::Value pos(Json::arrayValue), dir(Json::arrayValue);
        for (double v : middle)
            pos.append(v);
        dir.append(-std::cos(angle));
        dir.append(std::sin(angle));
        dir.append(0.0);
        plane["pos"] = pos;
        plane["dir"] = dir;
        result.append(plane);
    }
    return true;
}

} // namespace Pano
