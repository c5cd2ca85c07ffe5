// The labels of the "Features" layer, made on the render thread: their
// fonts (bitmap and curve), the bitmap, curve and atlas texts of each label
// within the frame's upload budget, the characters a font lacks reported,
// and the label meshes each pass draws.
#include <json/value.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Compositing/Composite.h"
#include "Features/FeatureLabelAtlas.h"
#include "Features/FeatureLayer.h"
#include "Features/FeatureLayerInternal.h"
#include "Foundation/Geodesy.h"
#include "Image/Bitmap.h"
#include "Render/RenderableMesh.h"
#include "RenderCore/IDevice.h"
#include "Resource/Manager.h"
#include "Slug/Slug.h"
#include "Slug/TextMesh.h"
#include "Text/BitmapText.h"
#include "Text/Font.h"
#include "Text/GlyphCache.h"
#include "context/IContext.h"

namespace Features {

FeatureLayer::LabelEngines FeatureLayer::labelEngines() const
{
    LabelEngines engines;
    const Render::IContext* context = Render::IContext::current();
    const Render::ContextTextOptions options = context ? context->textOptions : Render::ContextTextOptions();
    engines.legacy = options.legacy && mDevShowText[0];
    engines.curve = options.sluggpu && mDevShowText[1];
    engines.atlas = options.slugcpu && mDevShowText[2];
    return engines;
}

std::shared_ptr<Slug::Slug> FeatureLayer::labelCurveFont(const std::string& url)
{
    auto it = mLabelCurveFonts.find(url);
    if (it != mLabelCurveFonts.end())
        return it->second;
    auto font = std::make_shared<Slug::Slug>();
    font->priority = 1000000.0f;
    if (auto& manager = Resource::Manager::instance()) {
        Resource::Request request;
        request.url = url;
        // The bitmap font of the same address is loaded as well: not one job.
        request.flags |= Resource::Request::NoShare;
        if (auto loaded = std::dynamic_pointer_cast<Slug::Slug>(manager->loadWithHandler(font, compositeId(), request)))
            font = loaded;
    }
    mLabelCurveFonts[url] = font;
    return font;
}

void FeatureLayer::reportMissingGlyphs(const std::string& text, uint16_t styleId, const std::string& font)
{
    if (!mComposite)
        return;
    Json::Value v;
    v["action"] = "unsupportedUnicodeCodepoint";
    v["text"] = text;
    v["styleid"] = styleId;
    v["font"] = font;
    v["layerid"] = mId;
    mComposite->sendCallback(v);
}

// The label texts of one render set being made: its style's fonts and
// colours, and the text record its bitmap labels share.
struct FeatureLayer::LabelWork {
    FeatureLayer& layer;
    const uint16_t styleId;
    const Style* style;
    const Render::TextParameters& draw;
    std::shared_ptr<Foundation::Font> bitmapFont;
    std::shared_ptr<Slug::Slug> curveFont;
    float colour[4];
    float background[4];
    std::unique_ptr<MapObject::Text> bitmapText;

    LabelWork(FeatureLayer& l, uint16_t id, const Style* s, const Render::TextParameters& d)
        : layer(l), styleId(id), style(s), draw(d),
          colour{s->textColor.r, s->textColor.g, s->textColor.b, s->textColor.a},
          background{s->textBackgroundColor.r, s->textBackgroundColor.g, s->textBackgroundColor.b,
                     s->textBackgroundColor.a}
    {
    }

    void findFonts(const LabelEngines& engines)
    {
        if (engines.legacy) {
            bitmapFont = layer.labelFont(style->fontUrl);
            // A font that failed draws no labels; one still loading is not
            // polled for: its arrival marks the composite dirty.
            if (bitmapFont && !bitmapFont->isLoaded())
                bitmapFont.reset();
        }
        if (engines.curve || engines.atlas) {
            curveFont = layer.labelCurveFont(style->fontUrl);
            if (curveFont && curveFont->getState() != Resource::Handler::Active)
                curveFont.reset();
            if (curveFont && !curveFont->hasFontData())
                curveFont.reset();
        }
    }

    // False when the budget holds the label back.
    bool prepare(LabelRecord& label, const LabelEngines& engines, uint32_t& budget)
    {
        if (label.failed)
            return true;
        const bool wantsBitmap = bitmapFont && !label.bitmapLabel;
        const bool wantsCurve = curveFont && engines.curve && !label.slugText;
        const bool wantsAtlas = curveFont && engines.atlas && !label.atlasText;
        const uint32_t needed = (wantsBitmap ? 1u : 0u) + (wantsCurve ? 1u : 0u) + (wantsAtlas ? 1u : 0u);
        if (needed == 0)
            return true;
        if (budget < needed)
            return false;
        budget -= needed;
        bool reported = false;
        if (wantsBitmap && !placeBitmap(label, reported))
            return true;
        if ((wantsCurve || wantsAtlas) && !reported && curveFont->hasMissingGlyph(label.text))
            layer.reportMissingGlyphs(label.text, styleId, style->fontUrl);
        if (wantsCurve) {
            auto mesh = std::make_shared<Slug::SlugMesh>();
            settle(*mesh, label);
            if (!mesh->build(layer.compositeId(), curveFont)) {
                label.failed = true;
                return true;
            }
            label.slugText = mesh;
        }
        if (wantsAtlas) {
            auto mesh = std::make_shared<Slug::AtlasTextMesh>();
            settle(*mesh, label);
            if (!mesh->build(layer.compositeId(), curveFont)) {
                label.failed = true;
                return true;
            }
            label.atlasText = mesh;
        }
        return true;
    }

