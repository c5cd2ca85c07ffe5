// Drawing the terrain: each tile's batches of draped imagery (clipped where
// finer imagery covers part of it), the default texture, the render list,
// marker overlays and the normals of the lighting pass.

#include "MapGeometry/TerrainCommon.h"

namespace MapGeometry {

using namespace TerrainDetail;

namespace {

// The tile fractions of a mesh vertex, as the shared vertex buffer has them:
// grid vertex (column j, row b) at (j / n, b / n); skirt vertices at the
// fraction of the edge point they hang from.
void terrainVertexFractions(const GeometryTile& tile, size_t i, double& u, double& v)
{
    const int32_t n = tile.columns, stride = n + 1;
    const size_t grid = size_t(stride) * stride;
    if (i < grid) {
        u = double(int32_t(i) / stride) / n;
        v = double(int32_t(i) % stride) / n;
        return;
    }
    const int32_t k = static_cast<int32_t>(i - grid), edge = k / stride, at = k % stride;
    const double t = double(at) / n;
    u = edge == 0 ? 0.0 : edge == 1 ? 1.0 : t;
    v = edge == 2 ? 0.0 : edge == 3 ? 1.0 : t;
}

// Texture matrix from tile fractions to an imagery tile's texture window.
void terrainRasterMatrix(const GeometryTile& tile, const RasterTileData& r, Render::Matrix16f& m)
{
    const double* b = r.box;
    const double* w = r.window;
    const double* t = tile.rect;
    m = Render::identity16f();
    m[0] = static_cast<float>((w[2] - w[0]) * (t[2] - t[0]) / (b[2] - b[0]));
    m[12] = static_cast<float>(w[0] + (w[2] - w[0]) * (t[0] - b[0]) / (b[2] - b[0]));
    m[5] = static_cast<float>((w[3] - w[1]) * (t[3] - t[1]) / (b[3] - b[1]));
    m[13] = static_cast<float>(w[1] + (w[3] - w[1]) * (t[1] - b[1]) / (b[3] - b[1]));
}

// One square of a tile's partition by its imagery: tile fractions u0, v0,
// u1, v1 and the level of the quadtree square it is.
struct TerrainPatch {
    double rect[4];
    int32_t lod;
};

} // namespace

bool MapGeometryLayer::reprojectedBatch(GeometryTile& tile, const RasterTileData& raster, Render::MeshBatch& batch)
{
    Render::IContext* context = terrainContext();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    Tarv::IProjection* mercator = Convertion::getProjection("EPSG:3857", true);
    if (!device || !mercator || !raster.projection)
        return false;
    const size_t count = tile.world.size() / 3;
    const double origin[3] = {tile.mesh.modelMatrix()[12], tile.mesh.modelMatrix()[13], tile.mesh.modelMatrix()[14]};
    const double* b = raster.box;
    const double* w = raster.window;
    // Texture coordinates of every vertex: its Web Mercator point in the
    // service's projection, then in the placement frame, then in the window.
    // A point the service's projection cannot take lies far outside.
    std::vector<float> vertices;
    vertices.reserve(count * 5);
    std::vector<double> uv(count * 2, -1e6);
    for (size_t i = 0; i < count; ++i) {
        double fu, fv;
        terrainVertexFractions(tile, i, fu, fv);
        double p[3] = {tile.rect[0] + (tile.rect[2] - tile.rect[0]) * fu, tile.rect[1] + (tile.rect[3] - tile.rect[1]) * fv,
                       0};
        if (mercator->transform(raster.projection, p, true, 1, -1) && std::isfinite(p[0]) && std::isfinite(p[1])) {
            double local[3];
            transformTerrainPoint(raster.inverse, p, local);
            uv[2 * i] = w[0] + (w[2] - w[0]) * (local[0] - b[0]) / (b[2] - b[0]);
            uv[2 * i + 1] = w[1] + (w[3] - w[1]) * (local[1] - b[1]) / (b[3] - b[1]);
        }
        vertices.insert(vertices.end(), {static_cast<float>(uv[2 * i]), static_cast<float>(uv[2 * i + 1]),
                                         static_cast<float>(tile.world[3 * i] - origin[0]),
                                         static_cast<float>(tile.world[3 * i + 1] - origin[1]),
                                         static_cast<float>(tile.world[3 * i + 2] - origin[2])});
    }
    // The triangles whose texture box meets the window (skirts hang along
    // one texture line, so touching counts).
    const double lo[2] = {raster.style.uvClip[0], raster.style.uvClip[2]};
    const double hi[2] = {raster.style.uvClip[1], raster.style.uvClip[3]};
    const double slack = 1e-6;
    std::vector<uint16_t> kept;
    uint32_t last = 0;
    for (size_t t = 0; t + 2 < tile.indices.size(); t += 3) {
        double mn[2] = {DBL_MAX, DBL_MAX}, mx[2] = {-DBL_MAX, -DBL_MAX};
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 2; ++a) {
                mn[a] = std::min(mn[a], uv[2 * tile.indices[t + k] + a]);
                mx[a] = std::max(mx[a], uv[2 * tile.indices[t + k] + a]);
            }
        if (mx[0] < lo[0] - slack || mn[0] > hi[0] + slack || mx[1] < lo[1] - slack || mn[1] > hi[1] + slack ||
            mn[0] < -1e5 || mn[1] < -1e5)
            continue;
        for (int k = 0; k < 3; ++k) {
            kept.push_back(tile.indices[t + k]);
            last = std::max<uint32_t>(last, tile.indices[t + k]);
        }
    }
    if (kept.empty())
        return false;
    const uint32_t vertexBuffer =
        device->createVertexBuffer(static_cast<int32_t>(vertices.size() * 4), vertices.data(), false);
    const uint32_t indexBuffer = device->createIndexBuffer(static_cast<int32_t>(kept.size() * 2), kept.data(), false);
    if (vertexBuffer)
        tile.batchBuffers.push_back(vertexBuffer);
    if (indexBuffer)
        tile.batchBuffers.push_back(indexBuffer);
    if (!vertexBuffer || !indexBuffer)
        return false;
    batch.vertexBuffers[0] = vertexBuffer;
    batch.indexBuffer = indexBuffer;
    batch.count = static_cast<uint32_t>(kept.size());
    batch.firstVertex = 0;
    batch.vertexEnd = last;
    batch.textureMatrix = Render::identity16f();
    batch.material.shaderType = Render::ShaderTypeName::map2d;
    batch.material.flags |= Render::OGL20::Map2DShader::UvClipBit;
    batch.material.style = &raster.style;
    return true;
}

