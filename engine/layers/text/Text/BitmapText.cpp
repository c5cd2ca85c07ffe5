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

bool Text::rasterise(const Foundation::Font& font, Tarv::Bitmap& bitmap)
{
    textWidth = textHeight = 0;
    const float pixelSize = static_cast<float>(textSize) * bitmapScale;
    if (!text.empty() && pixelSize > 256.0f)
        Tarv::printMessage(Tarv::LogWarning, "MapObject::Text",
                           "The resulting text texture resolution will be very large: 'text-point-size'(%d) * "
                           "'bitmap-scale'(%f) = %f . This will roughly be the height of one line of text. Please "
                           "reduce this to avoid running out of memory.",
                           textSize, static_cast<double>(bitmapScale), static_cast<double>(pixelSize));
    if (text.empty())
        return false;
    if (!(pixelSize > 0.0f && pixelSize <= kMaxPixelSize)) {
        Tarv::printMessage(Tarv::LogError, "MapObject::Text",
                           "The text \"%s\" is not drawn: its pixel size %f is not within 0 and %f.", text.c_str(),
                           static_cast<double>(pixelSize), static_cast<double>(kMaxPixelSize));
        return false;
    }
    const Foundation::TextMargins margins = {glyphParameters[0], glyphParameters[1], glyphParameters[2],
                                             glyphParameters[3]};
    Tarv::Bitmap drawn;
    Foundation::generateTextBitmap(font, text, pixelSize, glyphFactor, margins, drawn);
    // The rasteriser answers a blank 1 x 1 bitmap for nothing drawn.
    const bool blank = drawn.width <= 1 && drawn.height <= 1;
    if (drawn.width <= 0 || drawn.height <= 0 || blank)
        return false;
    textWidth = drawn.width;
    textHeight = drawn.height;
    bitmap = std::move(drawn);
    return true;
}

void Text::layoutQuads(int32_t bitmapWidth, int32_t bitmapHeight, Render::MeshUtils::BillboardVertex out[8],
                       double bounds[6]) const
{
    using namespace Render::MeshUtils;
    // The label sits beside, above or below the box it names.
    const double* box = anchorBox;
    double ax = 0, ay = 0;
    if (alignment & AlignHCenter)
        ax = (box[0] + box[3]) * 0.5;
    else if (alignment & AlignRight)
        ax = box[0];
    else if (alignment & AlignLeft)
        ax = box[3];
    if (alignment & AlignVCenter)
        ay = (box[1] + box[4]) * 0.5;
    else if (alignment & AlignBottom)
        ay = box[4];
    else if (alignment & AlignTop)
        ay = box[1];

    BillboardQuadInput in;
    in.contentWidth = textWidth;
    in.contentHeight = textHeight;
    in.textureWidth = bitmapWidth;
    in.textureHeight = bitmapHeight;
    in.scaleX = in.scaleY = bitmapScale > 0 ? 1.0 / bitmapScale : 1.0;
    in.anchorX = ax;
    in.anchorY = ay;
    in.verticalOffset = verticalOffset;
    in.alignment = alignment;
    const BillboardQuad quad = layoutBillboardQuad(in);
    std::copy(quad.vertices, quad.vertices + 4, out);
    const double oversize[2] = {shadowOversize[0] / bitmapWidth, shadowOversize[1] / bitmapHeight};
    const double offset[2] = {shadowOffset[0] / bitmapWidth, shadowOffset[1] / bitmapHeight};
    billboardShadowQuad(quad, oversize, offset, out + 4);
    billboardQuadBounds(quad, nullptr, nullptr, bounds);
}

std::shared_ptr<TextMeshData> Text::buildMesh(int32_t ownerId, const Foundation::Font& font)
{
    cancelBitmapTextJob(mesh);
    mesh.reset();
    Tarv::Bitmap bitmap;
    if (rasterise(font, bitmap)) {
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

    BillboardVertex vertices[8];
    t.layoutQuads(bitmapWidth, bitmapHeight, vertices, bounds);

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
    setLabelMaterial(textBatch.material, &parameters);
    textBatch.material.flags |= Render::MeshMaterial::AlphaTexture;
    appendLabelBatches(textBatch, t.backgroundColor, t.shadowColor, t.textColor, batches.edit());

    stateFlags |= kReady;
    text->stateFlags &= static_cast<uint8_t>(~Text::NotActivated);
    return true;
}

} // namespace MapObject
