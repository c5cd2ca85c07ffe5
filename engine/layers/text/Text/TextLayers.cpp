// Registers the layer types of icons and text and the text services' engine
// hooks at load: libORQ.so takes this library whole, so the registrar below
// runs. The glyph cache, the font cache and the font manager start and stop
// with the engine; preloaded fonts follow the composites, and a frame waits
// for the fonts its composite asked for.

#include <memory>
#include <vector>

#include "Compositing/Composite.h"
#include "Compositing/CompositeManager.h"
#include "Compositing/LayerManager.h"
#include "Icons/IconLayer.h"
#include "Icons/LevelOfDetailLayer.h"
#include "Tarv/EngineHooks.h"
#include "Tarv/InitializeConfig.h"
#include "Tarv/RenderContextLink.h"
#include "Text/Font.h"
#include "Text/GlyphCache.h"
#include "Text/TextLayer.h"
#include "context/IContext.h"

namespace {

struct GlyphCacheSize {
    uint64_t bytes = 16384;
    uint64_t glyphs = 64;
};

GlyphCacheSize& glyphCacheSize()
{
    static GlyphCacheSize size;
    return size;
}

void startTextServices(const Tarv::kTerra::InitializeConfig& config)
{
    glyphCacheSize() = {config.glyphCacheBufferSize, config.glyphCacheMaxGlyphs};
    Foundation::FontCache::create();
    if (!config.preloadFonts.empty())
        Foundation::FontCache::instance()->setFontList(config.preloadFonts);
    Foundation::FontManager::create(config.text.useFontCache);
}

void contextCreated(int, Tarv::RenderContextLink& link)
{
    // Only the first legacy context sizes the process-wide cache.
    Render::IContext* context = link.renderContext();
    if (context && context->textOptions.legacy)
        Foundation::GlyphCache::global().initialize(glyphCacheSize().bytes, glyphCacheSize().glyphs);
}

void stopTextServices()
{
    Foundation::GlyphCache::global().reset();
    if (auto& cache = Foundation::FontCache::instance())
        cache->releaseAll();
    Foundation::FontManager::create(false);
}

bool compositeUpdate(const Tarv::EngineHooks::CompositeFrame& frame)
{
    auto& cache = Foundation::FontCache::instance();
    if (cache && cache->needsComposite(frame.compositeId))
        cache->addComposite(frame.compositeId);
    return false;
}

// Long enough for a local font on a loaded machine; a font that takes
// longer (a slow network) is drawn by the frame after its arrival.
constexpr int64_t kFontWaitMs = 2000;

// The composites of a context are drawn at one state of the scene: the
// fonts of all of them arrive before the first is drawn, so none of them
// changes the scene under the frames of the others.
void frameFontsArrive(int contextId, int)
{
    const std::shared_ptr<Foundation::FontManager>& fonts = Foundation::FontManager::instance();
    const auto composites = Compositing::CompositeManager::instance();
    if (fonts && composites)
        fonts->awaitFonts(composites->compositesOfContext(contextId), kFontWaitMs);
}

void compositeReleased(Compositing::Composite& composite)
{
    auto& cache = Foundation::FontCache::instance();
    if (cache && cache->isEnabled())
        cache->removeComposite(composite.getId());
}

bool registerTextLayers()
{
    Compositing::LayerManager::addBuiltInLayerType("Icons", MapObject::IconLayer::create);
    Compositing::LayerManager::addLayerType("LevelOfDetail", MapObject::LevelOfDetailLayer::create);
    Compositing::LayerManager::addLayerType("Texts", Text::TextLayer::create);
    Tarv::EngineHooks::addStartHook(startTextServices);
    Tarv::EngineHooks::addContextCreatedHook(contextCreated);
    Tarv::EngineHooks::addShutdownHook(stopTextServices);
    Tarv::EngineHooks::addCompositeUpdateHook(compositeUpdate);
    Tarv::EngineHooks::addCompositeReleasedHook(compositeReleased);
    Tarv::EngineHooks::addFramePrepareHook(frameFontsArrive);
    return true;
}

const bool gRegistered = registerTextLayers();

} // namespace