// The batches of one tile made again: its active imagery, the batch every
// other one starts from, and the steps that fill the tile's batch list.
struct MapGeometryLayer::TileBatches {
    struct ActiveRaster {
        size_t position;  // of its service in services_
        RasterTileData* data;
        uint64_t sortKey;
        bool direct;  // in Web Mercator: drawn through the tile's own vertices
    };
    static constexpr double kPatchEps = 1e-9;

    MapGeometryLayer& layer;
    GeometryTile& tile;
    std::vector<ActiveRaster> active;
    Render::MeshBatch base;
    double origin[3] = {0, 0, 0};

    TileBatches(MapGeometryLayer& l, GeometryTile& t) : layer(l), tile(t) {}

    // Collects the active imagery and returns what the batches depend on.
    std::vector<const void*> collectActive()
    {
        std::vector<const void*> signature;
        for (const auto& r : tile.rasters) {
            RasterTileData* d = r.second->data.get();
            if (d->getState() != Resource::Handler::Active || !d->texture)
                continue;
            const size_t position = static_cast<size_t>(
                std::find(layer.services_.begin(), layer.services_.end(), r.first) - layer.services_.begin());
            active.push_back({position, d, rasterSortKey(r.first->drawOrder, d->request), d->webMercator});
            // A new draw order or a new mask makes the batches again.
            signature.insert(signature.end(),
                             {d, reinterpret_cast<const void*>(static_cast<uintptr_t>(active.back().sortKey)),
                              reinterpret_cast<const void*>(static_cast<uintptr_t>(d->maskTexture))});
        }
        // The services' settings count too: their alpha is in the batches.
        for (const Map2D::IMap2DTileService* s : layer.services_) {
            signature.push_back(reinterpret_cast<const void*>(static_cast<intptr_t>(s->renderOptionsVersion)));
            uint32_t alphaBits;
            std::memcpy(&alphaBits, &s->alpha, 4);
            signature.push_back(reinterpret_cast<const void*>(static_cast<uintptr_t>(alphaBits)));
        }
        return signature;
    }

