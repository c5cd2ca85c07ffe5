#include "Model/ObjData.h"

#include "Model/ModelUtils.h"

#include "Resource/Manager.h"
#include "Resource/Texture.h"
#include "ResourceJobs/Job.h"
#include "Tarv/EngineLog.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <locale.h>

namespace Model {

namespace {

const char* const kNotDefined = "Not defined";

// A word of a statement with where it begins and ends, so a file name may be
// taken to the end of the line with its spaces.
struct ObjWord {
    const char* begin;
    const char* end;
};

std::vector<ObjWord> objWords(const char* begin, const char* end)
{
    std::vector<ObjWord> words;
    const char* p = begin;
    while (p < end) {
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
        const char* start = p;
        while (p < end && *p != ' ' && *p != '\t')
            ++p;
        if (p > start)
            words.push_back({start, p});
    }
    return words;
}

std::vector<std::string> tokens(const char* begin, const char* end)
{
    std::vector<std::string> out;
    for (const ObjWord& w : objWords(begin, end))
        out.emplace_back(w.begin, w.end);
    return out;
}

// The "C" locale: files write a full stop, and a host may run with a
// decimal comma, where the C library's own conversion stops at the '.'.
locale_t objClassicLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

float number(const std::string& s)
{
    return static_cast<float>(strtod_l(s.c_str(), nullptr, objClassicLocale()));
}

// A one-based (or negative, counted back from the end) reference as a
// zero-based index; -1 when it names no entry of a list of count entries.
int32_t reference(const std::string& part, size_t count)
{
    const long r = std::strtol(part.c_str(), nullptr, 10);
    const long index = r > 0 ? r - 1 : r + static_cast<long>(count);
    return index >= 0 && static_cast<size_t>(index) < count ? static_cast<int32_t>(index) : -1;
}

// A file named in an OBJ or MTL file, relative to it: exporters on Windows
// write ".\red.png" or "maps\red.png"; the separators become slashes and
// a leading "./" goes.
std::string objFileName(std::string name)
{
    std::replace(name.begin(), name.end(), '\\', '/');
    while (name.compare(0, 2, "./") == 0)
        name.erase(0, 2);
    return name;
}

// The words of a statement after its keyword.
std::vector<ObjWord> objWordsAfterKeyword(const char* begin, const char* end)
{
    std::vector<ObjWord> words = objWords(begin, end);
    if (!words.empty())
        words.erase(words.begin());
    return words;
}

bool objIsNumber(const ObjWord& w)
{
    const std::string text(w.begin, w.end);
    char* stop = nullptr;
    strtod_l(text.c_str(), &stop, objClassicLocale());
    return stop && stop != text.c_str() && *stop == '\0';
}

// A texture statement's file: the options editors write before it ("-s 1 1
// 1", "-bm 0.5", "-clamp on") are passed over, and the name runs to the end
// of the line, spaces included ("map_Kd -bm 1 my texture.png").
std::string objMapFileName(const char* begin, const char* end)
{
    const std::vector<ObjWord> words = objWordsAfterKeyword(begin, end);
    size_t k = 0;
    while (k + 1 < words.size() && *words[k].begin == '-') {
        const std::string option(words[k].begin, words[k].end);
        ++k;
        size_t fixed = 0, upTo = 0;
        if (option == "-blendu" || option == "-blendv" || option == "-cc" || option == "-clamp" ||
            option == "-bm" || option == "-boost" || option == "-texres" || option == "-imfchan" ||
            option == "-type")
            fixed = 1;
        else if (option == "-mm")
            fixed = 2;
        else if (option == "-o" || option == "-s" || option == "-t")
            upTo = 3;
        for (size_t n = 0; n < fixed && k + 1 < words.size(); ++n)
            ++k;
        for (size_t n = 0; n < upTo && k + 1 < words.size() && objIsNumber(words[k]); ++n)
            ++k;
    }
    return words.empty() ? std::string() : std::string(words[k].begin, words.back().end);
}

// The text after a statement's keyword, from its first word to its last:
// material names as editors write them ("newmtl Hard Shiny Plastic").
std::string objRestOfLine(const char* begin, const char* end)
{
    const std::vector<ObjWord> words = objWordsAfterKeyword(begin, end);
    return words.empty() ? std::string() : std::string(words.front().begin, words.back().end);
}

// A material library's file: a name of several words when its first word
// is not itself a library ("mtllib my scene.mtl"); of a list of libraries
// only the first is read.
std::string objLibraryFileName(const char* begin, const char* end)
{
    const std::vector<ObjWord> words = objWordsAfterKeyword(begin, end);
    if (words.empty())
        return std::string();
    const std::string first(words.front().begin, words.front().end);
    if (words.size() == 1 || Utils::endsWithNoCase(first, ".mtl"))
        return first;
    return std::string(words.front().begin, words.back().end);
}

} // namespace

std::shared_ptr<ObjData> ObjData::create(const std::string&)
{
    return std::make_shared<ObjData>();
}

ObjData::ObjData()
{
    kind = Obj;
}

ObjData::~ObjData() = default;

int32_t ObjData::process(Resource::Job& job)
{
    const char* text = reinterpret_cast<const char*>(job.data.data());
    const size_t size = text ? job.data.size() : 0;
    // UTF-16 text would end at its first NUL byte: an empty model taken
    // for a loaded one.
    if (size >= 2 && ((static_cast<uint8_t>(text[0]) == 0xFF && static_cast<uint8_t>(text[1]) == 0xFE) ||
                      (static_cast<uint8_t>(text[0]) == 0xFE && static_cast<uint8_t>(text[1]) == 0xFF))) {
        job.setInvalid("it is UTF-16 text, and OBJ and MTL files are read as ASCII or UTF-8");
        return Resource::Refused;
    }
    if (!read(text ? text : "", size, job.request.url, &job))
        return Resource::Handler::NextSource;
    // Announcing a model without faces as loaded would give the owner
    // nothing to see or place.
    if (!materialLibrary && !hasFaces()) {
        job.setInvalid(pointAndLineStatements == 0
                           ? std::string("it has no faces to draw")
                           : "it has no faces to draw (its " + std::to_string(pointAndLineStatements) +
                                 " point and line statements are not drawn)");
        return Resource::Refused;
    }
    return Resource::Handler::Done;
}

bool ObjData::hasFaces() const
{
    for (const auto& g : groups)
        for (const auto& entry : g->subMeshes)
            if (!entry.second.indices.empty())
                return true;
    return false;
}

std::shared_ptr<Render::TextureResource> ObjData::loadTexture(const std::string& name, Resource::Job* job)
{
    if (!job)
        return nullptr;
    return std::make_shared<Render::TextureResource>(ownerId.load(), basePath + name,
                                                     Render::TextureOption::Repeat | Render::TextureOption::Unique |
                                                         Render::TextureOption::Mipmaps);
}

void ObjData::readFace(const std::vector<std::string>& t, const Group& lists, Group& group,
                       const std::string& material, std::vector<float>& corners, std::vector<uint32_t>& triangles)
{
    struct Ref {
        int32_t position = -1, texCoord = -1, normal = -1;
        bool hasTexCoord = false, hasNormal = false;
    };
    std::vector<Ref> refs;
    bool valid = true;
    for (size_t k = 1; k < t.size(); ++k) {
        const std::string& s = t[k];
        const size_t a = s.find('/');
        const size_t b = a == std::string::npos ? std::string::npos : s.find('/', a + 1);
        Ref r;
        r.position = reference(s.substr(0, a), lists.positions.size() / 3);
        if (a != std::string::npos) {
            const std::string uv = s.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
            r.hasTexCoord = !uv.empty();
            if (r.hasTexCoord)
                r.texCoord = reference(uv, lists.texCoords.size() / 2);
            if (b != std::string::npos) {
                const std::string nn = s.substr(b + 1);
                r.hasNormal = !nn.empty();
                if (r.hasNormal)
                    r.normal = reference(nn, lists.normals.size() / 3);
            }
        }
        refs.push_back(r);
    }
    // The first corner decides which parts the face carries; every
    // corner must then name existing entries of those lists.
    const bool uv = refs[0].hasTexCoord, nor = refs[0].hasNormal;
    for (const Ref& r : refs)
        if (r.position < 0 || (uv && r.texCoord < 0) || (nor && r.normal < 0))
            valid = false;
    SubMesh& sub = group.subMeshes[material];
    // Within one sub-mesh the lists stay parallel: a face that
    // differs from the sub-mesh's first face in its parts is dropped.
    if (!sub.positionRefs.empty() && (uv != !sub.texCoordRefs.empty() || nor != !sub.normalRefs.empty()))
        valid = false;
    if (!valid) {
        if (skippedFaces++ == 0)
            Tarv::printMessage(Tarv::LogWarning, "OBJ",
                               "OBJ face refers to vertex data that does not exist; such faces are skipped (%s)",
                               fileUrl.c_str());
        return;
    }
    // Concave faces (an L, a star) are cut into ears, convex ones fanned.
    corners.clear();
    for (const Ref& r : refs)
        for (int k = 0; k < 3; ++k)
            corners.push_back(lists.positions[static_cast<size_t>(r.position) * 3 + static_cast<size_t>(k)]);
    triangles.clear();
    triangulateFace(corners.data(), static_cast<uint32_t>(refs.size()), triangles);
    for (uint32_t c : triangles) {
        sub.positionRefs.push_back(refs[c].position);
        if (uv)
            sub.texCoordRefs.push_back(refs[c].texCoord);
        if (nor)
            sub.normalRefs.push_back(refs[c].normal);
    }
}

void ObjData::requestMaterialLibrary(const std::string& file)
{
    Resource::ManagerLink* link = Resource::managerLink();
    if (!link)
        return;
    auto library = std::make_shared<ObjData>();
    library->materialLibrary = true;
    Resource::Request request;
    request.url = basePath + file;
    library->fileUrl = request.url;
    request.flags = static_cast<uint8_t>(request.flags | Resource::Request::NoShare);
    library->ownerId.store(ownerId.load());
    link->load(library, ownerId.load(), request);
    pendingMaterialLoads.push_back(library);
}

bool ObjData::read(const char* text, size_t size, const std::string& url, Resource::Job* job)
{
    const size_t slash = url.find_last_of("/\\");
    basePath = slash == std::string::npos ? std::string() : url.substr(0, slash + 1);
    materials[kNotDefined] = std::make_shared<Material>();
    std::shared_ptr<Material> current = materials[kNotDefined];
    std::string currentName = kNotDefined;
    groups.clear();
    pointAndLineStatements = 0;
    fileUrl = url;
    auto first = std::make_shared<Group>();
    first->name = kNotDefined;
    groups.push_back(first);
    Group* group = first.get();

    std::vector<float> objCorners;
    std::vector<uint32_t> objTriangles;
    const char* p = text;
    const char* end = text + size;
    while (p < end && *p != '\0') {
        if (job && job->isCancelled())
            return false;
        const char* lineEnd = p;
        while (lineEnd < end && *lineEnd != '\n' && *lineEnd != '\0')
            ++lineEnd;
        const char* contentEnd = lineEnd;
        if (contentEnd > p && contentEnd[-1] == '\r')
            --contentEnd;
        const char* lineBegin = p;
        const std::vector<std::string> t = tokens(p, contentEnd);
        p = lineEnd < end && *lineEnd == '\n' ? lineEnd + 1 : lineEnd;
        if (t.empty())
            continue;
        const std::string& key = t[0];
        const size_t n = t.size() - 1;
        if (key == "v" && n >= 3) {
            for (int k = 1; k <= 3; ++k)
                first->positions.push_back(number(t[static_cast<size_t>(k)]));
        } else if (key == "vn" && n >= 3) {
            for (int k = 1; k <= 3; ++k)
                first->normals.push_back(number(t[static_cast<size_t>(k)]));
        } else if (key == "vt" && n >= 2) {
            first->texCoords.push_back(number(t[1]));
            first->texCoords.push_back(number(t[2]));
        } else if (key == "f" && n >= 3) {
            readFace(t, *first, *group, currentName, objCorners, objTriangles);
        } else if (key == "g") {
            auto g = std::make_shared<Group>();
            g->name = n >= 1 ? t[1] : std::string();
            groups.push_back(g);
            group = g.get();
            currentName = kNotDefined;
            current = materials[kNotDefined];
        } else if (key == "usemtl" && n >= 1) {
            currentName = objRestOfLine(lineBegin, contentEnd);
            if (!materials.count(currentName))
                materials[currentName] = std::make_shared<Material>();
        } else if (key == "mtllib" && n >= 1) {
            if (job)
                requestMaterialLibrary(objFileName(objLibraryFileName(lineBegin, contentEnd)));
        } else if (key == "p" || key == "l") {
            ++pointAndLineStatements;
        } else if (key == "newmtl" && n >= 1) {
            const std::string name = objRestOfLine(lineBegin, contentEnd);
            if (!materials.count(name)) {
                current = std::make_shared<Material>();
                materials[name] = current;
            } else {
                Tarv::printMessage(Tarv::LogWarning, "OBJ", "OBJ loader trying to define a material that is already defined.");
            }
        } else if ((key == "Ka" || key == "Kd") && n >= 3) {
            float* rgb = key == "Ka" ? current->ambient : current->diffuse;
            for (int k = 0; k < 3; ++k)
                rgb[k] = number(t[static_cast<size_t>(k) + 1]);
        } else if (key == "map_Kd" && n >= 1) {
            current->diffuseTexture = loadTexture(objFileName(objMapFileName(lineBegin, contentEnd)), job);
        } else if (key == "map_Bump" && n >= 1) {
            current->bumpTexture = loadTexture(objFileName(objMapFileName(lineBegin, contentEnd)), job);
        }
    }
    for (auto& g : groups)
        for (auto& entry : g->subMeshes)
            buildVertices(entry.second);
    return !(job && job->isCancelled());
}

void ObjData::buildVertices(SubMesh& sub)
{
    const Group& lists = *groups.front();
    const size_t m = sub.positionRefs.size();
    const bool hasNormals = !sub.normalRefs.empty();
    sub.hasTexCoords = !sub.texCoordRefs.empty();
    sub.indices.resize(m);
    sub.vertexPositions.assign(m * 3, 0.0f);
    sub.vertexNormals.assign(m * 3, 0.0f);
    sub.vertexTexCoords.assign(m * 2, 0.0f);
    std::map<std::string, uint32_t> keys;
    uint32_t next = 0;
    for (size_t c = 0; c < m; ++c) {
        const int32_t pr = sub.positionRefs[c];
        const int32_t tr = sub.hasTexCoords ? sub.texCoordRefs[c] : 0;
        const int32_t nr = hasNormals ? sub.normalRefs[c] : 0;
        const std::string key = std::to_string(tr) + "-" + std::to_string(nr) + "-" + std::to_string(pr);
        const auto found = keys.find(key);
        if (found != keys.end()) {
            sub.indices[c] = found->second;
            continue;
        }
        const uint32_t v = next++;
        keys.emplace(key, v);
        sub.indices[c] = v;
        std::copy_n(&lists.positions[static_cast<size_t>(pr) * 3], 3, &sub.vertexPositions[v * 3]);
        if (hasNormals)
            std::copy_n(&lists.normals[static_cast<size_t>(nr) * 3], 3, &sub.vertexNormals[v * 3]);
        if (sub.hasTexCoords) {
            sub.vertexTexCoords[v * 2] = lists.texCoords[static_cast<size_t>(tr) * 2];
            sub.vertexTexCoords[v * 2 + 1] = 1.0f - lists.texCoords[static_cast<size_t>(tr) * 2 + 1];
        }
    }
    sub.vertexPositions.resize(next * 3);
    sub.vertexNormals.resize(next * 3);
    sub.vertexTexCoords.resize(next * 2);
    if (!hasNormals) {
        std::fill(sub.vertexNormals.begin(), sub.vertexNormals.end(), 0.0f);
        for (size_t t = 0; t + 2 < m; t += 3) {
            const float* p0 = &sub.vertexPositions[sub.indices[t] * 3];
            const float* p1 = &sub.vertexPositions[sub.indices[t + 1] * 3];
            const float* p2 = &sub.vertexPositions[sub.indices[t + 2] * 3];
            const float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
            const float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
            float nrm[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
            const float len = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
            if (len != 0)
                for (float& x : nrm)
                    x /= len;
            for (size_t k = 0; k < 3; ++k)
                for (int j = 0; j < 3; ++j)
                    sub.vertexNormals[sub.indices[t + k] * 3 + static_cast<uint32_t>(j)] += nrm[j];
        }
        for (uint32_t v = 0; v < next; ++v) {
            float* nrm = &sub.vertexNormals[v * 3];
            const float len = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
            if (len != 0)
                for (int j = 0; j < 3; ++j)
                    nrm[j] /= len;
        }
    }
    sub.positionRefs.clear();
    sub.normalRefs.clear();
    sub.texCoordRefs.clear();
}

void ObjData::mergeMaterials()
{
    bool merged = false;
    while (!pendingMaterialLoads.empty()) {
        std::shared_ptr<ObjData>& library = pendingMaterialLoads.front();
        const int32_t state = library->getState();
        // Still loading: merged in a later frame.
        if (state != Resource::Handler::Active && state != Resource::Handler::Failed)
            break;
        if (state == Resource::Handler::Active) {
            for (const auto& m : library->materials)
                if (m.first != kNotDefined)
                    materials[m.first] = m.second;
        } else {
            // The manager names the library; this says which model lost it.
            Tarv::printMessage(Tarv::LogWarning, "OBJ",
                               "OBJ %s: its material library %s could not be loaded; faces of its materials are "
                               "drawn white",
                               fileUrl.c_str(), library->fileUrl.c_str());
        }
        if (Resource::ManagerLink* link = Resource::managerLink())
            link->cancel(library);
        pendingMaterialLoads.pop_front();
        merged = true;
    }
    if (merged)
        bindMaterials();
}

void ObjData::bindMaterials()
{
    for (const BatchMaterial& b : batchMaterials_) {
        if (b.mesh >= meshes.size() || !meshes[b.mesh] || b.batch >= meshes[b.mesh]->batches.size())
            continue;
        Render::MeshBatch& batch = meshes[b.mesh]->batches[b.batch];
        auto* info = static_cast<GltfBatchInfo*>(const_cast<void*>(batch.material.style));
        const auto it = materials.find(b.material);
        if (b.material == kNotDefined || it == materials.end() || !info)
            continue;
        const Material& m = *it->second;
        std::copy(m.diffuse, m.diffuse + 4, batch.material.color);
        const uint32_t before = info->variantKey;
        const uint32_t diffuse = m.diffuseTexture && m.diffuseTexture->data ? m.diffuseTexture->data->textureId : 0;
        const uint32_t bump = m.bumpTexture && m.bumpTexture->data ? m.bumpTexture->data->textureId : 0;
        // A texture is used once it is on the device, and only with texture
        // coordinates to read it by.
        if (diffuse && (info->variantKey & 0x8)) {
            info->textures[0] = diffuse;
            info->variantKey |= 0x10;
        }
        if (bump && (info->variantKey & 0x8)) {
            info->textures[1] = bump;
            info->variantKey |= 0x20;
        }
        if (info->variantKey != before) {
            info->programSetIndex = -1;
            info->declarationIndex = -1;
        }
    }
}

bool ObjData::activate()
{
    meshBounds.clear();
    meshes.clear();
    batchMaterials_.clear();
    for (const auto& g : groups) {
        if (g->subMeshes.empty())
            continue;
        auto mesh = std::make_shared<Render::RenderableMesh>();
        Box box = emptyBox();
        const int32_t meshIndex = static_cast<int32_t>(meshes.size());
        for (const auto& entry : g->subMeshes) {
            const SubMesh& sub = entry.second;
            const float white[4] = {1, 1, 1, 1};
            const uint32_t flags = 0x1 | 0x2 | (sub.hasTexCoords ? 0x8u : 0u);
            if (appendSimpleBatch(*mesh, sub.vertexPositions, sub.vertexNormals,
                                  sub.hasTexCoords ? &sub.vertexTexCoords : nullptr, sub.indices, white, flags,
                                  meshIndex, shadingRecord, box))
                batchMaterials_.push_back({meshes.size(), mesh->batches.size() - 1, entry.first});
        }
        if (mesh->batches.empty())
            continue;
        for (int k = 0; k < 6; ++k)
            mesh->bounds[k] = box[static_cast<size_t>(k)];
        mesh->stateFlags |= Tarv::IRender::Renderable::kReady;
        meshes.push_back(mesh);
        meshBounds.push_back(box);
    }
    bindMaterials();
    mergeMaterials();
    updateBounds();
    return true;
}

void ObjData::update()
{
    mergeMaterials();
    // Textures arrive after the model; they are bound in the frame they come.
    size_t ready = 0;
    for (const auto& m : materials)
        for (const auto* t : {&m.second->diffuseTexture, &m.second->bumpTexture})
            if (*t && (*t)->data && (*t)->data->textureId)
                ++ready;
    if (ready != boundTextures_) {
        boundTextures_ = ready;
        bindMaterials();
    }
}

} // namespace Model