    // One text record serves the set's labels: only the text and its
    // alignment differ from label to label.
    MapObject::Text* sharedText()
    {
        if (!bitmapText) {
            bitmapText = std::make_unique<MapObject::Text>(true);
            MapObject::Text* t = bitmapText.get();
            t->bitmapScale = style->bitmapScale > 0 ? style->bitmapScale : 1.0f;
            t->textSize = std::max(1, style->textPointSize);
            t->glyphFactor = style->textWidthFactor > 0 ? style->textWidthFactor : 1.0f;
            // Margins of the text bitmap in pixels, within reason.
            for (int k = 0; k < 4; ++k)
                t->glyphParameters[k] = std::min(256, std::max(0, style->textPadding[k]));
            t->verticalOffset = style->textYOffset;
            std::copy(colour, colour + 4, t->textColor);
            const float shadow[4] = {style->textShadowColor.r, style->textShadowColor.g, style->textShadowColor.b,
                                     style->textShadowColor.a};
            std::copy(shadow, shadow + 4, t->shadowColor);
            std::copy(background, background + 4, t->backgroundColor);
            std::copy(style->textShadowOversize, style->textShadowOversize + 2, t->shadowOversize);
            std::copy(style->textShadowOffset, style->textShadowOffset + 2, t->shadowOffset);
            t->drawParameters.size = style->meshScale;
            t->drawParameters.minZoomScale = t->drawParameters.maxZoomScale = 1.0f;
            t->drawParameters.castsShadow = draw.castsShadow;
        }
        return bitmapText.get();
    }

    // The label's bitmap in the layer's atlas; false (the label failed) when
    // it cannot be made. reported: its missing characters were reported.
    bool placeBitmap(LabelRecord& label, bool& reported)
    {
        MapObject::Text* text = sharedText();
        text->text = label.text;
        // The feature's alignment bits name the same sides as the text's;
        // a baseline label stands on its anchor.
        int32_t a = label.alignment & 0x3F;
        if ((label.alignment & TextAlignment::AlignBaseline) && !(a & 0x38))
            a |= 32;
        if (!(a & 7))
            a |= 1;
        if (!(a & 0x38))
            a |= 8;
        text->alignment = a;
        Foundation::GlyphCache::missingGlyph.store(false);
        // The bitmap goes into the layer's atlas; the set's label mesh
        // draws it with its quads and colours.
        Tarv::Bitmap bitmap;
        auto placed = std::make_shared<FeatureAtlasLabel>();
        // The atlas copies width x height coverage bytes from the bitmap.
        const bool built = text->rasterise(*bitmapFont, bitmap) &&
                           bitmap.pixels.size() >= size_t(bitmap.width) * size_t(bitmap.height) &&
                           FeatureLabelAtlas::place(layer.mLabelAtlas, bitmap.pixels.data(), bitmap.width,
                                                    bitmap.height, *placed);
        if (built) {
            double bounds[6];
            text->layoutQuads(bitmap.width, bitmap.height, placed->quads, bounds);
            std::copy(text->textColor, text->textColor + 4, placed->textColour);
            std::copy(text->shadowColor, text->shadowColor + 4, placed->shadowColour);
            std::copy(text->backgroundColor, text->backgroundColor + 4, placed->backgroundColour);
        }
        if (Foundation::GlyphCache::missingGlyph.exchange(false)) {
            layer.reportMissingGlyphs(label.text, styleId, style->fontUrl);
            reported = true;
        }
        if (!built) {
            label.failed = true;
            return false;
        }
        label.bitmapLabel = std::move(placed);
        return true;
    }