    void releaseOld()
    {
        tile.mesh.batches.clear();
        tile.bareBatches.clear();
        if (!tile.batchBuffers.empty()) {
            if (Render::IContext* context = terrainContext())
                if (Tarv::RenderCore::IDevice* device = context->getDevice())
                    for (uint32_t b : tile.batchBuffers)
                        device->destroyBuffer(b);
            tile.batchBuffers.clear();
        }
    }

    void makeBase()
    {
        base.vertexBuffers[0] = tile.vertexBuffer;
        base.indexBuffer = tile.indexBuffer;
        base.streamStrides[0] = 20;
        base.interleaved = 1;
        base.count = static_cast<uint32_t>(tile.indices.size());
        base.vertexEnd = static_cast<uint32_t>((tile.columns + 1) * (tile.rows + 1) - 1);
        base.material.cullMode = 2;
        base.material.shaderType = Render::ShaderTypeName::map2d;
        for (int c = 0; c < 3; ++c)
            origin[c] = tile.mesh.modelMatrix()[12 + c];
        for (int c = 0; c < 3; ++c) {
            base.boundsMin[c] = static_cast<float>(tile.bounds[c] - origin[c]);
            base.boundsMax[c] = static_cast<float>(tile.bounds[c + 3] - origin[c]);
        }
    }

    // Imagery is blended with its service's "alpha" over what lies below it.
    // Its service's colour settings and blend, as the 2D map draws the same tiles.
    void dress(Render::MeshBatch& batch, size_t position, RasterTileData& r)
    {
        batch.diffuseTexture = r.texture;
        terrainRasterMatrix(tile, r, batch.textureMatrix);
        const Map2D::IMap2DTileService* service =
            position < layer.services_.size() ? layer.services_[position] : nullptr;
        Map2D::applyImageBlend(batch, r.blend, service ? service->alpha : 1.0f);
        if (service)
            Map2D::styleImageBatch(*service, r.style, Map2D::applyServiceColours(*service, r.frame(), r.style),
                                   batch);
        Map2D::applyImageFormatFlags(batch, r.imageFormat, 0);
        // The mask, read through the image's coordinates, is the opacity.
        batch.layerTextures[0] = r.maskTexture;
    }

    void bare(Render::MeshBatch& batch)
    {
        // No imagery: the default texture once it is loaded
        // (applyDefaultTexture); without one the ground writes depth only
        // (the tile shader writes no colour without a texture), so what lies
        // below, the map's background, shows.
        batch.diffuseTexture = 0;
        tile.bareBatches.push_back(tile.mesh.batches.size());
    }

    void reprojected(const ActiveRaster& a)
    {
        Render::MeshBatch batch = base;
        dress(batch, a.position, *a.data);
        if (layer.reprojectedBatch(tile, *a.data, batch))
            tile.mesh.batches.push_back(batch);
    }

    // Bare ground under everything unless some imagery drapes the tile's own vertices.
    void addGroundUnlessDirect()
    {
        bool anyDirect = false;
        for (const ActiveRaster& a : active)
            anyDirect = anyDirect || a.direct;
        if (!anyDirect) {
            Render::MeshBatch ground = base;
            bare(ground);
            tile.mesh.batches.push_back(ground);
        }
    }

    // In the bands of the services' draw orders, lower bands first; within a
    // band coarser imagery first, so that finer imagery over the same square
    // covers it (a band's keys grow toward its coarser levels).
    void sortByBand()
    {
        std::stable_sort(active.begin(), active.end(), [](const ActiveRaster& a, const ActiveRaster& b) {
            const int32_t bandA = static_cast<int32_t>((a.sortKey >> 32) + uint64_t(a.data->request.lod));
            const int32_t bandB = static_cast<int32_t>((b.sortKey >> 32) + uint64_t(b.data->request.lod));
            if (bandA != bandB)
                return bandA < bandB;
            return a.sortKey > b.sortKey;
        });
    }

