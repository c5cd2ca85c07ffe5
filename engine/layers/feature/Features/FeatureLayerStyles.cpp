// Commands of the "Features" layer that set how it draws and what it loads:
// its styles, "configure" with its static blobs, and the metrics of fonts.
#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Compositing/Composite.h"
#include "Features/FeatureLayer.h"
#include "Projection/IProjection.h"
#include "Projection/ProjectionRegistry.h"
#include "Resource/Manager.h"
#include "Slug/Slug.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "Tarv/JsonReports.h"
#include "Text/Font.h"
#include "context/IContext.h"

namespace Features {

namespace {

const char* const kLayerOwner = "FeatureLayer";

std::string compactJson(const Json::Value& v)
{
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return Json::writeString(b, v);
}

bool parseStyleText(const std::string& text, Json::Value& out)
{
    if (text.empty())
        return false;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        return reader->parse(text.data(), text.data() + text.size(), &out, &errors) && !out.isNull();
    } catch (const std::exception&) {
        return false;
    }
}

// The array of a command that also takes the bare array (an older syntax).
const Json::Value* memberArray(const Json::Value& params, const char* member, const char* command,
                               const char* things)
{
    if (params.isArray()) {
        Tarv::printMessage(Tarv::LogWarning, kLayerOwner,
                           "The Feature layer command syntax '%s: [ .. ]' is deprecated ( but still working ) as of "
                           "2020.03. Please put the %s in the new member array called '%s' instead.",
                           command, things, member);
        return &params;
    }
    if (params.isObject() && params[member].isArray())
        return &params[member];
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------- styles ---

uint16_t FeatureLayer::resolveStyle(const std::string& className, const std::string& featureName,
                                    const char* metadata, int32_t count, const int32_t* keyOffsets,
                                    const int32_t* valueOffsets)
{
    const int32_t id = mStyleTable.resolveStyleId(className, compositeId(), mId, featureName, metadata, count,
                                                  keyOffsets, valueOffsets);
    return static_cast<uint16_t>(id < 0 ? 0 : id);
}

std::shared_ptr<Style> FeatureLayer::styleFor(uint16_t styleId)
{
    std::lock_guard<std::mutex> hold(mStyleLock);
    auto it = mStyles.find(styleId);
    if (it != mStyles.end())
        return it->second;
    auto style = std::make_shared<Style>();
    Json::Value json;
    if (styleId == 0 || !parseStyleText(mStyleTable.getStyleJson(styleId), json))
        json = mDefaultStyle;
    style->fromJson(json, contextId(), mUseWidthAsRadius, styleId);
    mStyles.emplace(styleId, style);
    return style;
}

bool FeatureLayer::setStyle(const Json::Value& params, Json::Value& result)
{
    Json::Value ids(Json::arrayValue);
    Json::Value reports;
    auto registerOne = [&](const Json::Value& element, bool single) {
        if (!element.isObject() || !element["key"].isString())
            return;
        const std::string key = element["key"].asString();
        const int32_t id = mStyleTable.registerStyle(key, compactJson(element)).first;
        ids.append(id);
        // The style's values are read when features use it; read once here
        // too, so that the reply says which values were not taken.
        Style().fromJson(element, contextId(), mUseWidthAsRadius, id, &reports);
        if (single) {
            result[key] = id;
        } else {
            Json::Value entry;
            entry[key] = id;
            result.append(entry);
        }
    };
    if (const Json::Value* list = memberArray(params, "styles", "setStyle", "feature styles")) {
        for (const Json::Value& element : *list)
            registerOne(element, false);
    } else {
        registerOne(params, true);
    }
    for (const Json::Value& report : reports)
        if (report.isObject())
            for (const std::string& member : report.getMemberNames())
                Tarv::appendReport(result, member == "warning" ? Tarv::LogWarning : Tarv::LogError,
                                   report[member].asString());
    Json::Value styles(Json::objectValue), ignored;
    styles["styles"] = ids;
    stylesModified(styles, ignored);
    stylesInvalidated(styles, ignored);
    return true;
}

bool FeatureLayer::stylesModified(const Json::Value& params, Json::Value&)
{
    const Json::Value* list = memberArray(params, "styles", "stylesModified", "feature styles");
    if (!list) {
        Tarv::printMessage(Tarv::LogError, kLayerOwner,
                           "The Feature layer command 'stylesModified' require a 'styles' array with ids.");
        return false;
    }
    std::set<uint16_t> changed;
    {
        std::lock_guard<std::mutex> hold(mStyleLock);
        for (const Json::Value& v : *list) {
            if (!v.isIntegral())
                continue;
            const uint16_t id = static_cast<uint16_t>(v.asInt());
            const auto it = mStyles.find(id);
            if (it == mStyles.end())
                continue;
            Json::Value json;
            if (!parseStyleText(mStyleTable.getStyleJson(id), json))
                json = mDefaultStyle;
            it->second->fromJson(json, contextId(), mUseWidthAsRadius, id);
            changed.insert(id);
        }
    }
    forEachData([&](FeatureData& data) {
        for (auto& entry : data.mRenderSets)
            if (changed.count(entry.first))
                entry.second.flags |= FeatureRenderSet::NeedsRebuild | FeatureRenderSet::NeedsUpload;
    });
    if (mComposite)
        mComposite->markDirty();
    return true;
}

// Features choose their style again: everything is bound anew on the render
// thread at the next frame.
bool FeatureLayer::stylesInvalidated(const Json::Value& params, Json::Value&)
{
    const Json::Value* list = memberArray(params, "styles", "stylesInvalidated", "feature styles");
    if (!list) {
        Tarv::printMessage(Tarv::LogError, kLayerOwner,
                           "The Feature layer command 'stylesInvalidated' require a 'styles' array with ids.");
        return false;
    }
    forEachData([&](FeatureData& data) {
        data.prepareRootFeatures(nullptr);
        for (auto& entry : data.mRenderSets)
            entry.second.flags |= FeatureRenderSet::NeedsRebuild | FeatureRenderSet::NeedsUpload;
    });
    mForceLoadingReport = true;
    if (mComposite)
        mComposite->markDirty();
    return true;
}

bool FeatureLayer::setDefaultStyle(const Json::Value& params, Json::Value&)
{
    mDefaultStyle = params;
    if (mUseCustomStyle)
        return true;
    {
        std::lock_guard<std::mutex> hold(mStyleLock);
        auto& style = mStyles[0];
        if (!style)
            style = std::make_shared<Style>();
        style->fromJson(mDefaultStyle, contextId(), mUseWidthAsRadius, 0);
    }
    forEachData([](FeatureData& data) {
        const auto it = data.mRenderSets.find(0);
        if (it != data.mRenderSets.end())
            it->second.flags |= FeatureRenderSet::NeedsRebuild | FeatureRenderSet::NeedsUpload;
    });
    if (mComposite)
        mComposite->markDirty();
    requestUpdate();
    return true;
}

bool FeatureLayer::getStyleIds(const Json::Value&, Json::Value& result)
{
    Json::Value keys(Json::arrayValue);
    for (int32_t id = 1;; ++id) {
        const std::string name = mStyleTable.getStyleName(id);
        if (name.empty())
            break;
        keys.append(name);
    }
    std::vector<std::string> sorted;
    for (const Json::Value& k : keys)
        sorted.push_back(k.asString());
    std::sort(sorted.begin(), sorted.end());
    Json::Value out(Json::arrayValue);
    for (const std::string& k : sorted)
        out.append(k);
    result["styles"] = out;
    return true;
}

bool FeatureLayer::getStyles(const Json::Value& params, Json::Value& result)
{
    Json::Value out(Json::arrayValue);
    const Json::Value* keys = params.isObject() ? Tarv::findMember(params, "styles") : nullptr;
    if (keys && keys->isArray())
        for (const Json::Value& k : *keys) {
            Json::Value parsed;
            const std::string key = k.isString() ? k.asString() : compactJson(k);
            if (parseStyleText(mStyleTable.getStyleJsonByName(key), parsed))
                out.append(parsed);
        }
    result["styles"] = out;
    return true;
}

// ----------------------------------------------------------- configure ---

bool FeatureLayer::configure(const Json::Value& params, Json::Value& result)
{
    const char* cmd = "configure";
    json_Bool_Opt(result, params, kLayerOwner, cmd, "dev-show-stb-text", mDevShowText[0]);
    json_Bool_Opt(result, params, kLayerOwner, cmd, "dev-show-slug-text", mDevShowText[1]);
    json_Bool_Opt(result, params, kLayerOwner, cmd, "dev-show-slug-fallback-text", mDevShowText[2]);
    if (mComposite)
        mComposite->markDirty();
    requestUpdate();
    if (const Json::Value* old = Tarv::findMember(params, "use-line-width-for-diameter")) {
        if (old->isBool() && old->asBool())
            Tarv::printMessage(Tarv::LogWarning, kLayerOwner,
                               "Feature Layer configure parameter use-line-width-for-diameter has been renamed "
                               "use-width-as-radius. This describes the actual effect more accurately. The old name is "
                               "deprecated.");
        json_Bool_Opt(result, params, kLayerOwner, cmd, "use-line-width-for-diameter", mUseWidthAsRadius);
    }
    json_Bool_Opt(result, params, kLayerOwner, cmd, "use-width-as-radius", mUseWidthAsRadius);
    json_Bool_Opt(result, params, kLayerOwner, cmd, "use-custom-style", mUseCustomStyle);
    mStyleTable.setHostMode(mUseCustomStyle);
    if (params.isObject() && params.isMember("default-style") && !params["default-style"].isNull())
        mDefaultStyle = params["default-style"];
    json_Bool_Opt(result, params, kLayerOwner, cmd, "height-sample-dynamic-features", mHeightSampleDynamic);
    if (params.isObject() && !params["styles"].isNull() && params.isMember("styles"))
        setStyle(params["styles"].isArray() ? params["styles"] : params["styles"], result);
    if (params.isObject() && params.isMember("static-blobs") && !params["static-blobs"].isNull()) {
        const Json::Value& blobs = params["static-blobs"];
        auto one = [&](const Json::Value& b) {
            if (b.isString()) {
                createBlobData(b.asString());
            } else {
                addBlob(b, result);
            }
        };
        if (blobs.isArray())
            for (const Json::Value& b : blobs)
                one(b);
        else
            one(blobs);
    }
    if (params.isObject() && params.isMember("vector-server") && !params["vector-server"].isNull())
        configureServer(params["vector-server"], result);
    json_Bool_Opt(result, params, kLayerOwner, cmd, "clear-depth", mClearDepth);
    json_Bool_Opt(result, params, kLayerOwner, cmd, "auto-highlight", mAutoHighlight);
    json_UInt_Opt(result, params, kLayerOwner, cmd, "max-font-uploads", mMaxFontUploads);
    mSelectionShowPoints = false;
    json_Bool_Opt(result, params, kLayerOwner, cmd, "selection-show-points", mSelectionShowPoints);
    const std::array<float, 4> baseColor = {mTerrainBaseColor[0], mTerrainBaseColor[1], mTerrainBaseColor[2],
                                            mTerrainBaseColor[3]};
    json_Color(result, params, kLayerOwner, cmd, "terrain-base-color", mTerrainBaseColor);
    if (!std::equal(baseColor.begin(), baseColor.end(), mTerrainBaseColor)) {
        forEachData([](FeatureData& data) { data.mBaseNeedsRebuild = true; });
        if (mComposite)
            mComposite->markDirty();
    }
    json_Color(result, params, kLayerOwner, cmd, "selection-inner-color", mSelectionInner);
    json_Float_Opt(result, params, kLayerOwner, cmd, "selection-inner-blend-factor", mSelectionInnerBlend);
    json_Color(result, params, kLayerOwner, cmd, "highlight-inner-color", mHighlightInner);
    json_Float_Opt(result, params, kLayerOwner, cmd, "highlight-inner-blend-factor", mHighlightInnerBlend);
    json_Color(result, params, kLayerOwner, cmd, "selection-outer-color", mSelectionOuter);
    json_Float_Opt(result, params, kLayerOwner, cmd, "selection-outer-blend-factor", mSelectionOuterBlend);
    // Kept for hosts that set them; the feature shaders take one selection look.
    json_Float_Opt(result, params, kLayerOwner, cmd, "selection-scale-factor", mSelectionScale);
    json_Color(result, params, kLayerOwner, cmd, "point-selection-inner-color", mPointSelectionInner);
    json_Float_Opt(result, params, kLayerOwner, cmd, "point-selection-inner-blend-factor", mPointSelectionInnerBlend);
    json_Color(result, params, kLayerOwner, cmd, "point-selection-outer-color", mPointSelectionOuter);
    json_Float_Opt(result, params, kLayerOwner, cmd, "point-selection-outer-blend-factor", mPointSelectionOuterBlend);
    json_Float_Opt(result, params, kLayerOwner, cmd, "highlight-scale-factor", mHighlightScale);
    json_Color(result, params, kLayerOwner, cmd, "highlight-outer-color", mHighlightOuter);
    json_Float_Opt(result, params, kLayerOwner, cmd, "highlight-outer-blend-factor", mHighlightOuterBlend);
    if (params.isObject() && params["maxExtent"].isArray()) {
        const Json::Value& e = params["maxExtent"];
        bool numbers = e.size() == 4;
        for (Json::ArrayIndex i = 0; numbers && i < 4; ++i)
            numbers = e[i].isNumeric();
        if (numbers) {
            mMaxExtent[0] = e[0].asDouble();
            mMaxExtent[1] = e[1].asDouble();
            mMaxExtent[3] = e[2].asDouble();
            mMaxExtent[4] = e[3].asDouble();
            mMaxExtent[2] = static_cast<double>(-0.01f);
            mMaxExtent[5] = static_cast<double>(0.01f);
            // Corners given in another projection become geographic.
            std::string extentProjection;
            json_String_Opt(result, params, kLayerOwner, cmd, "maxExtent-projection", extentProjection);
            Tarv::IProjection* from = nullptr;
            if (!extentProjection.empty())
                from = Convertion::getProjection(extentProjection, false);
            else if (mServerProjection && !mServerProjection->geographic && mServerProjection->name != "NONE")
                from = mServerProjection;
            if (from && from->name != "NONE") {
                double lo[3] = {mMaxExtent[0], mMaxExtent[1], 0}, hi[3] = {mMaxExtent[3], mMaxExtent[4], 0};
                if (from->toGlobal(lo, true, 1) && from->toGlobal(hi, true, 1) && std::isfinite(lo[0]) &&
                    std::isfinite(lo[1]) && std::isfinite(hi[0]) && std::isfinite(hi[1])) {
                    mMaxExtent[0] = lo[0];
                    mMaxExtent[1] = lo[1];
                    mMaxExtent[3] = hi[0];
                    mMaxExtent[4] = hi[1];
                }
            }
            computeProjectedMaxExtent();
        }
    }
    applySelectionColors();
    return true;
}

// ---------------------------------------------------------------- blobs ---

bool FeatureLayer::readDataProjection(const Json::Value& params, Json::Value& result, const char* command,
                                      Tarv::IProjection** projection, bool* named)
{
    Tarv::IProjection* found = nullptr;
    if (const Json::Value* p = Tarv::findMember(params, "projection"); p && p->isString() && !p->asString().empty()) {
        found = Convertion::getProjection(p->asString(), false);
        if (!found) {
            Tarv::reportError(result, Tarv::LogError,
                              "Feature layer '%s': unknown projection \"%s\"; the data were not added",
                              command, p->asString().c_str());
            return false;
        }
    }
    if (named)
        *named = found != nullptr;
    *projection = found ? found : Convertion::getProjection("EPSG:4326", true);
    return true;
}

std::shared_ptr<FeatureData> FeatureLayer::createBlobData(
    const std::string& address, const std::function<void(FeatureData&, Resource::Request&)>& setup)
{
    auto data = std::make_shared<FeatureData>();
    Resource::Request request;
    request.flags = static_cast<uint8_t>(request.flags & ~Resource::Request::StoreInCache);
    if (address.empty())
        request.flags |= FeatureData::kNoDataFlag;
    else
        request.url = address;
    data->mOwner = this;
    data->mSourceKind = FeatureData::Blob;
    data->mTile.lod = 12;
    data->mAddress = address;
    // Ids the engine assigns are the layer's: a second file's first
    // feature must not answer for the first file's.
    if (mBlobsCreated > 0)
        data->mIdScope = "f" + std::to_string(mBlobsCreated);
    ++mBlobsCreated;
    // Data in longitude and latitude unless told otherwise.
    data->mProjection = Convertion::getProjection("EPSG:4326", true);
    // The members are set before a worker may read them.
    if (setup)
        setup(*data, request);
    mStaticBlobs.push_back(data);
    if (const std::shared_ptr<Resource::Manager>& manager = Resource::Manager::instance())
        manager->load(data, compositeId(), request);
    return data;
}

bool FeatureLayer::addBlob(const Json::Value& params, Json::Value& result)
{
    std::string address;
    if (!json_String(result, params, kLayerOwner, "addBlob", "address", address))
        return false;
    std::string nameKey = "name";
    bool caseInsensitive = true;
    std::string name;
    int32_t id = -1;
    json_String_Opt(result, params, kLayerOwner, "addBlob", "name-key", nameKey);
    json_Bool_Opt(result, params, kLayerOwner, "addBlob", "case-insensitive-key", caseInsensitive);
    json_String_Opt(result, params, kLayerOwner, "addBlob", "name", name);
    json_Int_Opt(result, params, kLayerOwner, "addBlob", "id", id);
    bool projectionNamed = false;
    Tarv::IProjection* projection = nullptr;
    if (!readDataProjection(params, result, "addBlob", &projection, &projectionNamed))
        return false;
    bool heightSampling = false;
    int32_t heightLod = 8;
    if (const Json::Value* lod = Tarv::findMember(params, "height-sample-lod"); lod && !lod->isNull()) {
        heightSampling = true;
        json_Int_Opt(result, params, kLayerOwner, "addBlob", "height-sample-lod", heightLod);
    }
    createBlobData(address, [&](FeatureData& data, Resource::Request&) {
        data.mProjection = projection;
        data.mProjectionGiven = projectionNamed;
        data.mNameKey = nameKey;
        data.mCaseInsensitiveKey = caseInsensitive;
        if (!name.empty())
            data.mName = name;
        data.mId = id;
        data.mHeightSampling = heightSampling;
        data.mHeightSampleLod = heightLod;
    });
    if (mComposite)
        mComposite->markDirty();
    return true;
}

// ---------------------------------------------------------- font metrics ---

bool FeatureLayer::getFontMetrics(const Json::Value& params, Json::Value& result)
{
    std::string font;
    if (!json_String(result, params, kLayerOwner, "getFontMetrics", "font", font))
        return false;
    int32_t pointSize = 10;
    float bitmapScale = 1.0f;
    json_Int_Opt(result, params, kLayerOwner, "getFontMetrics", "text-point-size", pointSize);
    json_Float_Opt(result, params, kLayerOwner, "getFontMetrics", "bitmap-scale", bitmapScale);
    Slug::ConversionSettings settings;
    Slug::readConversionSettings(params, settings, &result);
    // One report for each text method the render context has on.
    const Render::IContext* context = Render::IContext::current();
    const Render::ContextTextOptions options = context ? context->textOptions : Render::ContextTextOptions();
    if (options.legacy)
        requestFontMetrics(font, compositeId(), pointSize, bitmapScale);
    if (options.sluggpu || options.slugcpu)
        requestCurveFontMetrics(font, compositeId(), settings);
    requestUpdate();
    return true;
}

void FeatureLayer::requestCurveFontMetrics(const std::string& fontName, int32_t ownerId,
                                           const Slug::ConversionSettings& settings)
{
    auto font = std::make_shared<Slug::Slug>();
    font->priority = 1000000.0f;
    font->conversion = settings;
    font->setMethod(Slug::TextMethod::Legacy);  // only the metrics are kept
    if (auto& manager = Resource::Manager::instance()) {
        Resource::Request request;
        request.url = fontName;
        // Its own job: the conversion settings are this request's.
        request.flags |= Resource::Request::NoShare;
        if (auto loaded = std::dynamic_pointer_cast<Slug::Slug>(manager->loadWithHandler(font, ownerId, request)))
            font = loaded;
    } else {
        font->failed = true;
    }
    PendingFontMetric pending;
    pending.fontName = fontName;
    pending.contextId = ownerId;
    pending.curveFont = std::move(font);
    mPendingFontMetrics.push_back(std::move(pending));
}

void FeatureLayer::requestFontMetrics(const std::string& fontName, int32_t ownerId, int32_t pointSize,
                                      float bitmapScale)
{
    Foundation::FontPtr font;
    const std::shared_ptr<Foundation::FontCache>& cache = Foundation::FontCache::instance();
    if (cache && cache->isEnabled())
        font = cache->find(fontName, ownerId);
    if (!font) {
        if (const std::shared_ptr<Foundation::FontManager>& manager = Foundation::FontManager::instance()) {
            font = manager->getFont(fontName, ownerId);
        } else {
            auto fresh = std::make_shared<Foundation::Font>();
            fresh->priority = 1000000.0f;
            Resource::Request request;
            request.url = fontName;
            font = Foundation::requestFont(fresh, ownerId, request);
        }
    }
    PendingFontMetric pending;
    pending.fontName = fontName;
    pending.contextId = ownerId;
    pending.pointSize = pointSize;
    pending.bitmapScale = bitmapScale;
    pending.font = font;
    mPendingFontMetrics.push_back(std::move(pending));
}

} // namespace Features
