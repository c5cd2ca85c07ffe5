#include "Legend/LegendTextStore.h"

#include "Slug/TextMesh.h"
#include "Text/TextManager.h"

namespace CAE {

namespace {

Tarv::Utils::TextParameters legendTextParameters(const LegendTextParameters& p)
{
    Tarv::Utils::TextParameters t;
    t.fontId = p.fontId;
    t.text = p.text;
    t.fontSize = p.pointSize;
    t.alignment = static_cast<int32_t>(p.alignment);
    for (int i = 0; i < 4; ++i) {
        t.color[i] = p.color[i];
        t.shadowColor[i] = p.shadowColor[i];
        t.textBgColor[i] = p.backgroundColor[i];
    }
    for (int i = 0; i < 2; ++i) {
        t.shadowOffset[i] = p.shadowOffset[i];
        t.shadowOversize[i] = p.shadowOversize[i];
    }
    for (int i = 0; i < 3; ++i)
        t.position[i] = p.position[i];
    t.rotation = -p.rotation;  // the manager turns clockwise
    t.scale = p.meshScale;
    t.hidden = !p.visible;
    t.depthTest = false;
    t.depthWrite = false;
    // Screen-space texts draw in the overlay pass, where the placement is
    // already in clip coordinates.
    t.renderReasonMask = p.renderFlags == 16 ? 0 : 0x200;
    t.renderInScene = p.renderFlags == 16;
    return t;
}

} // namespace

LegendTextStore::LegendTextStore(int32_t ownerId, int32_t layerId, bool atlas)
    : manager_(std::make_unique<Tarv::Utils::TextManager>(ownerId, layerId, atlas))
{
}

LegendTextStore::~LegendTextStore() = default;

int32_t LegendTextStore::getFontId(const std::string& url)
{
    return manager_->getFontId(url);
}

int32_t LegendTextStore::addText(const LegendTextParameters& params)
{
    if (params.fontId < 0 || params.text.empty() || !manager_->fontOf(params.fontId))
        return -1;
    int32_t id = -1;
    if (!manager_->addText(legendTextParameters(params), id)) {
        manager_->removeText(id);
        return -1;
    }
    ++texts_;
    return id;
}

bool LegendTextStore::updateText(int32_t id, const LegendTextParameters& params)
{
    Tarv::Utils::TextParameters old;
    if (!manager_->getText(id, old))
        return false;
    if (params.text.empty()) {
        removeText(id);
        return true;
    }
    manager_->updateText(id, legendTextParameters(params));
    return true;
}

bool LegendTextStore::removeText(int32_t id)
{
    if (!manager_->removeText(id))
        return false;
    if (texts_)
        --texts_;
    return true;
}

size_t LegendTextStore::textCount() const
{
    return texts_;
}

void LegendTextStore::updateMeshes()
{
    manager_->update();
}

bool LegendTextStore::placeText(int32_t id, const Render::Mat44<double>& transform)
{
    const Tarv::Utils::TextItem* item = manager_->liveItem(id);
    if (!item)
        return false;
    Render::RenderableMesh* mesh = nullptr;
    if (item->atlasMesh && item->atlasMesh->meshData)
        mesh = item->atlasMesh->meshData.get();
    else if (item->slugMesh && item->slugMesh->meshData)
        mesh = item->slugMesh->meshData.get();
    if (!mesh)
        return false;
    mesh->setModelMatrix(transform);
    return true;
}

void LegendTextStore::render(Render::RenderList& list)
{
    manager_->render(list);
}

} // namespace CAE