    bool hasFinerImagery() const
    {
        bool finer = false;
        for (const auto& a : active)
            finer = finer || (a.direct && a.data->request.lod > tile.key.lod);
        return finer;
    }

    // Every imagery tile covers the whole tile: all draw the shared mesh.
    void addWholeTileBatches()
    {
        for (const auto& a : active) {
            if (!a.direct) {
                reprojected(a);
                continue;
            }
            Render::MeshBatch batch = base;
            dress(batch, a.position, *a.data);
            tile.mesh.batches.push_back(batch);
        }
    }

    // Each imagery tile's box in tile fractions.
    std::vector<std::array<double, 4>> imageryBoxes() const
    {
        const double tw = tile.rect[2] - tile.rect[0], th = tile.rect[3] - tile.rect[1];
        auto fractions = [&](const RasterTileData& r, double f[4]) {
            f[0] = (r.request.box[0] - tile.rect[0]) / tw;
            f[1] = (r.request.box[1] - tile.rect[1]) / th;
            f[2] = (r.request.box[2] - tile.rect[0]) / tw;
            f[3] = (r.request.box[3] - tile.rect[1]) / th;
        };
        std::vector<std::array<double, 4>> boxes(active.size());
        for (size_t i = 0; i < active.size(); ++i)
            fractions(*active[i].data, boxes[i].data());
        return boxes;
    }

    static bool contains(const double outer[4], const double inner[4])
    {
        return outer[0] <= inner[0] + kPatchEps && outer[1] <= inner[1] + kPatchEps &&
               outer[2] >= inner[2] - kPatchEps && outer[3] >= inner[3] - kPatchEps;
    }

    // The tile's square split into quadtree squares until none holds a finer
    // imagery tile.
    std::vector<TerrainPatch> partition(const std::vector<std::array<double, 4>>& boxes) const
    {
        const double eps = kPatchEps;
        std::vector<TerrainPatch> patches;
        std::vector<TerrainPatch> pending{{{0, 0, 1, 1}, tile.key.lod}};
        while (!pending.empty()) {
            const TerrainPatch p = pending.back();
            pending.pop_back();
            bool split = false;
            for (size_t i = 0; i < active.size() && !split && p.lod < tile.key.lod + 12; ++i)
                split = active[i].direct && active[i].data->request.lod > p.lod && contains(p.rect, boxes[i].data()) &&
                        (boxes[i][2] - boxes[i][0]) < (p.rect[2] - p.rect[0]) - eps;
            if (!split) {
                patches.push_back(p);
                continue;
            }
            const double mu = (p.rect[0] + p.rect[2]) / 2, mv = (p.rect[1] + p.rect[3]) / 2;
            pending.push_back({{p.rect[0], p.rect[1], mu, mv}, p.lod + 1});
            pending.push_back({{mu, p.rect[1], p.rect[2], mv}, p.lod + 1});
            pending.push_back({{p.rect[0], mv, mu, p.rect[3]}, p.lod + 1});
            pending.push_back({{mu, mv, p.rect[2], p.rect[3]}, p.lod + 1});
        }
        return patches;
    }

    // The mesh's triangles as corners with their tile fractions.
    std::vector<TileCorner> tileCorners() const
    {
        std::vector<TileCorner> corners(tile.world.size() / 3);
        for (size_t i = 0; i < corners.size(); ++i) {
            terrainVertexFractions(tile, i, corners[i].u, corners[i].v);
            corners[i].x = tile.world[3 * i];
            corners[i].y = tile.world[3 * i + 1];
            corners[i].z = tile.world[3 * i + 2];
        }
        return corners;
    }

