#pragma once

// A model in the engine's own binary tile format (".tarv", the format of the
// map's 3D tiles): a thin model resource around a tile loader, which reads
// and decodes the file, makes the device buffers and is itself the mesh that
// is drawn. The model follows its loader: it reports itself loaded and
// activated once, after the loader was activated.

#include <memory>

#include "Model/ModelData.h"

namespace Map3D {
class Tile3Dv2Loader;
}

namespace Model {

class TarvData : public ModelData {
public:
    explicit TarvData(std::shared_ptr<Map3D::Tile3Dv2Loader> loader);
    ~TarvData() override;

    // A loader over the whole Web Mercator square, as the model layer makes it.
    static std::shared_ptr<TarvData> create();

    const std::shared_ptr<Map3D::Tile3Dv2Loader>& getTileLoader() const { return tileLoader; }

    bool takeLoadedNotification() override;
    // The boxes are placed by the placement matrix alone (the loader's own
    // model matrix is part of its box already).
    void updateBounds() override;
    void describeAsset(Json::Value& object) override { object["type"] = "Tarv"; }

private:
    std::shared_ptr<Map3D::Tile3Dv2Loader> tileLoader;
};

} // namespace Model
