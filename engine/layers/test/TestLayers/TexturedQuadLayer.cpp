#include "TestLayers/TexturedQuadLayer.h"

#include <algorithm>

#include "Compositing/Composite.h"
#include "RenderCore/IDevice.h"
#include "Resource/Texture.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "context/IContext.h"

namespace TestLayers {

namespace {

constexpr const char* kTexturedQuadOwner = "TexturedQuadLayer";

// The default shader's textured vertex: texture coordinates, then position.
struct TexturedVertex {
    float u, v;
    float x, y, z;
};
static_assert(sizeof(TexturedVertex) == 20, "the textured vertex stream has a stride of 20 bytes");

} // namespace

TexturedQuadLayer::TexturedQuadLayer(int32_t id) : Tarv::IBaseLayer(id)
{
    mesh_.renderableType = 0;
}

TexturedQuadLayer::~TexturedQuadLayer() = default;

bool TexturedQuadLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (name == "configure") {
        Json::Value result;
        const bool ok = configure(params, result);
        if (!result.isNull())
            replies.append(result);
        return ok;
    }
    return Tarv::IBaseLayer::executeCommand(name, params, replies);
}

bool TexturedQuadLayer::configure(const Json::Value& params, Json::Value& result)
{
    std::string url;
    if (!json_String(result, params, kTexturedQuadOwner, "configure", "url", url))
        return false;
    if (params.isMember("rect")) {
        const Json::Value& rect = params["rect"];
        if (!rect.isArray() || rect.size() != 4) {
            Tarv::printMessage(Tarv::LogError, kTexturedQuadOwner, "configure: \"rect\" must be an array of four numbers");
            return false;
        }
        for (Json::ArrayIndex i = 0; i < 4; ++i)
            if (!rect[i].isNumeric()) {
                Tarv::printMessage(Tarv::LogError, kTexturedQuadOwner, "configure: \"rect\" must be an array of four numbers");
                return false;
            }
        for (Json::ArrayIndex i = 0; i < 4; ++i)
            rect_[i] = rect[i].asFloat();
    }
    // A new image: the old one and the quad made for it go.
    release();
    url_ = url;
    const int32_t owner = mComposite ? mComposite->getId() : -1;
    texture_ = std::make_unique<Render::TextureResource>(owner, url_, 0);
    requestUpdate();
    return true;
}

uint32_t TexturedQuadLayer::textureId() const
{
    return texture_ && texture_->data ? texture_->data->textureId : 0;
}

bool TexturedQuadLayer::buildQuad()
{
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device)
        return false;
    const float x0 = rect_[0], y0 = rect_[1], x1 = rect_[2], y1 = rect_[3];
    // Two triangles; the image's first row (v = 0) at the top edge y1.
    const TexturedVertex vertices[6] = {
        {0, 1, x0, y0, 0}, {1, 1, x1, y0, 0}, {1, 0, x1, y1, 0},
        {0, 1, x0, y0, 0}, {1, 0, x1, y1, 0}, {0, 0, x0, y1, 0},
    };
    Render::MeshBatch batch;
    batch.vertexBuffers[0] = device->createVertexBuffer(sizeof vertices, vertices, false);
    if (batch.vertexBuffers[0] == 0)
        return false;
    batch.streamStrides[0] = sizeof(TexturedVertex);
    batch.count = 6;
    batch.material.cullMode = 2;
    batch.boundsMin[0] = std::min(x0, x1);
    batch.boundsMin[1] = std::min(y0, y1);
    batch.boundsMax[0] = std::max(x0, x1);
    batch.boundsMax[1] = std::max(y0, y1);
    mesh_.batches.assign(1, batch);
    mesh_.stateFlags |= Tarv::IRender::Renderable::kReady;
    return true;
}

void TexturedQuadLayer::render(const Tarv::LayerRenderArgs& args)
{
    const uint32_t texture = textureId();
    if (texture == 0 || !isVisible())
        return;
    if (!built_)
        built_ = buildQuad();
    if (!built_)
        return;
    mesh_.batches[0].diffuseTexture = texture;
    args.renderList.add(&mesh_, mId, 0.0f, 0);
}

void TexturedQuadLayer::release()
{
    // The texture belongs to its handle; only the quad's buffer goes here.
    if (built_)
        mesh_.releaseBuffers(false);
    mesh_.stateFlags &= ~Tarv::IRender::Renderable::kReady;
    built_ = false;
    texture_.reset();
}

} // namespace TestLayers
