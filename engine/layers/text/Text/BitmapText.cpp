#include "Text/BitmapText.h"

#include <algorithm>

#include "Image/Bitmap.h"
#include "LayerBase/BillboardMesh.h"
#include "Render/ContextTypes.h"
#include "RenderCore/IDevice.h"
#include "Resource/Manager.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "Text/Font.h"
#include "Text/GlyphCache.h"
#include "context/IContext.h"

namespace MapObject {

namespace {

constexpr const char* kBitmapTextSource = "SlugConverter";
constexpr const char* kBitmapTextCommand = "update";

void cancelBitmapTextJob(const std::shared_ptr<TextMeshData>& mesh)
{
    if (!mesh)
        return;
    if (auto& manager = Resource::Manager::instance())
        manager->cancel(mesh);
    mesh->text = nullptr;
}

// A colour key, or its four single-channel keys when the key is absent.
void readBitmapTextColour(Json::Value& reply, const Json::Value& params, const char* key, const char* prefix,
                          float colour[4])
{
    if (params.isObject() && params.isMember(key)) {
        json_Color(reply, params, kBitmapTextSource, kBitmapTextCommand, key, colour);
        return;
    }
    static const char* const kChannels[4] = {"r", "g", "b", "a"};
    for (int i = 0; i < 4; ++i) {
        const std::string channel = std::string(prefix) + kChannels[i];
        json_Float_Opt(reply, params, kBitmapTextSource, kBitmapTextCommand, channel.c_str(), colour[i]);
    }
}

bool isPowerOfTwoSide(int32_t v)
{
    return v > 0 && (v & (v - 1)) == 0;
}

} // namespace

// ------------------------------------------------------------------ text ---

Text::Text(bool allowNonPowerOfTwo_) : allowNonPowerOfTwo(allowNonPowerOfTwo_) {}

Text::~Text()
{
    cancelBitmapTextJob(mesh);
    mesh.reset();
}

void Text::update(const Json::Value& params, Json::Value& reply)
{
    json_String_Opt(reply, params, kBitmapTextSource, kBitmapTextCommand, "text", text);
    using namespace Render::MeshUtils;
    std::string keywords;
    billboardAlignmentToString(alignment, keywords);
    json_String_Opt(reply, params, kBitmapTextSource, kBitmapTextCommand, "text-alignment", keywords);
    int32_t flags = parseBillboardAlignment(keywords);
    if (!(flags & (AlignVCenter | AlignTop | AlignBottom)))
        flags |= AlignTop;
    if (!(flags & (AlignHCenter | AlignLeft | AlignRight)))
        flags |= AlignHCenter;
    alignment = flags;
    int32_t size = textSize;
    json_Int_Opt(reply, params, kBitmapTextSource, kBitmapTextCommand, "text-size", size);
    if (size > 0) {
        textSize = size;
    } else {
        const std::string message = "'text-size' must be above 0 in the " + std::string(kBitmapTextSource) +
                                    " command " + kBitmapTextCommand + "; it stays " + std::to_string(textSize) + ".";
        reply["errors"].append(message);
        Tarv::printMessage(Tarv::LogWarning, kBitmapTextSource, "%s", message.c_str());
    }
    readBitmapTextColour(reply, params, "text-color", "text-", textColor);
    readBitmapTextColour(reply, params, "text-shadow-color", "text-shadow-", shadowColor);
    readBitmapTextColour(reply, params, "text-bg-color", "text-bg-", backgroundColor);
    json_Float_Opt(reply, params, kBitmapTextSource, kBitmapTextCommand, "text-shadow-oversize-x", shadowOversize[0]);
    json_Float_Opt(reply, params, kBitmapTextSource, kBitmapTextCommand, "text-shadow-oversize-y", shadowOversize[1]);
    json_Float_Opt(reply, params, kBitmapTextSource, kBitmapTextCommand, "text-shadow-offset-x", shadowOffset[0]);
    json_Float_Opt(reply, params, kBitmapTextSource, kBitmapTextCommand, "text-shadow-offset-y", shadowOffset[1]);
    stateFlags |= NeedsRebuild;
}

std::shared_ptr<TextMeshData> Text::buildMesh(int32_t ownerId, const Foundation::Font& font)
{
    cancelBitmapTextJob(mesh);
    mesh.reset();
    textWidth = textHeight = 0;
    const float pixelSize = static_cast<float>(textSize) * bitmapScale;
    if (!text.empty() && pixelSize > 256.0f)
        Tarv::printMessage(Tarv::LogWarning, "MapObject::Text",
                           "The resulting text texture resolution will be very large: 'text-point-size'(%d) * "
                           "'bitmap-scale'(%f) = %f . This will roughly be the height of one line of text. Please "
                           "reduce this to avoid running out of memory.",
                           textSize, static_cast<double>(bitmapScale), static_cast<double>(pixelSize));
    if (!text.empty() && !(pixelSize > 0.0f && pixelSize <= kMaxPixelSize)) {
        Tarv::printMessage(Tarv::LogError, "MapObject::Text",
                           "The text \"%s\" is not drawn: its pixel size %f is not within 0 and %f.", text.c_str(),
                           static_cast<double>(pixelSize), static_cast<double>(kMaxPixelSize));
    } else if (!text.empty()) {
        const Foundation::TextMargins margins = {glyphParameters[0], glyphParameters[1], glyphParameters[2],
                                                 glyphParameters[3]};
        Tarv::Bitmap bitmap;
        Foundation::generateTextBitmap(font, text, pixelSize, glyphFactor, margins, bitmap);
        // The rasteriser answers a blank 1 x 1 bitmap for nothing drawn.
        const bool blank = bitmap.width <= 1 && bitmap.height <= 1;
        if (bitmap.width > 0 && bitmap.height > 0 && !blank) {
            textWidth = bitmap.width;
            textHeight = bitmap.height;
            if (!allowNonPowerOfTwo && !(isPowerOfTwoSide(bitmap.width) && isPowerOfTwoSide(bitmap.height)))
                bitmap.resizeToPowerOfTwo();
            mesh = std::make_shared<TextMeshData>(ownerId, bitmap, this);
            mesh->priority = 100000.0f;
            stateFlags |= NotActivated;
            Render::IContext* context = Render::IContext::current();
            if (context && context->getDevice()) {
                // The engine's API thread draws too: ready at once.
                mesh->setState(Resource::Handler::Activating);
                mesh->setState(mesh->activate() ? Resource::Handler::Active : Resource::Handler::Failed);
            } else if (auto& manager = Resource::Manager::instance()) {
                manager->activate(mesh);
            }
        }
    }
    stateFlags &= static_cast<uint8_t>(~NeedsRebuild);
    return mesh;
}

bool Text::isMeshReady() const
{
    return mesh && mesh->isReady();
}

// ------------------------------------------------------------- mesh data ---

TextMeshData::TextMeshData(int32_t owner, const Tarv::Bitmap& bitmap, Text* text_)
    : Resource::Handler(100), bitmapWidth(bitmap.width), bitmapHeight(bitmap.height), text(text_)
{
    ownerId.store(owner);
    renderableType = 0;
    const size_t n = static_cast<size_t>(bitmap.width) * static_cast<size_t>(bitmap.height);
    pixels.assign(bitmap.pixels.begin(), bitmap.pixels.begin() + static_cast<std::ptrdiff_t>(
                                                                      std::min(n, bitmap.pixels.size())));
    pixels.resize(n, 0);
}

TextMeshData::~TextMeshData()
{
    if (!batches.empty() && Render::IContext::current())
        releaseBuffers(true);
}

bool TextMeshData::deactivate()
{
    stateFlags &= ~kReady;
    if (Render::IContext::current())
        releaseBuffers(true);
    batches.clear();
    return true;
}

bool TextMeshData::activate()
{
    using namespace Render::MeshUtils;
    if (bitmapWidth <= 0 || bitmapHeight <= 0 || !text)
        return false;
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device)
        return false;
    if (!batches.empty())
        releaseBuffers(true);
    batches.clear();
    const Text& t = *text;
    parameters = t.drawParameters;