    // Per batch (bare ground first, then one per imagery tile) the clipped
    // triangles: each square goes, per service, to the finest imagery tile
    // that covers it.
    std::vector<std::vector<TileCorner>> clipByPatch(const std::vector<TerrainPatch>& patches,
                                                     const std::vector<std::array<double, 4>>& boxes) const
    {
        const std::vector<TileCorner> corners = tileCorners();
        std::vector<std::vector<TileCorner>> parts(active.size() + 1);
        std::vector<TileCorner> clipped;
        for (const TerrainPatch& p : patches) {
            clipped.clear();
            for (size_t t = 0; t + 2 < tile.indices.size(); t += 3)
                clipTriangleToRect(corners[tile.indices[t]], corners[tile.indices[t + 1]],
                                   corners[tile.indices[t + 2]], p.rect, clipped);
            if (clipped.empty())
                continue;
            bool any = false;
            for (size_t i = 0; i < active.size(); ++i) {
                if (!active[i].direct || !contains(boxes[i].data(), p.rect))
                    continue;
                // The finest of this service's imagery tiles over the square.
                bool finest = true;
                for (size_t k = 0; k < active.size() && finest; ++k)
                    finest = !(k != i && active[k].position == active[i].position &&
                               contains(boxes[k].data(), p.rect) &&
                               active[k].data->request.lod > active[i].data->request.lod);
                if (!finest)
                    continue;
                parts[i + 1].insert(parts[i + 1].end(), clipped.begin(), clipped.end());
                any = true;
            }
            if (!any)
                parts[0].insert(parts[0].end(), clipped.begin(), clipped.end());
        }
        return parts;
    }

    // One unindexed batch per part; reprojected imagery in its place in the order.
    void addClippedBatches(const std::vector<std::vector<TileCorner>>& parts)
    {
        Render::IContext* context = terrainContext();
        Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
        if (!device)
            return;
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i > 0 && !active[i - 1].direct) {
                reprojected(active[i - 1]);
                continue;
            }
            if (parts[i].empty())
                continue;
            std::vector<float> vertices;
            vertices.reserve(parts[i].size() * 5);
            for (const TileCorner& c : parts[i])
                vertices.insert(vertices.end(),
                                {static_cast<float>(c.u), static_cast<float>(c.v), static_cast<float>(c.x - origin[0]),
                                 static_cast<float>(c.y - origin[1]), static_cast<float>(c.z - origin[2])});
            const uint32_t buffer =
                device->createVertexBuffer(static_cast<int32_t>(vertices.size() * 4), vertices.data(), false);
            if (!buffer)
                continue;
            tile.batchBuffers.push_back(buffer);
            Render::MeshBatch batch = base;
            batch.vertexBuffers[0] = buffer;
            batch.indexBuffer = 0;
            batch.count = static_cast<uint32_t>(parts[i].size());
            batch.vertexEnd = batch.count - 1;
            if (i == 0)
                bare(batch);
            else
                dress(batch, active[i - 1].position, *active[i - 1].data);
            tile.mesh.batches.push_back(batch);
        }
    }
};

void MapGeometryLayer::refreshBatches(GeometryTile& tile)
{
    TileBatches batches(*this, tile);
    const std::vector<const void*> signature = batches.collectActive();
    if (signature == tile.batchesFor && !tile.mesh.batches.empty())
        return;
    tile.batchesFor = signature;
    batches.releaseOld();
    batches.makeBase();
    batches.addGroundUnlessDirect();
    batches.sortByBand();
    if (!batches.hasFinerImagery()) {
        batches.addWholeTileBatches();
        return;
    }
    // Imagery finer than the tile: split the tile's square into quadtree
    // squares until none holds a finer imagery tile; each square is drawn,
    // per service, with the finest imagery tile that covers it.
    const std::vector<std::array<double, 4>> boxes = batches.imageryBoxes();
    const std::vector<TerrainPatch> patches = batches.partition(boxes);
    batches.addClippedBatches(batches.clipByPatch(patches, boxes));
}

