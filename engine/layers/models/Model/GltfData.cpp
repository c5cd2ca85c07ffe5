// The glTF model's entry: its creation, the load step (the document read,
// the default scene walked into node instances, the external buffers and
// images asked for) and what its owner asks of it later (memory, materials,
// reprojection). Decides what a file that cannot be drawn reports.
#include "Model/GltfData.h"
#include "Model/GltfDataInternal.h"
#include "Model/GltfSchema.h"
#include "Model/ModelUtils.h"

#include "Projection/IProjection.h"
#include "Resource/Manager.h"
#include "ResourceJobs/Job.h"
#include "Tarv/EngineLog.h"

#include <algorithm>
#include <cstring>

namespace Model {

namespace {

// The decoder's reason for the image it just turned down, to follow the
// line that names the image; nothing when the bytes never reached it.
std::string gltfDecodeReason(bool decoderRan)
{
    const std::string& reason = Tarv::Bitmap::lastDecodeError();
    return decoderRan && !reason.empty() ? ": " + reason : std::string();
}

} // namespace

// ------------------------------------------------------------ creation ---

std::shared_ptr<GltfData> GltfData::create(const std::string& url)
{
    if (Utils::endsWithNoCase(url, ".gltf"))
        return std::make_shared<GltfData>(false);
    if (Utils::endsWithNoCase(url, ".glb"))
        return std::make_shared<GltfData>(true);
    Tarv::printMessage(Tarv::LogError, "glTF", "The glTF loader can only load .gltf files");
    return nullptr;
}

GltfData::GltfData(bool binary_) : binary(binary_)
{
    kind = Gltf;
}

GltfData::~GltfData()
{
    releaseResources();
}

void GltfData::reportError(const std::string& text)
{
    // The owner may load many models: every message names the file, also
    // those that name only the mesh, node or buffer view at fault.
    std::string line = text;
    if (!url_.empty() && text.find(url_) == std::string::npos) {
        static const std::string kPrefix = "glTF: ";
        line = text.compare(0, kPrefix.size(), kPrefix) == 0 ? kPrefix + url_ + ": " + text.substr(kPrefix.size())
                                                              : url_ + ": " + text;
    }
    if (!loadError.empty())
        loadError += "\n";
    loadError += line;
    Tarv::printMessage(Tarv::LogError, "glTF", "%s", line.c_str());
}

// ------------------------------------------------------------ load step ---

int32_t GltfData::process(Resource::Job& job)
{
    // The file's bytes move out of the job into a holder the model may keep:
    // the buffer of a binary file then refers to its body there.
    auto file = std::make_shared<std::vector<uint8_t>>(std::move(job.data.bytes()));
    job.data.clear();
    if (process(file, job.request.url, &job))
        return Resource::Handler::Done;
    // A file that was read but cannot be used fails at once: no other source
    // would answer other bytes, and the owner hears of the failure.
    return job.isCancelled() ? int32_t(Resource::Handler::NextSource) : int32_t(Resource::Refused);
}

bool GltfData::process(const uint8_t* data, uint64_t size, const std::string& url, Resource::Job* job)
{
    if (size >= 4 && std::memcmp(data, "glTF", 4) == 0)
        binary = true;
    document = std::make_shared<Loader>();
    const bool read = binary ? document->readGlb(data, size) : document->readJson(data, size);
    return processDocument(read, url, job);
}

bool GltfData::process(const std::shared_ptr<std::vector<uint8_t>>& file, const std::string& url,
                       Resource::Job* job)
{
    const uint8_t* data = file ? file->data() : nullptr;
    const uint64_t size = file ? file->size() : 0;
    if (size >= 4 && std::memcmp(data, "glTF", 4) == 0)
        binary = true;
    document = std::make_shared<Loader>();
    const bool read = binary ? document->readGlb(file) : document->readJson(data, size);
    return processDocument(read, url, job);
}

bool GltfData::processDocument(bool read, const std::string& url, Resource::Job* job)
{
    const size_t slash = url.find_last_of("/\\");
    basePath = slash == std::string::npos ? std::string() : url.substr(0, slash + 1);
    url_ = url;
    if (!read) {
        // The owner may load many models: the message names the one refused.
        const size_t first = document->errors.find_first_not_of('\n');
        reportError("glTF: " + url + ": " +
                    (first == std::string::npos ? document->errors : document->errors.substr(first)));
        return false;
    }
    if (pendingRtcCenter.size() == 3) {
        document->rtcCenter = pendingRtcCenter;
        pendingRtcCenter.clear();
    }
    reportUnusedFeatures();
    buildNodeInstances(zUp);
    buildTextureRefs();
    createBufferLoads(job);
    validateRecords();
    prepareVertexData();
    createImageLoads(job);
    if (validated_ && !reportIfNothingToDraw())
        return false;
    return !(job && job->isCancelled());
}

void GltfData::reportUnusedFeatures()
{
    const Loader& d = *document;
    bool vertexColours = false;
    for (const Loader::Mesh& mesh : d.meshes)
        for (const Loader::Primitive& p : mesh.primitives)
            vertexColours = vertexColours || p.attributes.count(Loader::COLOR_0) != 0;
    // Once per model: a file with thousands of coloured primitives says it once.
    if (vertexColours)
        Tarv::printMessage(Tarv::LogWarning, "glTF",
                           "glTF: %s has vertex colours (COLOR_0), which are not drawn; its meshes show their "
                           "material colour",
                           url_.c_str());
    for (size_t n = 0; n < d.animations.size(); ++n)
        for (const Loader::AnimationSampler& sampler : d.animations[n].samplers)
            for (int32_t index : {sampler.input, sampler.output}) {
                if (index < 0 || static_cast<size_t>(index) >= d.accessors.size())
                    continue;
                const Loader::Accessor& a = d.accessors[static_cast<size_t>(index)];
                if (a.bufferView >= 0 && a.sparse.count == 0 && a.componentType == 5126)
                    continue;
                Tarv::printMessage(Tarv::LogWarning, "glTF",
                                   "glTF: %s: animation %d reads accessor %d, which is %s; its channels are not "
                                   "played",
                                   url_.c_str(), static_cast<int>(n), static_cast<int>(index),
                                   a.bufferView < 0      ? "without a buffer view"
                                   : a.sparse.count > 0 ? "sparse"
                                                        : "not of floats");
            }
    // Extensions a file uses without requiring them leave the model drawable
    // without them; what this reader does not apply is said once per model.
    std::string notApplied;
    for (const std::string& name : ModelLoader::unsupportedRequiredExtensions(d.extensionsUsed))
        if (name != "KHR_texture_transform")
            notApplied += (notApplied.empty() ? "" : ", ") + name;
    if (!notApplied.empty())
        Tarv::printMessage(Tarv::LogWarning, "glTF",
                           "glTF: %s uses extensions this reader does not apply (%s); it is drawn without them",
                           url_.c_str(), notApplied.c_str());
    if (std::find(d.extensionsUsed.begin(), d.extensionsUsed.end(), "KHR_texture_transform") !=
        d.extensionsUsed.end())
        Tarv::printMessage(Tarv::LogWarning, "glTF",
                           "glTF: %s uses KHR_texture_transform, which is not applied; its textures are drawn "
                           "without their offset, rotation and scale",
                           url_.c_str());
}

bool GltfData::reportIfNothingToDraw()
{
    if (!nothingLeftToDraw())
        return true;
    // Announcing it as loaded would give the owner a model it can neither
    // see nor place (its box would be empty).
    reportError("glTF: every primitive of " + url_ + " was skipped; the model has nothing to draw");
    return false;
}

bool GltfData::partsUsable(std::string* why)
{
    if (!document || validated_)
        return true;  // checked when the file was read
    validateRecords();
    prepareVertexData();
    if (!validated_ || reportIfNothingToDraw())
        return true;
    *why = "every primitive was skipped; the model has nothing to draw";
    return false;
}

bool GltfData::nothingLeftToDraw() const
{
    if (declaredPrimitives_ == 0)
        return false;
    for (const NodeInstance& instance : nodeInstances)
        if (!instance.primitives.empty())
            return false;
    return true;
}

void GltfData::buildNodeInstances(bool zUpOn)
{
    nodeInstances.clear();
    declaredPrimitives_ = 0;
    const Loader& d = *document;
    if (d.scenes.empty() || d.defaultScene < 0 || static_cast<size_t>(d.defaultScene) >= d.scenes.size())
        return;
    nodeInstances.resize(d.nodes.size());
    std::vector<char> onPath(d.nodes.size(), 0);
    for (int32_t top : d.scenes[static_cast<size_t>(d.defaultScene)].nodes) {
        Mat4d start = identity4d();
        if (zUpOn) {
            const double from[3] = {0, 1, 0}, to[3] = {0, 0, 1};
            start = toDouble(rotationBetween(from, to));
        }
        if (document->rtcCenter.size() == 3) {
            start = multiply(translation(document->rtcCenter[0], document->rtcCenter[1], document->rtcCenter[2]),
                             start);
            document->rtcCenter.clear();
        }
        visitNodeTree(start, top, onPath);
    }
}

// Files nest nodes as deep as their writer likes (a chain of thousands is
// valid glTF), so the tree is walked with a path of its own, not the loader
// thread's stack.
void GltfData::visitNodeTree(const Mat4d& start, int32_t top, std::vector<char>& onPath)
{
    const Loader& d = *document;
    struct PathStep {
        int32_t node;
        size_t nextChild;
    };
    std::vector<PathStep> path;
    if (visitNode(start, top, onPath))
        path.push_back({top, 0});
    while (!path.empty()) {
        const PathStep step = path.back();
        const std::vector<int32_t>& children = d.nodes[static_cast<size_t>(step.node)].children;
        if (step.nextChild >= children.size()) {
            onPath[static_cast<size_t>(step.node)] = 0;
            path.pop_back();
            continue;
        }
        ++path.back().nextChild;
        const int32_t child = children[step.nextChild];
        // The parent is on the path, so no visit below it rewrites its matrix.
        if (visitNode(nodeInstances[static_cast<size_t>(step.node)].worldMatrix, child, onPath))
            path.push_back({child, 0});
    }
}

bool GltfData::visitNode(const Mat4d& parent, int32_t index, std::vector<char>& onPath)
{
    const Loader& d = *document;
    if (index < 0 || static_cast<size_t>(index) >= d.nodes.size()) {
        reportError("glTF: node " + std::to_string(index) + " does not exist; the reference is skipped");
        return false;
    }
    if (onPath[static_cast<size_t>(index)]) {
        reportError("glTF: node " + std::to_string(index) + " is its own ancestor; the cycle is cut there");
        return false;
    }
    const Loader::Node& node = d.nodes[static_cast<size_t>(index)];
    NodeInstance& instance = nodeInstances[static_cast<size_t>(index)];
    instance.primitives.clear();
    instance.morphWeights.clear();
    if (node.mesh >= 0) {
        if (static_cast<size_t>(node.mesh) < d.meshes.size()) {
            buildPrimitiveRecords(node.mesh, instance.primitives);
            instance.morphWeights = d.meshes[static_cast<size_t>(node.mesh)].weights;
        } else {
            reportError("glTF: node " + std::to_string(index) + " names mesh " + std::to_string(node.mesh) +
                        ", which does not exist");
        }
    }
    Mat4d local = identity4d();
    if (node.matrix.size() == 16) {
        std::copy(node.matrix.begin(), node.matrix.end(), local.begin());
    } else {
        Mat4d t = identity4d(), r = identity4d(), s = identity4d();
        if (node.translation.size() == 3)
            t = translation(node.translation[0], node.translation[1], node.translation[2]);
        if (node.rotation.size() == 4)
            r = fromQuaternion(node.rotation[0], node.rotation[1], node.rotation[2], node.rotation[3]);
        if (node.scale.size() == 3)
            s = scaling(node.scale[0], node.scale[1], node.scale[2]);
        local = multiply(t, multiply(r, s));
    }
    instance.worldMatrix = multiply(parent, local);
    onPath[static_cast<size_t>(index)] = 1;
    return true;
}
void GltfData::createBufferLoads(Resource::Job* job)
{
    buffers.clear();
    Resource::ManagerLink* link = Resource::managerLink();
    for (Loader::Buffer& b : document->buffers) {
        auto data = std::make_shared<BufferData>();
        data->expectedLength = b.byteLength;
        if (b.hasData && b.file) {
            data->bytes.share(std::move(b.file), b.fileOffset, b.fileLength);
            data->setState(Resource::Handler::Active);
        } else if (b.hasData) {
            data->bytes = std::move(b.data);
            data->setState(Resource::Handler::Active);
        } else if (job && link) {
            Resource::Request request;
            request.url = Utils::joinUriPath(basePath, b.uri);
            request.flags = static_cast<uint8_t>(request.flags | Resource::Request::NoShare);
            data->priority = priority;
            Resource::setParent(data, shared_from_this());
            link->load(data, ownerId.load(), request);
        }
        buffers.push_back(data);
    }
}

void GltfData::createImageLoads(Resource::Job* job)
{
    images.clear();
    pendingImages.clear();
    Resource::ManagerLink* link = Resource::managerLink();
    const Loader& d = *document;
    for (size_t i = 0; i < d.images.size(); ++i) {
        const Loader::Image& img = d.images[i];
        auto bitmap = std::make_shared<ModelBitmap>();
        if (img.isDataUri) {
            std::vector<uint8_t> bytes;
            const bool read = Utils::decodeDataUri(bytes, img.uri, 0, false) && bytes.size() <= 0xFFFFFFFFu;
            const bool decoded = read && bitmap->decode(bytes.data(), static_cast<uint32_t>(bytes.size()));
            // As for images in buffer views: a texture lost without a word
            // would leave the model drawn untextured.
            if (!decoded) {
                const size_t typeEnd = img.uri.find_first_of(";,");
                reportError("glTF: image " + std::to_string(i) + " of " + url_ + " (a data URI of " +
                            (typeEnd == std::string::npos || typeEnd <= 5 ? std::string("no media type")
                                                                          : img.uri.substr(5, typeEnd - 5)) +
                            ") could not be decoded" + gltfDecodeReason(read));
            }
            bitmap->setState(Resource::Handler::Active);
        } else if (img.bufferView >= 0) {
            if (static_cast<size_t>(img.bufferView) < d.bufferViews.size()) {
                const Loader::BufferView& v = d.bufferViews[static_cast<size_t>(img.bufferView)];
                const uint64_t end = static_cast<uint64_t>(std::max(v.byteOffset, 0)) +
                                     static_cast<uint64_t>(std::max(v.byteLength, 0));
                if (v.buffer >= 0 && end <= bufferSize(static_cast<uint32_t>(v.buffer)) && v.byteLength > 0) {
                    // A model drawn black without a word would hide the fault.
                    if (!bitmap->decode(buffers[static_cast<size_t>(v.buffer)]->bytes.data() + v.byteOffset,
                                        static_cast<uint32_t>(v.byteLength)))
                        reportError("glTF: image " + std::to_string(i) + " in buffer view " +
                                    std::to_string(img.bufferView) + " of " + url_ + " could not be decoded" +
                                    gltfDecodeReason(true));
                } else
                    reportError("glTF: image " + std::to_string(i) + " in buffer view " +
                                std::to_string(img.bufferView) + " of " + url_ + " lies outside its buffer");
            } else
                reportError("glTF: image " + std::to_string(i) + " of " + url_ + " names buffer view " +
                            std::to_string(img.bufferView) + ", which does not exist");
            bitmap->setState(Resource::Handler::Active);
        } else if (img.uri.empty()) {
            // Without a source it would wait for ever, its textures sampled
            // as black; as an image without pixels they are left out.
            reportError("glTF: image " + std::to_string(i) + " of " + url_ +
                        " has neither a uri nor a buffer view; its textures are left out");
            bitmap->setState(Resource::Handler::Active);
        } else if (job && link && !img.uri.empty()) {
            Resource::Request request;
            request.url = Utils::joinUriPath(basePath, img.uri);
            request.flags = static_cast<uint8_t>(request.flags | Resource::Request::NoShare);
            bitmap->priority = priority;
            link->load(bitmap, ownerId.load(), request);
        }
        images.push_back(bitmap);
        pendingImages.push_back(static_cast<int32_t>(i));
    }
}

// ------------------------------------------------------------- queries ---

uint64_t GltfData::geometryMemoryUsage()
{
    if (!document)
        return 0;
    uint64_t sum = 0;
    for (const Loader::BufferView& v : document->bufferViews)
        if ((v.target == 34962 || v.target == 34963) && v.byteLength > 0)
            sum += static_cast<uint64_t>(v.byteLength);
    // Values read on the CPU (sparse, converted) get device buffers of their own.
    for (const NodeInstance& instance : nodeInstances)
        for (const PrimitiveRecord& r : instance.primitives)
            for (const AttributeView& view : r.attributes)
                if (view.onCpu)
                    sum += view.cpuData.size() * sizeof(float);
    return sum;
}

uint64_t GltfData::textureMemoryUsage()
{
    uint64_t sum = 0;
    for (const auto& i : images)
        if (i)
            sum += static_cast<uint64_t>(i->width * 5.333333333333333 * i->height);
    return sum;
}

void GltfData::describeAsset(Json::Value& object)
{
    object["type"] = "gltf";
    if (!document)
        return;
    object["version"] = document->version;
    object["generator"] = document->generator;
    object["minVersion"] = document->minVersion;
    object["copyright"] = document->copyright;
    if (document->animations.empty()) {
        object["animations"] = Json::Value();
        return;
    }
    Json::Value list(Json::arrayValue);
    for (const Loader::Animation& a : document->animations) {
        Json::Value e(Json::objectValue);
        e["name"] = a.name;
        e["start"] = a.startTime;
        e["stop"] = a.endTime;
        list.append(e);
    }
    object["animations"] = list;
}

std::vector<Material> GltfData::getMaterials()
{
    if (perBatchTextures || !document)
        return {};
    return document->materials;
}

std::vector<uint64_t> GltfData::getTextures()
{
    std::vector<uint64_t> out;
    for (const TextureRef& r : textureRefs)
        out.push_back(static_cast<uint64_t>(r.options) | (static_cast<uint64_t>(r.filters) << 16) |
                      (static_cast<uint64_t>(r.image) << 32) | (static_cast<uint64_t>(r.device) << 48));
    return out;
}

void GltfData::updateMaterial(int index, Material material)
{
    if (perBatchTextures || !document || index < 0 || static_cast<size_t>(index) >= document->materials.size())
        return;
    document->materials[static_cast<size_t>(index)] = material;
    for (auto& mesh : meshes) {
        if (!mesh)
            continue;
        for (Render::MeshBatch& batch : mesh->batches) {
            auto* info = static_cast<GltfBatchInfo*>(const_cast<void*>(batch.material.style));
            if (!info || info->materialIndex != index)
                continue;
            const uint32_t before = info->variantKey;
            std::copy(material.baseColorFactor, material.baseColorFactor + 4, batch.material.color);
            info->metallic = material.metallicFactor;
            info->roughness = material.roughnessFactor;
            std::copy(material.emissiveFactor, material.emissiveFactor + 3, info->emissive);
            batch.material.alphaTest = material.alphaMode == Loader::MASK;
            batch.material.blendMode = material.alphaMode == Loader::OPAQUE ? 0 : 1;
            if (material.alphaMode == Loader::MASK)
                info->variantKey |= 0x200;
            else
                info->variantKey &= ~0x200u;
            batch.material.alphaCutoff = material.alphaCutoff;
            batch.material.cullMode = material.doubleSided ? 2 : 0;
            for (int k = 0; k < 6; ++k) {
                const TextureInfo& t = textureOfKind(material, k);
                const bool lost = t.index >= 0 && static_cast<size_t>(t.index) < textureRefs.size() &&
                                  textureRefs[static_cast<size_t>(t.index)].lost;
                if (t.index < 0 || lost) {
                    info->variantKey &= ~kTextureFlag[k];
                    continue;
                }
                info->variantKey |= kTextureFlag[k];
                info->textures[k] = static_cast<size_t>(t.index) < textureRefs.size()
                                        ? textureRefs[static_cast<size_t>(t.index)].device
                                        : 0;
            }
            if (material.unlit)
                info->variantKey |= 0x400;
            else
                info->variantKey &= ~0x400u;
            if (info->variantKey != before) {
                info->programSetIndex = -1;
                info->declarationIndex = -1;
            }
        }
    }
}

void GltfData::reproject(Tarv::IProjection* source, Tarv::IProjection* target, const Mat4d& transform)
{
    if (!source || !target)
        return;
    auto convert = [&](double p[3]) { source->transform(target, p, true, 1, -1); };
    // A view that two nodes share is moved once, by its first node.
    std::vector<const uint8_t*> done;
    for (NodeInstance& instance : nodeInstances) {
        const Mat4d m = multiply(transform, instance.worldMatrix);
        double origin[3] = {m[12], m[13], m[14]};
        convert(origin);
        auto place = [&](const double in[3], double out[3]) {
            transformPoint(m, in, out);
            convert(out);
            for (int k = 0; k < 3; ++k)
                out[k] -= origin[k];
        };
        for (PrimitiveRecord& r : instance.primitives) {
            AttributeView& pos = r.attributes[0];
            uint8_t* bytes = const_cast<uint8_t*>(viewBytes(pos));
            if (!(r.flags & 0x1) || !bytes)
                continue;
            if (std::find(done.begin(), done.end(), bytes) != done.end())
                continue;
            done.push_back(bytes);
            Box box = emptyBox();
            for (uint32_t v = 0; v < pos.count; ++v) {
                float f[3];
                std::memcpy(f, bytes + static_cast<size_t>(v) * pos.stride, 12);
                const double p[3] = {f[0], f[1], f[2]};
                double q[3];
                place(p, q);
                growBox(box, q);
                for (int k = 0; k < 3; ++k)
                    f[k] = static_cast<float>(q[k]);
                std::memcpy(bytes + static_cast<size_t>(v) * pos.stride, f, 12);
            }
            if (pos.hasBounds) {
                Box moved = emptyBox();
                for (int corner = 0; corner < 8; ++corner) {
                    const double c[3] = {(corner & 1) ? pos.max[0] : pos.min[0], (corner & 2) ? pos.max[1] : pos.min[1],
                                         (corner & 4) ? pos.max[2] : pos.min[2]};
                    double q[3];
                    place(c, q);
                    growBox(moved, q);
                }
                box = moved;
            }
            for (int k = 0; k < 3; ++k) {
                pos.min[k] = box[static_cast<size_t>(k)];
                pos.max[k] = box[static_cast<size_t>(k) + 3];
            }
            pos.hasBounds = true;
            // Normals follow the new positions.
            AttributeView& normal = r.attributes[1];
            if ((r.flags & 0x2) && r.indices.byteLength != 0 && viewBytes(r.indices)) {
                std::vector<uint32_t> idx(r.indices.count);
                for (uint32_t i = 0; i < r.indices.count; ++i)
                    idx[i] = readIndexAt(viewBytes(r.indices) + static_cast<size_t>(i) * r.indices.stride,
                                         r.indices.componentType);
                std::vector<float> packed(static_cast<size_t>(pos.count) * 3), normals;
                for (uint32_t v = 0; v < pos.count; ++v)
                    std::memcpy(&packed[v * 3], bytes + static_cast<size_t>(v) * pos.stride, 12);
                computeSmoothNormals(idx.data(), packed.data(), normals, r.indices.count / 3, pos.count, 3);
                uint8_t* nb = const_cast<uint8_t*>(viewBytes(normal));
                if (!normal.cpuData.empty())
                    normal.cpuData = normals;
                else if (nb && normal.componentType == 5126)
                    for (uint32_t v = 0; v < pos.count && v < normal.count; ++v)
                        std::memcpy(nb + static_cast<size_t>(v) * normal.stride, &normals[v * 3], 12);
            }
        }
        instance.worldMatrix = translation(origin[0], origin[1], origin[2]);
    }
}

} // namespace Model