    // The label sits beside, above or below the box it names.
    const double* box = t.anchorBox;
    double ax = 0, ay = 0;
    if (t.alignment & AlignHCenter)
        ax = (box[0] + box[3]) * 0.5;
    else if (t.alignment & AlignRight)
        ax = box[0];
    else if (t.alignment & AlignLeft)
        ax = box[3];
    if (t.alignment & AlignVCenter)
        ay = (box[1] + box[4]) * 0.5;
    else if (t.alignment & AlignBottom)
        ay = box[4];
    else if (t.alignment & AlignTop)
        ay = box[1];

    BillboardQuadInput in;
    in.contentWidth = t.textWidth;
    in.contentHeight = t.textHeight;
    in.textureWidth = bitmapWidth;
    in.textureHeight = bitmapHeight;
    in.scaleX = in.scaleY = t.bitmapScale > 0 ? 1.0 / t.bitmapScale : 1.0;
    in.anchorX = ax;
    in.anchorY = ay;
    in.verticalOffset = t.verticalOffset;
    in.alignment = t.alignment;
    const BillboardQuad quad = layoutBillboardQuad(in);
    BillboardVertex vertices[8];
    std::copy(quad.vertices, quad.vertices + 4, vertices);
    const double oversize[2] = {t.shadowOversize[0] / bitmapWidth, t.shadowOversize[1] / bitmapHeight};
    const double offset[2] = {t.shadowOffset[0] / bitmapWidth, t.shadowOffset[1] / bitmapHeight};
    billboardShadowQuad(quad, oversize, offset, vertices + 4);