void MapGeometryLayer::applyDefaultTexture(GeometryTile& tile, const Foundation::Camera& camera)
{
    if (tile.bareBatches.empty())
        return;
    const uint32_t texture = defaultTexture && defaultTexture->data &&
                                     defaultTexture->data->getState() == Resource::Handler::Active
                                 ? defaultTexture->data->textureId
                                 : 0;
    // The texture repeats every 128 h metres, h the largest power-of-two
    // part of the half world not above the camera's distance to the ground.
    double g = camera.pixelScale;
    if (!camera.isOrthographic()) {
        const double eye[3] = {camera.eye.x, camera.eye.y, camera.eye.z};
        if (geocentric_) {
            double geo[3];
            Foundation::Geodesy::ecefToGeodetic(eye, geo);
            g = std::fabs(geo[2]);
        } else {
            g = std::fabs(eye[2]);
        }
    }
    double h = kTerrainHalfWorld;
    while (h > g && h > 1e-3)
        h *= 0.5;
    const double period = 128 * h;
    for (size_t index : tile.bareBatches) {
        if (index >= tile.mesh.batches.size())
            continue;
        Render::MeshBatch& batch = tile.mesh.batches[index];
        batch.diffuseTexture = texture;
        Render::Matrix16f& m = batch.textureMatrix;
        m = Render::identity16f();
        if (!texture)
            continue;
        m[0] = static_cast<float>((tile.rect[2] - tile.rect[0]) / period);
        m[5] = static_cast<float>((tile.rect[3] - tile.rect[1]) / period);
        m[12] = static_cast<float>(std::fmod(tile.rect[0] / period, 1.0));
        m[13] = static_cast<float>(std::fmod(tile.rect[1] / period, 1.0));
    }
}

// A mesh of one batch over a built tile's device positions and indices,
// placed and bounded like the tile, culling nothing.
static std::unique_ptr<Render::RenderableMesh> meshOverTilePositions(const GeometryTile& tile, int32_t renderableType,
                                                                     const char* shaderType)
{
    auto mesh = std::make_unique<Render::RenderableMesh>();
    mesh->renderableType = renderableType;
    mesh->setModelMatrix(tile.mesh.modelMatrix());
    std::copy(tile.bounds, tile.bounds + 6, mesh->bounds);
    mesh->stateFlags |= Tarv::IRender::Renderable::kReady;
    Render::MeshBatch batch;
    batch.vertexBuffers[0] = tile.positionBuffer;
    batch.indexBuffer = tile.indexBuffer;
    batch.count = static_cast<uint32_t>(tile.indices.size());
    batch.vertexEnd = static_cast<uint32_t>(tile.world.size() / 3 - 1);
    batch.material.shaderType = shaderType;
    batch.material.cullMode = 2;
    mesh->batches.push_back(batch);
    return mesh;
}

bool MapGeometryLayer::render(Render::RenderList& list, int32_t layerId, const Foundation::Camera* camera,
                              const Render::RenderOptions* options)
{
    overlayMeshes_.clear();
    std::lock_guard<std::mutex> lock(drawnLock_);
    bool appended = false;
    if (drawn_.empty())
        return false;
    // Culling on for the terrain; the stencil test on for its tiles.
    pushState_.flag = 0;
    tilesPushState_.flag = 1;
    popState_.flag = options && options->stereoscopic && !options->quadBufferStereo;
    auto seen = [camera](const GeometryTile& tile) {
        const double* b = tile.bounds;
        return !camera ||
               camera->frustum.intersectsBox(Foundation::AABB3<double>({b[0], b[1], b[2]}, {b[3], b[4], b[5]}));
    };
    // A tile with neither imagery nor the default texture shows nothing
    // (its batches write depth only: ground for depth reads and for what is
    // drawn over it) and gives the lighting no normals.
    auto textured = [](const GeometryTile& tile) {
        for (const Render::MeshBatch& batch : tile.mesh.batches)
            if (batch.diffuseTexture)
                return true;
        return false;
    };
    list.add(&pushState_, layerId, 1.0f, 0);
    // While shadows are on, the shown tiles give the normal pass of the
    // deferred lighting their normals (drawn in that pass only: the tiles'
    // own batches draw their colour and depth).
    terrainMeshes_.clear();
    const bool shadows = options && options->shadowMapping;
    for (const TilePtr& tile : drawn_) {
        if (!seen(*tile) || !textured(*tile))
            continue;  // keeps its normals, if any, until shadows go off while it shows
        if (!prepareNormals(*tile, shadows) || !tile->positions() || !tile->indexBuffer)
            continue;
        auto normals = meshOverTilePositions(*tile, tile->mesh.renderableType, Render::ShaderTypeName::map2d);
        normals->renderReasonMask = Render::RenderReason::DEPTHNORMALPASS;
        normals->batches.front().normalBuffer = tile->normalBuffer;
        list.add(normals.get(), layerId, 1.0f, 0);
        terrainMeshes_.push_back(std::move(normals));
        appended = true;
    }
    list.add(&tilesPushState_, layerId, 1.0f, 0);
    for (const TilePtr& tile : drawn_)
        if (seen(*tile)) {
            list.add(&tile->mesh, layerId, 1.0f, 0);
            appended = true;
        }
    const float radius = options ? options->markerRadius : 0.0f;
    if (radius > 0)
        queueMarkerOverlays(list, layerId, *options);
    list.add(&popState_, layerId, 1.0f, 0);
    return appended;
}

