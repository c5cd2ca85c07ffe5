#include "Legend/RenderableLegend.h"

#include <cmath>

#include "Legend/ColorRamp.h"
#include "RenderCore/IDevice.h"
#include "Tarv/EngineLog.h"
#include "context/IContext.h"

namespace Render {

namespace {

Tarv::RenderCore::IDevice* legendDevice()
{
    IContext* context = IContext::current();
    return context ? context->getDevice() : nullptr;
}

void legendDestroyBuffer(Tarv::RenderCore::IDevice* device, int32_t& id)
{
    if (device && id > 0)
        device->destroyBuffer(static_cast<uint32_t>(id));
    id = -1;
}

} // namespace

RenderableLegend::RenderableLegend(const CAE::LegendParameters& parameters, CAE::LegendTextStore& store)
{
    state = CAE::LegendParameters::creationDefaults(parameters.id);
    applyParameters(parameters, store);
}

RenderableLegend::~RenderableLegend() = default;

int32_t RenderableLegend::anchorSign() const
{
    const int32_t a = state.anchor.value;
    return (a == CAE::Left || a == CAE::Bottom) ? 1 : ((a == CAE::Right || a == CAE::Top) ? -1 : 0);
}

void RenderableLegend::applyParameters(const CAE::LegendParameters& p, CAE::LegendTextStore& store)
{
    if (p.id != state.id)
        return;
    applyLayout(p);
    if (p.font.set)
        fontId = store.getFontId(p.font.value);
    if (p.labelsSet)
        for (const CAE::LegendLabelParameters& label : p.labels)
            applyLabel(label, store);
    if (p.min.set)
        state.min = p.min;
    if (p.max.set)
        state.max = p.max;
    applyColors(p);
    if (p.visible.set)
        setVisible(p.visible.value, store);
    checkLayout();
}

void RenderableLegend::applyLayout(const CAE::LegendParameters& p)
{
    bool rebuild = false;
    if (p.positionSet) {
        CAE::Optional<float>* mine[4] = {&state.x, &state.y, &state.width, &state.height};
        const CAE::Optional<float>* theirs[4] = {&p.x, &p.y, &p.width, &p.height};
        for (int i = 0; i < 4; ++i)
            if (theirs[i]->set) {
                mine[i]->value = theirs[i]->value;
                rebuild = true;
            }
    }
    if (p.viewportSet) {
        state.viewport[0] = p.viewport[0];
        state.viewport[1] = p.viewport[1];
        rebuild = true;
    }
    if (p.orientation.set) {
        state.orientation.value = p.orientation.value;
        rebuild = true;
    }
    if (p.renderSpace.set) {
        state.renderSpace.value = p.renderSpace.value;
        rebuild = true;
    }
    if (p.anchor.set) {
        state.anchor.value = p.anchor.value;
        rebuild = true;
    }
    if (rebuild)
        rebuildGeometry();
}

void RenderableLegend::rebuildGeometry()
{
    const float x = state.x.value, y = state.y.value;
    const float w2 = 2 * state.width.value, h2 = 2 * state.height.value;
    const float s = static_cast<float>(anchorSign());
    float uv[4] = {0, 0, 0, 0};
    if (state.orientation.value == CAE::Vertical) {
        const float y0 = (1 - y) * 2 - 1;
        const float c[8] = {0, y0, s * w2, y0, s * w2, y0 - h2, 0, y0 - h2};
        std::copy(c, c + 8, corners_);
        const float v[4] = {1, 1, 0, 0};
        std::copy(v, v + 4, uv);
    } else if (state.orientation.value == CAE::Horizontal) {
        const float x0 = x * 2 - 1;
        const float c[8] = {x0, 0, x0 + w2, 0, x0 + w2, s * h2, x0, s * h2};
        std::copy(c, c + 8, corners_);
        const float v[4] = {0, 1, 1, 0};
        std::copy(v, v + 4, uv);
    }
    float vertices[16];
    for (int i = 0; i < 4; ++i) {
        vertices[i * 4 + 0] = corners_[i * 2];
        vertices[i * 4 + 1] = corners_[i * 2 + 1];
        vertices[i * 4 + 2] = 0.0f;
        vertices[i * 4 + 3] = uv[i];
    }
    Tarv::RenderCore::IDevice* device = legendDevice();
    if (!device)
        return;
    if (vertexBuffer <= 0)
        vertexBuffer = static_cast<int32_t>(device->createVertexBuffer(sizeof(vertices), vertices, true));
    else
        device->updateBuffer(static_cast<uint32_t>(vertexBuffer), 0, sizeof(vertices), vertices);
    if (quadIndexBuffer <= 0) {
        const uint16_t quad[6] = {0, 2, 3, 0, 1, 2};
        quadIndexBuffer = static_cast<int32_t>(device->createIndexBuffer(sizeof(quad), quad, false));
    }
    if (outlineIndexBuffer <= 0) {
        const uint16_t lines[8] = {0, 1, 1, 2, 2, 3, 3, 0};
        outlineIndexBuffer = static_cast<int32_t>(device->createIndexBuffer(sizeof(lines), lines, false));
    }
}

void RenderableLegend::applyLabel(const CAE::LegendLabelParameters& l, CAE::LegendTextStore& store)
{
    CAE::LegendLabel* entry = nullptr;
    for (CAE::LegendLabel& e : labels_)
        if (e.labelId == l.id) {
            entry = &e;
            break;
        }
    if (!entry) {
        labels_.emplace_back();
        entry = &labels_.back();
    }
    CAE::LegendTextParameters& t = entry->text;
    if (l.text.set)
        t.text = l.text.value;
    if (l.pointSize.set)
        t.pointSize = l.pointSize.value;
    if (l.textColor.set)
        std::copy(l.textColor.value.v, l.textColor.value.v + 4, t.color);
    if (l.meshScale.set)
        t.meshScale = l.meshScale.value;
    if (l.visible.set)
        t.visible = l.visible.value;
    if (l.shadowColor.set)
        std::copy(l.shadowColor.value.v, l.shadowColor.value.v + 4, t.shadowColor);
    if (l.shadowOffsetSet)
        std::copy(l.shadowOffset, l.shadowOffset + 2, t.shadowOffset);
    if (l.shadowOversizeSet)
        std::copy(l.shadowOversize, l.shadowOversize + 2, t.shadowOversize);
    if (l.backgroundColor.set)
        std::copy(l.backgroundColor.value.v, l.backgroundColor.value.v + 4, t.backgroundColor);
    if (l.rotation.set)
        t.rotation = static_cast<float>(l.rotation.value * 0.017453292519943295);
    if (l.anchorSet) {
        t.anchor[0] = l.anchor[0];
        t.anchor[1] = l.anchor[1];
        const float s = static_cast<float>(anchorSign());
        const float w2 = 2 * state.width.value, h2 = 2 * state.height.value;
        if (state.orientation.value == CAE::Vertical) {
            t.position[0] = corners_[0] + s * l.anchor[0] * w2;
            t.position[1] = corners_[1] - l.anchor[1] * h2;
        } else {
            t.position[0] = corners_[0] + l.anchor[0] * w2;
            t.position[1] = corners_[1] + s * l.anchor[1] * h2;
        }
        t.position[2] = 0;
    }
    if (l.horizontalAlignment.set) {
        static const uint32_t kBits[4] = {0, 1, 2, 4};
        const int32_t a = l.horizontalAlignment.value;
        t.alignment = (t.alignment & ~7u) | (a >= 0 && a < 4 ? kBits[a] : 0);
    }
    if (l.verticalAlignment.set) {
        static const uint32_t kBits[5] = {0, 8, 16, 32, 64};
        const int32_t a = l.verticalAlignment.value;
        t.alignment = (t.alignment & ~0x78u) | (a >= 0 && a < 5 ? kBits[a] : 0);
    }
    if (l.renderSpace.set) {
        if (l.renderSpace.value == CAE::ScreenSpace)
            t.renderFlags = 512;
        else if (l.renderSpace.value == CAE::WorldSpace)
            t.renderFlags = 16;
        else
            Tarv::printMessage(Tarv::LogError, nullptr, "Unknown RenderSpace item: %d", l.renderSpace.value);
    }
    if (l.text.set) {
        t.fontId = fontId;
        if (entry->textId < 0) {
            entry->labelId = l.id;
            entry->textId = store.addText(t);
        } else {
            store.updateText(entry->textId, t);
        }
    }
}

void RenderableLegend::applyColors(const CAE::LegendParameters& p)
{
    if (p.colorsSet) {
        if (p.colors.size() >= 2) {
            state.colors = p.colors;
        } else if (p.colors.size() == 1) {
            state.colors = {p.colors[0], p.colors[0]};
        } else {
            Tarv::printMessage(Tarv::LogError, nullptr,
                               "No colors provided to the legend with id %d. Reverting to default color scheme.",
                               state.id);
            state.colors.clear();
        }
    } else if (!state.colors.empty()) {
        return;
    }
    if (state.colors.empty())
        for (const RampStop& s : defaultColorStops())
            state.colors.push_back(uint32_t(s.r) | uint32_t(s.g) << 8 | uint32_t(s.b) << 16 | uint32_t(s.a) << 24);
    buildColorTexture();
}

void RenderableLegend::buildColorTexture()
{
    Tarv::RenderCore::IDevice* device = legendDevice();
    if (!device)
        return;
    if (colorTexture <= 0)
        colorTexture = static_cast<int32_t>(device->createTexture(Tarv::RenderCore::TextureTarget::Texture2D,
                                                                  kColorRampEntries, 1,
                                                                  Tarv::RenderCore::TextureFormat::RGBA8, 0, 0));
    if (colorTexture <= 0)
        return;
    std::vector<RampStop> stops;
    for (uint32_t c : state.colors)
        stops.push_back({uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)});
    const std::vector<uint8_t> texels = buildLegendRamp(stops);
    device->uploadTexture(static_cast<uint32_t>(colorTexture), 0, texels.data());
}

