#include "Text/TextManager.h"

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "Render/ContextTypes.h"
#include "Resource/Manager.h"
#include "Slug/Slug.h"
#include "Slug/TextMesh.h"
#include "Tarv/EngineLog.h"

namespace Tarv {
namespace Utils {

namespace {

using Vec = std::array<double, 3>;

Vec cross(const Vec& a, const Vec& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Vec normalised(const Vec& v)
{
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return len > 0 ? Vec{v[0] / len, v[1] / len, v[2] / len} : v;
}

template <class Mesh>
void copyLayout(Mesh& mesh, const TextParameters& p)
{
    mesh.fontSize = p.fontSize;
    mesh.layoutScale = p.layoutScale;
    mesh.offsetX = p.offsetX;
    mesh.offsetY = p.offsetY;
    mesh.text = p.text;
    mesh.alignment = p.alignment;
    mesh.vertical = p.vertical;
    mesh.lineSpacing = p.lineSpacing;
}

void cancelJob(const std::shared_ptr<Slug::Slug>& font)
{
    auto& manager = Resource::Manager::instance();
    if (font && manager)
        manager->cancel(font);
}

} // namespace

bool TextParameters::sameLayout(const TextParameters& o) const
{
    return fontId == o.fontId && text == o.text && fontSize == o.fontSize && offsetX == o.offsetX &&
           offsetY == o.offsetY && layoutScale == o.layoutScale && alignment == o.alignment &&
           vertical == o.vertical && lineSpacing == o.lineSpacing;
}

TextItem::TextItem() = default;
TextItem::~TextItem() = default;

void TextItem::takeFrom(TextItem& other)
{
    params = other.params;
    font = other.font;
    drawInfo = other.drawInfo;
    atlasMesh = std::move(other.atlasMesh);
    slugMesh = std::move(other.slugMesh);
    atlasPush = other.atlasPush;
    atlasPop = other.atlasPop;
    atlasStyle = other.atlasStyle;
    slugPush = other.slugPush;
    slugPop = other.slugPop;
    slugStyle = other.slugStyle;
}

TextManager::TextManager(int32_t ownerId, int32_t renderValue, bool useAtlasText)
    : ownerId_(ownerId), renderValue_(renderValue), useAtlasText_(useAtlasText)
{
}

TextManager::~TextManager() = default;

bool TextManager::isActive(const std::shared_ptr<Slug::Slug>& font)
{
    return font && font->getState() == Resource::Handler::Active;
}

void TextManager::refuseNoIdLeft(const char* kind, const std::string& what, std::string* refusal)
{
    const std::string text = std::string("No ") + kind + " id is left above the largest one used (" +
                             std::to_string(std::numeric_limits<int32_t>::max()) + ") for " + what +
                             ". Ignoring command.";
    if (refusal)
        *refusal = text;
    else
        Tarv::printMessage(Tarv::LogError, "TextManager", "%s", text.c_str());
}

std::shared_ptr<Slug::Slug> TextManager::fontOf(int32_t fontId) const
{
    auto it = fonts_.find(fontId);
    return it == fonts_.end() ? nullptr : it->second.font;
}

const TextItem* TextManager::liveItem(int32_t textId) const
{
    auto it = items_.find(textId);
    return it == items_.end() ? nullptr : it->second.get();
}

int32_t TextManager::getFontId(const std::string& address, std::string* refusal)
{
    for (const auto& [id, entry] : fonts_)
        if (entry.address == address)
            return id;
    if (lastFontId_ == std::numeric_limits<int32_t>::max()) {
        refuseNoIdLeft("font", "the font " + address, refusal);
        return -1;
    }
    const int32_t id = ++lastFontId_;
    auto font = std::make_shared<Slug::Slug>();
    font->priority = 1000000.0f;
    FontEntry entry{address, font};
    if (auto& manager = Resource::Manager::instance()) {
        Resource::Request request;
        request.url = address;
        if (auto loaded = std::dynamic_pointer_cast<Slug::Slug>(manager->loadWithHandler(font, ownerId_, request)))
            entry.font = loaded;
    }
    fonts_[id] = std::move(entry);
    return id;
}

bool TextManager::fill(TextItem& item, const TextParameters& params)
{
    if (params.fontId == -1 || params.text.empty() || !fonts_.count(params.fontId))
        return false;
    item.font = fonts_[params.fontId].font;
    item.params = params;
    item.drawInfo.size = params.scale;
    item.drawInfo.screenAligned = params.billboard ? 1 : 0;
    item.drawInfo.castsShadow = params.castShadow ? 1 : 0;
    item.drawInfo.depthTest = params.depthTest ? 1 : 0;
    item.drawInfo.depthWrite = params.depthWrite ? 1 : 0;
    if (params.useScaleRange) {
        item.drawInfo.minZoomScale = params.minScale;
        item.drawInfo.maxZoomScale = params.maxScale;
    } else {
        item.drawInfo.minZoomScale = item.drawInfo.maxZoomScale = 1.0f;
    }
    return true;
}

bool TextManager::addText(const TextParameters& params, int32_t& textId, std::string* refusal)
{
    if (lastTextId_ == std::numeric_limits<int32_t>::max()) {
        textId = -1;
        refuseNoIdLeft("text", "a new text", refusal);
        return false;
    }
    textId = ++lastTextId_;
    auto& item = items_[textId];
    item = std::make_unique<TextItem>();
    return fill(*item, params);
}

bool TextManager::getText(int32_t textId, TextParameters& out) const
{
    auto it = items_.find(textId);
    if (it == items_.end())
        return false;
    out = it->second->params;
    return true;
}

void TextManager::getTexts(std::vector<TextParameters>& out) const
{
    out.clear();
    for (const auto& [id, item] : items_)
        out.push_back(item->params);
}

bool TextManager::updateText(int32_t textId, const TextParameters& params)
{
    auto it = items_.find(textId);
    if (it == items_.end())
        return false;
    if (params.sameLayout(it->second->params)) {
        it->second->params = params;
        return true;
    }
    auto& item = pending_[textId];
    item = std::make_unique<TextItem>();
    return fill(*item, params);
}

bool TextManager::removeText(int32_t textId)
{
    pending_.erase(textId);
    return items_.erase(textId) != 0;
}

void TextManager::clear()
{
    pending_.clear();
    items_.clear();
    for (auto& [id, entry] : fonts_)
        cancelJob(entry.font);
    fonts_.clear();
}

bool TextManager::applyFallback(TextItem& item)
{
    // A font without font data (bitmap text) cannot be checked.
    if (fallbackFontId_ == -1 || !item.font || !item.font->hasFontData())
        return true;
    if (!item.font->hasMissingGlyph(item.params.text))
        return true;
    auto it = fonts_.find(fallbackFontId_);
    if (it == fonts_.end())
        return true;
    if (item.font != it->second.font) {
        item.font = it->second.font;
        item.params.fontId = fallbackFontId_;
    }
    return isActive(item.font);
}

void TextManager::update()
{
    for (auto it = pending_.begin(); it != pending_.end();) {
        TextItem& item = *it->second;
        if (!isActive(item.font) || !applyFallback(item)) {
            ++it;
            continue;
        }
        auto& live = items_[it->first];
        if (!live)
            live = std::make_unique<TextItem>();
        live->takeFrom(item);
        live->atlasMesh.reset();
        live->slugMesh.reset();
        it = pending_.erase(it);
    }
    for (auto& [id, item] : items_) {
        if (!isActive(item->font) || !applyFallback(*item))
            continue;
        build(*item);
    }
}

void TextManager::build(TextItem& item)
{
    const TextParameters& p = item.params;
    if (!item.font->hasFontData())
        return;  // bitmap-text fonts keep only metrics
    Render::RenderableMesh* mesh = nullptr;
    Render::TextPushState* push;
    Render::TextStyleState* style;
    Render::TextPopState* pop;
    Slug::TextMeshData* data = nullptr;
    if (useAtlasText_) {
        if (!item.atlasMesh) {
            item.atlasMesh = std::make_shared<Slug::AtlasTextMesh>();
            copyLayout(*item.atlasMesh, p);
            if (!item.atlasMesh->build(ownerId_, item.font)) {
                item.atlasMesh.reset();
                return;
            }
        }
        data = item.atlasMesh->meshData.get();
        push = &item.atlasPush;
        style = &item.atlasStyle;
        pop = &item.atlasPop;
    } else {
        if (!item.slugMesh) {
            item.slugMesh = std::make_shared<Slug::SlugMesh>();
            copyLayout(*item.slugMesh, p);
            if (!item.slugMesh->build(ownerId_, item.font)) {
                item.slugMesh.reset();
                return;
            }
        }
        data = item.slugMesh->meshData.get();
        push = &item.slugPush;
        style = &item.slugStyle;
        pop = &item.slugPop;
    }
    if (!data)
        return;
    mesh = data;
    // Passes: the scene's, or the overlay only.
    uint32_t mask = mesh->renderReasonMask;
    if (p.renderInScene)
        mask = 0xFFFFF8EFu;
    else
        mask = (mask & ~(Render::RenderReason::NORMAL | Render::RenderReason::DEPTHPASS | 0x800u)) |
               Render::RenderReason::OVERLAY;
    if (p.renderReasonMask != 0)
        mask = static_cast<uint32_t>(p.renderReasonMask);
    mesh->renderReasonMask = mask;

    // Placement: the text plane's basis, turned clockwise by the rotation.
    const double r = p.rotation;
    Render::Mat44<double> m;
    Render::Mat44<double> rotation;
    rotation.m[0] = std::cos(r), rotation.m[1] = -std::sin(r);
    rotation.m[4] = std::sin(r), rotation.m[5] = std::cos(r);
    if (p.billboard) {
        m = rotation;
    } else {
        const Vec up{p.up[0], p.up[1], p.up[2]}, normal{p.normal[0], p.normal[1], p.normal[2]};
        const Vec product = cross(normalised(up), normal);
        const Vec x = normalised(product);
        const Vec y = cross(normal, x);
        Render::Mat44<double> basis;
        for (int i = 0; i < 3; ++i) {
            basis.m[i] = x[size_t(i)];
            basis.m[4 + i] = y[size_t(i)];
            basis.m[8 + i] = normal[size_t(i)];
        }
        Render::Mat44<double>::multiplyInto(basis, rotation, m);
    }
    m.m[12] = p.position[0];
    m.m[13] = p.position[1];
    m.m[14] = p.position[2];
    mesh->setModelMatrix(m);
    for (auto& batch : mesh->batches) {
        std::copy(p.color, p.color + 4, batch.material.color);
        batch.material.style = &item.drawInfo;
    }
    data->pickId = p.pickId;
    data->selectionState = (p.selected ? 1 : 0) | (p.highlighted ? 2 : 0) | (p.hidden ? 4 : 0);
    data->selectableId = static_cast<uint32_t>(p.pickId);
    data->selectableFlags = static_cast<uint32_t>(data->selectionState);
    std::copy(p.selectColor, p.selectColor + 4, push->selectColor);
    std::copy(p.highlightColor, p.highlightColor + 4, push->highlightColor);
    push->selectBlendFactor = p.selectBlendFactor;
    push->highlightBlendFactor = p.highlightBlendFactor;
    style->depthTest = p.depthTest;
    style->depthWrite = p.depthWrite;
    std::copy(p.shadowColor, p.shadowColor + 4, style->shadowColor);
    style->shadowOffset[0] = p.shadowOffset[0] * 0.02f, style->shadowOffset[1] = p.shadowOffset[1] * 0.02f;
    style->shadowOversize[0] = p.shadowOversize[0] * 0.02f, style->shadowOversize[1] = p.shadowOversize[1] * 0.02f;
    std::copy(p.textBgColor, p.textBgColor + 4, style->textBgColor);
    style->strikethroughSize = p.strikethrough ? data->strikethroughSize : 0;
    style->strikethroughPosition = p.strikethrough ? data->strikethroughPosition : 0;
    style->underlineSize = p.underline ? data->underlineSize : 0;
    style->underlinePosition = p.underline ? data->underlinePosition : 0;
    push->renderReasonMask = style->renderReasonMask = pop->renderReasonMask = mask;
}

bool TextManager::hasUnfinished() const
{
    // A pending item that an update refused has no font and never replaces
    // its live item: waiting for it would ask for frames for ever.
    for (const auto& [id, item] : pending_)
        if (item->font && !item->font->failed && item->font->getState() != Resource::Handler::Failed)
            return true;
    for (const auto& [id, item] : items_) {
        if (!item->font || item->font->failed || item->font->getState() == Resource::Handler::Failed)
            continue;  // never loads: nothing to wait for
        if (!isActive(item->font))
            return true;
        if (!item->font->hasFontData() || Slug::isBlank(item->params.text))
            continue;
        const Slug::TextMeshData* data = nullptr;
        if (useAtlasText_ && item->atlasMesh)
            data = item->atlasMesh->meshData.get();
        else if (!useAtlasText_ && item->slugMesh)
            data = item->slugMesh->meshData.get();
        if (!data || !data->isReady())
            return true;
    }
    return false;
}

void TextManager::render(Render::RenderList& list)
{
    for (auto& [id, item] : items_) {
        if (item->params.hidden)
            continue;
        Slug::TextMeshData* data = nullptr;
        Render::TextRenderState *push, *style, *pop;
        if (useAtlasText_) {
            data = item->atlasMesh ? item->atlasMesh->meshData.get() : nullptr;
            push = &item->atlasPush, style = &item->atlasStyle, pop = &item->atlasPop;
        } else {
            data = item->slugMesh ? item->slugMesh->meshData.get() : nullptr;
            push = &item->slugPush, style = &item->slugStyle, pop = &item->slugPop;
        }
        if (!data || !data->isReady() || data->getState() != Resource::Handler::Active)
            continue;
        list.add(push, renderValue_, 1.0f, static_cast<int32_t>(push->renderReasonMask));
        list.add(style, renderValue_, 1.0f, static_cast<int32_t>(style->renderReasonMask));
        list.add(data, renderValue_, 1.0f, static_cast<int32_t>(data->renderReasonMask));
        list.add(pop, renderValue_, 1.0f, static_cast<int32_t>(pop->renderReasonMask));
    }
}

} // namespace Utils
} // namespace Tarv