    // Coverage into the alpha of a white texture: the shader's alpha-texture
    // mode spreads it over the colour.
    std::vector<uint8_t> rgba(pixels.size() * 4, 255);
    for (size_t i = 0; i < pixels.size(); ++i)
        rgba[i * 4 + 3] = pixels[i];
    using namespace Tarv::RenderCore;
    const uint32_t texture = device->createTexture(TextureTarget::Texture2D, bitmapWidth, bitmapHeight,
                                                   TextureFormat::RGBA8, 4, 0);
    if (!texture)
        return false;
    device->uploadTexture(texture, 0, rgba.data());
    Render::MeshBatch textBatch;
    if (!uploadBillboardQuads(textBatch, vertices, 2, *device)) {
        device->destroyTexture(texture);
        return false;
    }
    textBatch.diffuseTexture = texture;
    Render::MeshMaterial& m = textBatch.material;
    m.shaderType = Render::ShaderTypeName::billboard;
    m.style = &parameters;
    m.cullMode = 2;
    m.blendMode = 2;
    m.depthWrite = false;
    m.stateSwitch = false;
    m.flags |= Render::MeshMaterial::AlphaTexture;
    billboardQuadBounds(quad, nullptr, nullptr, bounds);

    if (t.backgroundColor[3] > 0) {
        Render::MeshBatch background = textBatch;
        background.diffuseTexture = 0;
        background.material.flags &= ~Render::MeshMaterial::AlphaTexture;
        std::copy(t.backgroundColor, t.backgroundColor + 4, background.material.color);
        batches.push_back(background);
    }
    Render::MeshBatch shadow = secondBillboardBatch(textBatch);
    std::copy(t.shadowColor, t.shadowColor + 4, shadow.material.color);
    batches.push_back(shadow);
    std::copy(t.textColor, t.textColor + 4, textBatch.material.color);
    batches.push_back(textBatch);

    stateFlags |= kReady;
    text->stateFlags &= static_cast<uint8_t>(~Text::NotActivated);
    return true;
}

} // namespace MapObject