void RenderableLegend::setVisible(bool on, CAE::LegendTextStore& store)
{
    if (on)
        stateFlags |= kVisible;
    else
        stateFlags &= ~kVisible;
    for (CAE::LegendLabel& l : labels_) {
        l.text.visible = on;
        if (l.textId >= 0)
            store.updateText(l.textId, l.text);
    }
}

void RenderableLegend::checkLayout() const
{
    const float x = state.x.value, y = state.y.value, w = state.width.value, h = state.height.value;
    if (!(x >= 0) || !(y >= 0) || x + w > 1 || y + h > 1)
        Tarv::printMessage(Tarv::LogWarning, nullptr,
                           "Reference legend is outside reference viewport: The legend will not be entirely visible. "
                           "Note: Legend position, width and height must be given between 0 and 1.");
    const int32_t o = state.orientation.value, a = state.anchor.value;
    if (o == CAE::Horizontal && (a == CAE::Left || a == CAE::Right))
        Tarv::printMessage(Tarv::LogWarning, nullptr,
                           "Horizontal legends are assumed to be anchored Top or Bottom. The results might not be as "
                           "expected.");
    if (o == CAE::Vertical && (a == CAE::Top || a == CAE::Bottom))
        Tarv::printMessage(Tarv::LogWarning, nullptr,
                           "Vertical legends are assumed to be anchored Left or Right. The results might not be as "
                           "expected.");
}

