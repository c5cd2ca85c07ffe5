// Feature data as a resource: construction, the load steps, bounds, origin
// and projection, and the per-feature helpers (ids, metadata, styles, centres).
#include "Features/FeatureData.h"

#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Features/GeoJsonReader.h"
#include "Features/Style.h"
#include "Features/StyleTable.h"
#include "Projection/IProjection.h"
#include "Projection/ProjectionRegistry.h"
#include "ResourceJobs/Job.h"
#include "Tarv/EngineLog.h"
#include "Utils/ClassicNumbers.h"
#include "Utils/MemoryStream.h"

namespace Features {

namespace {

// A metadata value's number as the file (or addFeature) wrote it, with a
// full stop: a host may run with a decimal comma, where the C library's own
// conversion stops at the '.'.
double featureMetaNumber(const std::string& text)
{
    static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(text.c_str(), nullptr, classic);
}

// GeoJSON is known by its text (a JSON object), whatever the file is called:
// ".geojson", ".geo.json" and ".json" are all in use. A feature blob starts
// with its magic, never with '{'.
bool featureDataIsGeoJson(const std::string& address, const Utils::MemoryStream& bytes)
{
    std::string lower = address.size() > 8 ? address.substr(address.size() - 8) : std::string();
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == ".geojson")
        return true;
    const uint8_t* p = bytes.data();
    const uint8_t* end = p ? p + bytes.size() : nullptr;
    if (p && end - p >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        p += 3;  // a byte order mark
    while (p && p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
        ++p;
    return p && p < end && *p == '{';
}

// The registry's name of the coordinate system a GeoJSON "crs" names, empty
// when the name is of no form read here. "CRS84" is longitude and latitude
// on WGS 84, the order of the engine's "EPSG:4326" data.
std::string featureDataCrsProjectionName(const std::string& crs)
{
    for (const char* degrees : {"urn:ogc:def:crs:OGC:1.3:CRS84", "urn:ogc:def:crs:OGC::CRS84", "OGC:CRS84", "CRS84",
                                "http://www.opengis.net/def/crs/OGC/1.3/CRS84"})
        if (crs == degrees)
            return "EPSG:4326";
    std::string code;
    for (const char* prefix : {"urn:ogc:def:crs:EPSG:", "EPSG:", "http://www.opengis.net/def/crs/EPSG/0/"}) {
        if (crs.compare(0, std::strlen(prefix), prefix) != 0)
            continue;
        code = crs.substr(std::strlen(prefix));
        // The URN's version field ("EPSG::3857", "EPSG:6.6:3857") comes first.
        if (prefix[0] == 'u') {
            const size_t colon = code.find(':');
            code = colon == std::string::npos ? std::string() : code.substr(colon + 1);
        }
        break;
    }
    if (code.empty() || code.size() > 9 || !std::all_of(code.begin(), code.end(), [](unsigned char c) {
            return std::isdigit(c) != 0;
        }))
        return std::string();
    return "EPSG:" + code;
}

} // namespace

FeatureRenderSet::FeatureRenderSet()
    : points{Render::RenderableFeatureGeometry(Render::RenderableKind::Points),
             Render::RenderableFeatureGeometry(Render::RenderableKind::Points)},
      arcs{Render::RenderableFeatureGeometry(Render::RenderableKind::Arcs),
           Render::RenderableFeatureGeometry(Render::RenderableKind::Arcs)},
      polylines{Render::RenderableFeatureGeometry(Render::RenderableKind::Polylines),
                Render::RenderableFeatureGeometry(Render::RenderableKind::Polylines),
                Render::RenderableFeatureGeometry(Render::RenderableKind::Polylines)}
{
}

FeatureData::FeatureData() : Resource::Handler(100)
{
    clearContent();
}

FeatureData::~FeatureData()
{
    releaseGpuResources();
    releaseFeatureIds();
}

void FeatureData::clearContent()
{
    mFeatures.clear();
    mMetaStr.clear();
    mTextStr.clear();
    mPoints.clear();
    mNodeFlags.clear();
    mChildLists.clear();
    mMetaKeys.clear();
    mMetaValues.clear();
    mStringIDStr.assign(kLazyDeletedId, kLazyDeletedIdBytes);
    mLayerNames.clear();
    for (int a = 0; a < 3; ++a) {
        mBoundsMin[a] = FLT_MAX;
        mBoundsMax[a] = -FLT_MAX;
    }
}

// ---------------------------------------------------------------- loading ---

int32_t FeatureData::process(Resource::Job& job)
{
    const bool ok = loadBytes(job.data, job.request.url, job.request.flags, &job.cancelled);
    complete_.store(ok);
    if (!ok && !mInvalidReason.empty())
        job.setInvalid(mInvalidReason);
    return ok ? Done : NextSource;
}

bool FeatureData::loadBytes(Utils::MemoryStream& bytes, const std::string& address, uint32_t requestFlags,
                            const std::atomic<bool>* cancel)
{
    mInvalidReason.clear();
    if (featureDataIsGeoJson(address, bytes) && !convertGeoJson(bytes, address))
        return false;
    if (!(requestFlags & kNoDataFlag) && !readBlob(bytes)) {
        // Without the blob's magic the file may have been meant as GeoJSON.
        const bool magic = bytes.size() >= 8 && std::memcmp(bytes.data(), "Tarvblob", 8) == 0;
        mInvalidReason = "feature blob: " + lastFeatureBlobFailure() +
                         (magic ? "" : " (GeoJSON is read from a file whose text is a JSON object, whatever its name "
                                       "ends in)");
        if (mLoadError.empty())
            mLoadError = "The feature blob could not be read";
        return false;
    }
    if (!coordinatesInRange(address))
        return false;
    checkHierarchy();
    updateBoundsAndOrigin();
    prepareRootFeatures(cancel);
    rebuildGeometry(cancel);
    return !(cancel && cancel->load());
}

bool FeatureData::convertGeoJson(Utils::MemoryStream& bytes, const std::string& address)
{
    std::string error, crs;
    std::vector<std::string> leftOut;
    GeoJsonReader::Options options;
    options.idScope = mIdScope;
    options.crs = &crs;
    options.warnings = &leftOut;
    if (GeoJsonReader::convert(bytes, error, options)) {
        logGeoJsonLeftOut(leftOut, address);
        // The document's own coordinate system, unless the loading command
        // named one.
        if (crs.empty() || mProjectionGiven)
            return true;
        const std::string name = featureDataCrsProjectionName(crs);
        if (Tarv::IProjection* projection = name.empty() ? nullptr : Convertion::getProjection(name, true)) {
            mProjection = projection;
            mProjectionFromCrs = true;
            return true;
        }
        // One line: the resource manager's, which names the address.
        mInvalidReason = "GeoJSON: its \"crs\" names \"" + crs + "\", which is no coordinate system known here";
        mLoadError = mInvalidReason + " (in \"" + address + "\")";
        return false;
    }
    // Named, so that a host loading many files knows which one.
    Tarv::printMessage(Tarv::LogWarning, "Features::FeatureData::load()", "Failed to parse GeoJSON, Error: %s (in \"%s\")",
                       error.c_str(), address.c_str());
    mLoadError = "Failed to parse GeoJSON, Error: " + error + " (in \"" + address + "\")";
    mInvalidReason = "GeoJSON: " + error;
    return false;
}

void FeatureData::logGeoJsonLeftOut(const std::vector<std::string>& leftOut, const std::string& address)
{
    // Each part named once; a file of thousands stops after a screenful.
    constexpr size_t kNamed = 20;
    for (size_t i = 0; i < leftOut.size() && i < kNamed; ++i)
        Tarv::printMessage(Tarv::LogWarning, "Features::FeatureData::load()", "GeoJSON: %s (in \"%s\")",
                           leftOut[i].c_str(), address.c_str());
    if (leftOut.size() > kNamed)
        Tarv::printMessage(Tarv::LogWarning, "Features::FeatureData::load()",
                           "GeoJSON: %zu more parts left out (in \"%s\")", leftOut.size() - kNamed, address.c_str());
}

bool FeatureData::coordinatesInRange(const std::string& address)
{
    const Tarv::IProjection* composite = mOwner ? mOwner->compositeProjection() : nullptr;
    if (mSourceKind != Blob || !mProjection || !composite || composite->name == "NONE" || mPoints.empty())
        return true;
    std::string misfit;
    if (mProjection->geographic)
        misfit = positionBeyondDegrees();
    else if (mProjectionFromCrs && !mProjection->geocentric)
        misfit = positionMisfitsProjected();
    if (misfit.empty())
        return true;
    mInvalidReason = misfit + (mProjectionFromCrs ? "; its \"crs\" does not fit its positions"
                                                  : "; name the data's coordinate system (a GeoJSON \"crs\", or "
                                                    "\"projection\")");
    // One line: the resource manager's, which names the address.
    mLoadError = "Feature data out of range: " + mInvalidReason + " (in \"" + address + "\")";
    clearContent();
    return false;
}

std::string FeatureData::positionText(const std::array<double, 3>& p)
{
    char text[80];
    const Tarv::Utils::ClassicNumbers fullStop; // "(1,5, 2)" would read as three numbers
    std::snprintf(text, sizeof text, "(%.10g, %.10g)", p[0], p[1]);
    return text;
}

std::string FeatureData::positionBeyondDegrees() const
{
    // Positions in longitude and latitude beyond any place on the earth are
    // a file in another coordinate system read as degrees (metres, most
    // often): one line for the file, instead of one failed conversion per
    // position while drawing garbage. Longitudes past 180 are kept for rings
    // that cross the antimeridian.
    for (const std::array<double, 3>& p : mPoints)
        if (!(std::isfinite(p[0]) && std::isfinite(p[1]) && std::fabs(p[0]) <= 540 && std::fabs(p[1]) <= 90.001))
            return "position " + positionText(p) + " is no longitude and latitude of " + mProjection->name;
    return std::string();
}

std::string FeatureData::positionMisfitsProjected() const
{
    // Every position within 180 by 90 units of a projected system's origin
    // is longitude and latitude under a "crs" that names metres: such
    // data would lie in a field by that origin (off Africa, for Web
    // Mercator), not where the file means.
    const bool allDegrees = std::all_of(mPoints.begin(), mPoints.end(), [](const std::array<double, 3>& p) {
        return std::isfinite(p[0]) && std::isfinite(p[1]) && std::fabs(p[0]) <= 180 && std::fabs(p[1]) <= 90;
    });
    if (allDegrees)
        return "position " + positionText(mPoints.front()) + " is longitude and latitude, not coordinates of " +
               mProjection->name + " (every position lies within 180 by 90 units of its origin)";
    // A position with no place on the earth in the named system would be
    // drawn from whatever its failed conversion left.
    Tarv::IProjection* degrees = Convertion::getProjection("EPSG:4326", true);
    if (!degrees)
        return std::string();
    std::vector<double> flat;
    flat.reserve(mPoints.size() * 3);
    for (const std::array<double, 3>& p : mPoints)
        flat.insert(flat.end(), p.begin(), p.end());
    const bool converted = mProjection->transform(degrees, flat.data(), true, static_cast<int32_t>(mPoints.size()), -1);
    for (size_t i = 0; i < mPoints.size(); ++i) {
        const double* q = flat.data() + 3 * i;
        if (!std::isfinite(q[0]) || !std::isfinite(q[1]) || std::fabs(q[1]) > 90.001)
            return "position " + positionText(mPoints[i]) + " has no place on the earth in " + mProjection->name;
    }
    if (!converted)
        return "positions such as " + positionText(mPoints.front()) + " have no place on the earth in " +
               mProjection->name;
    return std::string();
}

bool FeatureData::activate()
{
    if (mOwner)
        mOwner->onActivated(*this);
    if (Render::IContext::current())
        upload();
    return true;
}

bool FeatureData::deactivate()
{
    releaseGpuResources();
    releaseGeometry();
    if (mOwner)
        releaseFeatureIds();
    return true;
}

int64_t FeatureData::memoryBytes()
{
    int64_t total = static_cast<int64_t>(sizeof(*this));
    if (getState() != Active)
        return total;
    total += static_cast<int64_t>(mFeatures.capacity() * sizeof(Feature) + mPoints.capacity() * 24 +
                                  mNodeFlags.capacity() + (mChildLists.capacity() + mMetaKeys.capacity() +
                                                           mMetaValues.capacity()) * 4 +
                                  mTextStr.capacity() + mMetaStr.capacity() + mStringIDStr.capacity() +
                                  mName.capacity() + mNameKey.capacity());
    total += static_cast<int64_t>(mRenderSets.size() * (sizeof(FeatureRenderSet) + 2));
    return total;
}

void FeatureData::computeOrigin()
{
    mBuiltFor = mOwner ? mOwner->compositeProjection() : nullptr;
    if (mSourceKind != ServerTile) {
        for (const Feature& f : mFeatures) {
            if (f.nPoints > 0) {
                const auto& p = mPoints[static_cast<size_t>(f.firstPoint)];
                double o[3] = {p[0], p[1], p[2]};
                mapToComposite(o);
                std::copy(o, o + 3, mOrigin);
                return;
            }
        }
        return;
    }
    mOrigin[0] = mOrigin[1] = mOrigin[2] = 0;
}

bool FeatureData::flatGeographic() const
{
    if (!mProjection || !mProjection->geographic)
        return false;
    // Without a projection the composite takes the positions as they are.
    const Tarv::IProjection* composite = mOwner ? mOwner->compositeProjection() : nullptr;
    return composite && !composite->geocentric;
}

bool FeatureData::followProjection()
{
    if (!mOwner || mOwner->compositeProjection() == mBuiltFor.load())
        return false;
    computeOrigin();
    mBaseNeedsRebuild = true;
    for (auto& entry : mRenderSets)
        entry.second.flags |= FeatureRenderSet::NeedsRebuild | FeatureRenderSet::NeedsUpload;
    return true;
}

void FeatureData::computeBounds()
{
    if (mSourceKind == ServerTile || mSourceKind == DynamicGroup) {
        mBoundsMin[0] = mTile.west;
        mBoundsMin[1] = mTile.south;
        mBoundsMax[0] = mTile.east;
        mBoundsMax[1] = mTile.north;
        mBoundsMin[2] = mBoundsMax[2] = 0;
        return;
    }
    for (int a = 0; a < 3; ++a) {
        mBoundsMin[a] = FLT_MAX;
        mBoundsMax[a] = -FLT_MAX;
    }
    auto extend = [this](const std::array<double, 3>& p) {
        for (int a = 0; a < 3; ++a) {
            mBoundsMin[a] = std::min(mBoundsMin[a], p[a]);
            mBoundsMax[a] = std::max(mBoundsMax[a], p[a]);
        }
    };
    for (const Feature& f : mFeatures) {
        if (f.nPoints <= 0)
            continue;
        if (f.type == Point || f.type == Arc || f.type == Text) {
            extend(mPoints[static_cast<size_t>(f.firstPoint)]);
        } else if (f.type == Line) {
            const int32_t step = (f.flags & FeatureFlags::NormalPairs) ? 2 : 1;
            for (int32_t i = 0; i < f.nPoints; i += step)
                extend(mPoints[static_cast<size_t>(f.firstPoint + i)]);
        }
    }
    mTile.west = mBoundsMin[0];
    mTile.south = mBoundsMin[1];
    mTile.east = mBoundsMax[0];
    mTile.north = mBoundsMax[1];
}

// ------------------------------------------------------------ per feature ---

std::string FeatureData::stringId(const Feature& f) const
{
    if (f.stringIDBufferIndex < 0 || static_cast<size_t>(f.stringIDBufferIndex) >= mStringIDStr.size())
        return std::string();
    return mStringIDStr.c_str() + f.stringIDBufferIndex;
}

std::string FeatureData::text(const Feature& f) const
{
    if (f.textBufferIndex < 0 || static_cast<size_t>(f.textBufferIndex) >= mTextStr.size())
        return std::string();
    return mTextStr.c_str() + f.textBufferIndex;
}

bool FeatureData::positionCount(const Feature& f, int32_t& count) const
{
    const bool pairs = (f.flags & FeatureFlags::NormalPairs) != 0;
    count = pairs ? f.nPoints / 2 : f.nPoints;
    return pairs;
}

bool FeatureData::getMetadataValue(const Feature& f, const std::string& key, std::string& value) const
{
    for (int32_t i = 0; i < f.nMetadata; ++i) {
        const size_t k = static_cast<size_t>(f.firstMetadata + i);
        if (k >= mMetaKeys.size())
            break;
        if (key == mMetaStr.c_str() + mMetaKeys[k]) {
            value = mMetaStr.c_str() + mMetaValues[k];
            return true;
        }
    }
    value.clear();
    return false;
}

void FeatureData::bindStyle(Feature& f)
{
    const std::string layerName =
        f.layer != 255 && f.layer < mLayerNames.size() ? mLayerNames[f.layer] : std::string();
    // The feature's metadata pairs, read in place.
    const size_t stored = std::min(mMetaKeys.size(), mMetaValues.size());
    int32_t pairs = 0;
    if (f.firstMetadata >= 0 && static_cast<size_t>(f.firstMetadata) <= stored)
        pairs = static_cast<int32_t>(std::min<size_t>(f.nMetadata, stored - static_cast<size_t>(f.firstMetadata)));
    const int32_t* keys = pairs > 0 ? mMetaKeys.data() + f.firstMetadata : nullptr;
    const int32_t* values = pairs > 0 ? mMetaValues.data() + f.firstMetadata : nullptr;
    uint16_t id = 0;
    std::shared_ptr<Style> style;
    if (mOwner) {
        id = mOwner->resolveStyle(layerName, stringId(f), mMetaStr.c_str(), pairs, keys, values);
        style = mOwner->styleFor(id);
    }
    FeatureRenderSet& set = mRenderSets[id];
    set.style = style;
    if (id != f.styleIndex)
        set.flags |= FeatureRenderSet::NeedsRebuild;
    if (f.styleIndex != 0xFFFF) {
        const auto previous = mRenderSets.find(f.styleIndex);
        if (previous != mRenderSets.end())
            previous->second.flags |= FeatureRenderSet::NeedsRebuild;
    }
    f.styleIndex = id;
    f.prepareState = 0;
}

void FeatureData::applyFeatureStyle(Feature& f)
{
    if ((f.flags & FeatureFlags::Root) && f.styleIndex == 0xFFFF)
        bindStyle(f);
    const auto it = mRenderSets.find(f.styleIndex);
    const Style* style = it == mRenderSets.end() ? nullptr : it->second.style.get();
    if (style) {
        std::string value;
        f.extrudeHeight = style->extrudeHeight;
        if (!style->extrudeKey.empty() && getMetadataValue(f, style->extrudeKey, value))
            f.extrudeHeight = static_cast<float>(featureMetaNumber(value));
        if (style->variableColorKey.empty()) {
            f.rampSegment = 0;
            f.rampFraction = 0;
        } else if (getMetadataValue(f, style->variableColorKey, value)) {
            float v = static_cast<float>(featureMetaNumber(value));
            uint8_t segment = 5;
            float fraction = 1;
            for (int i = 0; i < 6; ++i) {
                const float s = style->variableScales[i];
                if (s == 0) {
                    segment = static_cast<uint8_t>(i == 0 ? 0 : i - 1);
                    fraction = i == 0 ? 0.0f : 1.0f;
                    break;
                }
                if (!(v > s)) {
                    segment = static_cast<uint8_t>(i);
                    fraction = v / s;
                    break;
                }
                v -= s;
            }
            f.rampSegment = segment;
            f.rampFraction = fraction;
        }
    }
    f.prepareState = 1;
    computeCentre(f, f.centre);
    std::copy(f.centre, f.centre + 3, f.groundSample);
    if (style && f.type == Text && style->fontUrl.empty())
        Tarv::printMessage(Tarv::LogError, "Features::FeatureData::applyFeatureStyle()",
                           "Tried loading a text feature with no font in the style.");
}

void FeatureData::computeCentre(Feature& f, double out[3])
{
    if (f.flags & FeatureFlags::CentreValid)
        return;
    out[0] = out[1] = out[2] = 0;
    int32_t n = 0;
    const bool pairs = positionCount(f, n);
    const int32_t step = pairs ? 2 : 1;
    auto at = [&](int32_t i) -> const std::array<double, 3>& {
        return mPoints[static_cast<size_t>(f.firstPoint + i * step)];
    };
    if (n <= 0) {
        if (f.childlistIndex >= 0 && f.type != Discarded) {
            for (int32_t c = 0; c < f.nChildren; ++c) {
                Feature& child = mFeatures[static_cast<size_t>(mChildLists[static_cast<size_t>(f.childlistIndex + c)])];
                if (&child == &f)
                    continue;
                child.flags &= static_cast<uint16_t>(~FeatureFlags::CentreValid);
                double p[3];
                computeCentre(child, p);
                std::copy(p, p + 3, child.centre);
                for (int a = 0; a < 3; ++a)
                    out[a] += p[a];
            }
        }
        // A container without children has no centre of its own; it keeps
        // the origin rather than a NaN that would reach labels and buffers.
        if (f.nChildren > 0)
            for (int a = 0; a < 3; ++a)
                out[a] /= static_cast<double>(f.nChildren);
    } else if (n == 1) {
        std::copy(at(0).begin(), at(0).end(), out);
    } else if (n == 2) {
        for (int a = 0; a < 3; ++a)
            out[a] = (at(0)[a] + at(1)[a]) / 2;
    } else {
        double s = 0, cx = 0, cy = 0, z = 0;
        for (int32_t i = 0; i + 1 < n; ++i) {
            const double cross = at(i)[0] * at(i + 1)[1] - at(i + 1)[0] * at(i)[1];
            s += cross;
            cx += (at(i)[0] + at(i + 1)[0]) * cross;
            cy += (at(i)[1] + at(i + 1)[1]) * cross;
            z += at(i)[2];
        }
        // The height is the mean of all positions (a flat ring keeps its height).
        z += at(n - 1)[2];
        const double closing = at(n - 1)[0] * at(0)[1] - at(0)[0] * at(n - 1)[1];
        s += closing;
        cx += (at(n - 1)[0] + at(0)[0]) * closing;
        cy += (at(n - 1)[1] + at(0)[1]) * closing;
        if (s > 0) {
            out[0] = cx / (3 * s);
            out[1] = cy / (3 * s);
            out[2] = z / n;
        } else {
            std::copy(at(0).begin(), at(0).end(), out);
        }
    }
    f.flags |= FeatureFlags::CentreValid;
}

void FeatureData::prepareRootFeatures(const std::atomic<bool>* cancel)
{
    for (Feature& f : mFeatures) {
        if (cancel && cancel->load())
            return;
        if (!(f.flags & FeatureFlags::Root) || f.type == Discarded)
            continue;
        bindStyle(f);
        applyFeatureStyle(f);
        f.prepareState = 3;
    }
}

void FeatureData::releaseFeatureIds()
{
    if (!mOwner)
        return;
    for (const Feature& f : mFeatures)
        if ((f.flags & FeatureFlags::Root) && f.stringIDBufferIndex >= 0 && f.pickId != 0)
            mOwner->idRegistry().release(stringId(f));
}

void FeatureData::applyNamedFlags(const std::set<std::string>& names, uint16_t bit)
{
    bool changed = false;
    for (Feature& f : mFeatures) {
        const bool in = f.stringIDBufferIndex > 0 && names.count(stringId(f)) != 0;
        const uint16_t flags = in ? static_cast<uint16_t>(f.flags | bit) : static_cast<uint16_t>(f.flags & ~bit);
        changed = changed || flags != f.flags;
        f.flags = flags;
    }
    if (changed)
        for (auto& entry : mRenderSets)
            entry.second.flags |= FeatureRenderSet::NeedsRebuild;
}

} // namespace Features