    void settle(Slug::TextMeshSettings& settings, const LabelRecord& label) const
    {
        settings.text = label.text;
        settings.fontSize = static_cast<float>(std::max(1, style->textPointSize));
        settings.layoutScale = style->textWidthFactor > 0 ? style->textWidthFactor : 1.0f;
        settings.offsetX = 0;
        settings.offsetY = style->textYOffset;
        settings.alignment = label.alignment;
        std::copy(colour, colour + 4, settings.color);
        std::copy(background, background + 4, settings.secondColor);
        if (style->flags & StyleFlags::Billboard)
            settings.flags |= 0x10;
    }
};

bool FeatureLayer::prepareLabels(uint16_t styleId, FeatureRenderSet& set, const LabelEngines& engines,
                                 uint32_t& budget)
{
    const Style* style = set.style.get();
    if (!style || set.labels.empty() || style->fontUrl.empty())
        return true;
    // Sizes in world units: text-point-size times mesh-scale, whatever the
    // distance (the zoom limits pin the shaders' distance factor to 1).
    Render::TextParameters& draw = set.labelDraw;
    draw.size = style->meshScale;
    draw.screenAligned = (style->flags & StyleFlags::Billboard) ? 1 : 0;
    draw.depthTest = (style->flags & StyleFlags::DepthTestRasters) ? 1 : 0;
    draw.depthWrite = (style->flags & StyleFlags::DepthWriteRasters) ? 1 : 0;
    draw.castsShadow = (style->flags & StyleFlags::EnableShadow) ? 1 : 0;
    draw.minZoomScale = draw.maxZoomScale = 1.0f;

    bool done = true;
    LabelWork work(*this, styleId, style, draw);
    work.findFonts(engines);
    for (LabelRecord& label : set.labels)
        if (!work.prepare(label, engines, budget))
            done = false;
    // Curve and atlas meshes become drawable once the manager activated them.
    for (LabelRecord& label : set.labels)
        for (Slug::TextMeshData* data :
             {static_cast<Slug::TextMeshData*>(label.slugText ? label.slugText->meshData.get() : nullptr),
              static_cast<Slug::TextMeshData*>(label.atlasText ? label.atlasText->meshData.get() : nullptr)})
            if (data && !data->isReady() && data->getState() != Resource::Handler::Failed)
                done = false;
    return done;
}

void FeatureLayer::addLabelMeshes(int engine, const std::vector<FeatureRenderSet*>& sets, int pass,
                                  Render::RenderList& list)
{
    Render::IContext* context = engine == 0 ? Render::IContext::current() : nullptr;
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    for (FeatureRenderSet* found : sets) {
        if (!found->style)
            continue;
        FeatureRenderSet& set = *found;
        const bool billboard = (set.style->flags & StyleFlags::Billboard) != 0;
        if (engine == 0) {
            // The bitmap labels of the set in one mesh, brought up to the
            // labels' places and states (nothing to do when they are unchanged).
            FeatureLabelBatch& batch = set.labelBatch;
            if (!device)
                continue;
            Render::BillboardParameters parameters;
            parameters.size = set.style->meshScale;
            parameters.minZoomScale = parameters.maxZoomScale = 1.0f;
            parameters.castsShadow = set.labelDraw.castsShadow;
            if (!batch.update(set.labels, billboard, parameters, *device, mFrameHorizon))
                continue;
            setPassMask(batch, pass);
            list.add(&batch, mId, 1.0f, static_cast<int32_t>(batch.renderReasonMask));
            continue;
        }
        for (LabelRecord& label : set.labels) {
            Render::RenderableMesh* mesh = nullptr;
            Render::Selectable* selectable = nullptr;
            if (engine == 1 && label.slugText && label.slugText->meshData && label.slugText->meshData->isReady()) {
                mesh = label.slugText->meshData.get();
                selectable = label.slugText->meshData.get();
            } else if (engine == 2 && label.atlasText && label.atlasText->meshData &&
                       label.atlasText->meshData->isReady()) {
                mesh = label.atlasText->meshData.get();
                selectable = label.atlasText->meshData.get();
            }
            if (!mesh || Foundation::Geodesy::beyondHorizon(mFrameHorizon, label.position))
                continue;
            mesh->setModelMatrix(billboard ? featureBillboardFrame(label.position, label.rotation)
                                           : featureAnchorFrame(label.position, label.forward, label.up, label.rotation));
            selectable->selectableId = label.pickId;
            selectable->selectableFlags = label.selection;
            for (Render::MeshBatch& batch : mesh->batches)
                batch.material.style = &set.labelDraw;
            setPassMask(*mesh, pass);
            list.add(mesh, mId, 1.0f, static_cast<int32_t>(mesh->renderReasonMask));
        }
    }
}

std::shared_ptr<Foundation::Font> FeatureLayer::labelFont(const std::string& url)
{
    auto it = mLabelFonts.find(url);
    if (it != mLabelFonts.end())
        return it->second;
    Foundation::FontPtr font;
    if (const std::shared_ptr<Foundation::FontManager>& manager = Foundation::FontManager::instance()) {
        font = manager->getFont(url, compositeId());
    } else {
        auto fresh = std::make_shared<Foundation::Font>();
        fresh->priority = 1000000.0f;
        Resource::Request request;
        request.url = url;
        font = Foundation::requestFont(fresh, compositeId(), request);
    }
    mLabelFonts[url] = font;
    return font;
}

void FeatureLayer::requestStyleFonts()
{
    std::vector<std::string> urls;
    {
        std::lock_guard<std::mutex> hold(mStyleLock);
        for (const auto& entry : mStyles)
            if (!entry.second->fontUrl.empty())
                urls.push_back(entry.second->fontUrl);
    }
    for (const std::string& url : urls)
        labelFont(url);
}

} // namespace Features