void RenderableLegend::updateTransform(int32_t width, int32_t height, CAE::LegendTextStore& store)
{
    // A viewport without area has no layout.
    if (width <= 0 || height <= 0)
        return;
    const float W = static_cast<float>(width), H = static_cast<float>(height);
    const float refW = state.viewport[0], refH = state.viewport[1];
    const float s = static_cast<float>(anchorSign());
    const float x = state.x.value, y = state.y.value;
    Mat44<double> t;
    if (state.renderSpace.value == CAE::ScreenSpace) {
        if (state.orientation.value == CAE::Vertical) {
            t.m[0] = refW / W;
            t.m[12] = s * ((refW / W) * x * 2 - 1);
        } else if (state.orientation.value == CAE::Horizontal) {
            t.m[5] = refH / H;
            t.m[13] = s * ((refH / H) * y * 2 - 1);
        }
    } else if (state.renderSpace.value == CAE::WorldSpace) {
        Tarv::printMessage(Tarv::LogError, nullptr, "RenderSpace WorldSpace is not implemented.");
    }
    transform = t;
    for (const CAE::LegendLabel& l : labels_) {
        if (l.textId < 0)
            continue;
        const CAE::LegendTextParameters& p = l.text;
        Mat44<double> L;
        L.m[0] = refW / W;
        L.m[5] = refH / H;
        if (state.orientation.value == CAE::Vertical) {
            const float f = state.anchor.value == CAE::Right ? 1 - p.anchor[0] : p.anchor[0];
            L.m[12] = s * ((x + f * state.width.value) * (refW / W) * 2 - 1);
            L.m[13] = p.position[1];
        } else if (state.orientation.value == CAE::Horizontal) {
            const float f = state.anchor.value == CAE::Bottom ? 1 - p.anchor[1] : p.anchor[1];
            L.m[13] = s * ((y + f * state.height.value) * (refH / H) * 2 - 1);
            L.m[12] = p.position[0];
        }
        Mat44<double> R;
        const double c = std::cos(p.rotation), sn = std::sin(p.rotation);
        R.m[0] = c, R.m[1] = sn, R.m[4] = -sn, R.m[5] = c;
        Mat44<double> out;
        Mat44<double>::multiplyInto(L, R, out);
        store.placeText(l.textId, out);
    }
}

void RenderableLegend::release(CAE::LegendTextStore& store)
{
    Tarv::RenderCore::IDevice* device = legendDevice();
    legendDestroyBuffer(device, vertexBuffer);
    legendDestroyBuffer(device, quadIndexBuffer);
    legendDestroyBuffer(device, outlineIndexBuffer);
    legendDestroyBuffer(device, lineVertexBuffer);
    legendDestroyBuffer(device, lineIndexBuffer);
    if (device && colorTexture > 0)
        device->destroyTexture(static_cast<uint32_t>(colorTexture));
    colorTexture = -1;
    for (const CAE::LegendLabel& l : labels_)
        if (l.textId >= 0)
            store.removeText(l.textId);
    labels_.clear();
    state = CAE::LegendParameters::creationDefaults(state.id);
    transform = Mat44<double>();
    stateFlags &= ~kVisible;
}

} // namespace Render