void MapGeometryLayer::queueMarkerOverlays(Render::RenderList& list, int32_t layerId,
                                           const Render::RenderOptions& options)
{
    const float radius = options.markerRadius;
    // The marker's box: its position plus and minus the radius on each axis.
    const double m[3] = {options.markerPosition.x, options.markerPosition.y, options.markerPosition.z};
    for (const TilePtr& tile : drawn_) {
        const double* b = tile->bounds;
        bool meets = true;
        for (int c = 0; c < 3; ++c)
            meets = meets && b[c] < m[c] + radius && b[c + 3] > m[c] - radius;
        if (!meets || tile->indices.empty() || !tile->indexBuffer || !tile->positions())
            continue;
        auto overlay = meshOverTilePositions(*tile, 7, Render::ShaderTypeName::tileOverlay);  // x, y, z
        overlay->batches.front().material.blendMode = 1;
        list.add(overlay.get(), layerId, 1.0f, 0);
        overlayMeshes_.push_back(std::move(overlay));
    }
}

bool MapGeometryLayer::prepareNormals(GeometryTile& tile, bool wanted)
{
    Render::IContext* context = terrainContext();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!wanted) {
        if (tile.normalBuffer && device)
            device->destroyBuffer(tile.normalBuffer);
        tile.normalBuffer = 0;
        return false;
    }
    if (tile.normalBuffer)
        return true;
    const size_t count = tile.world.size() / 3, grid = tile.normals.size() / 3;
    if (!device || count == 0 || grid > count)
        return false;
    // The local normals, turned into the earth-centred frame at each vertex
    // on a globe (east, north and up there); skirts face up.
    std::vector<float> out(count * 3);
    for (size_t i = 0; i < count; ++i) {
        const float local[3] = {i < grid ? tile.normals[3 * i] : 0.0f, i < grid ? tile.normals[3 * i + 1] : 0.0f,
                                i < grid ? tile.normals[3 * i + 2] : 1.0f};
        float* n = &out[3 * i];
        const double* p = &tile.world[3 * i];
        const double length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        if (!geocentric_ || !(length > 0)) {
            std::copy(local, local + 3, n);
            continue;
        }
        const double u[3] = {p[0] / length, p[1] / length, p[2] / length};
        const double h = std::hypot(u[0], u[1]);
        const double e[3] = {h > 0 ? -u[1] / h : 0.0, h > 0 ? u[0] / h : 1.0, 0};
        const double north[3] = {u[1] * e[2] - u[2] * e[1], u[2] * e[0] - u[0] * e[2], u[0] * e[1] - u[1] * e[0]};
        for (int c = 0; c < 3; ++c)
            n[c] = static_cast<float>(local[0] * e[c] + local[1] * north[c] + local[2] * u[c]);
    }
    tile.normalBuffer = device->createVertexBuffer(static_cast<int32_t>(out.size() * 4), out.data(), false);
    return tile.normalBuffer != 0;
}

} // namespace MapGeometry
