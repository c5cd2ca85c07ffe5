// glTF and GLB load time: our document reader and model load step against
// tinygltf on the same files. The document pair parses JSON and sections and
// keeps the buffers; the model pair also decodes the embedded images (tinygltf
// through its stb_image loader, the model through the engine's decoders) and,
// for the model, walks the scene, checks every view and prepares vertices;
// the model pair runs only when both decoded the same texels.
// The whole-load pair starts from the file and also reads the external
// buffers and images and decodes the images (tinygltf through stb_image).
//
// Both sides run with the same fixed allocator thresholds. Left dynamic, the
// heap's trim threshold follows the largest block freed so far, so whichever
// pair ran first decided whether every later iteration handed its heap top
// back to the kernel and faulted it in again (a 4x swing on the embedded
// box, the image's 134 KB against stb_image's 178 KB). A running engine has
// long freed blocks larger than these models' images and buffers.

#include "Model/GltfData.h"
#include "Model/GltfLoader.h"
#include "Model/ModelUtils.h"
#include "Resource/StreamFiles.h"
#include "ResourceJobs/Handler.h"
#include "ResourceJobs/Job.h"

#include "Image/Bitmap.h"

#include <benchmark/benchmark.h>
#include <tiny_gltf.h>

#include <malloc.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

struct ModelLoadFixedAllocator {
    ModelLoadFixedAllocator()
    {
        mallopt(M_MMAP_THRESHOLD, 8 << 20);
        mallopt(M_TRIM_THRESHOLD, 16 << 20);
    }
} gModelLoadFixedAllocator;

struct Sample {
    const char* name;
    std::string path;
};

const std::vector<Sample>& samples()
{
    static const std::vector<Sample> list = {
        {"BoxTextured.glb", std::string(MODELS_DATA) + "/BoxTextured.glb"},
        {"BoxTexturedEmbedded.gltf", std::string(MODELS_DATA) + "/BoxTexturedEmbedded.gltf"},
        // 1.8 MB of geometry in 29 meshes, from the assimp-testmodels package.
        {"2CylinderEngine.glb", "/usr/share/assimp/models/glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb"},
        // Geometry in an external buffer and six external PNG and JPEG images.
        {"ClearCoatTest.gltf", "/usr/share/assimp/models/glTF2/ClearCoat-glTF/ClearCoatTest.gltf"},
    };
    return list;
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool noImages(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int, void*)
{
    return true;
}

void OwnDocument(benchmark::State& state)
{
    const Sample& s = samples()[static_cast<size_t>(state.range(0))];
    const std::vector<uint8_t> bytes = readFile(s.path);
    if (bytes.empty()) {
        state.SkipWithError("sample file missing");
        return;
    }
    const bool glb = bytes.size() >= 4 && bytes[0] == 'g' && bytes[1] == 'l';
    for (auto _ : state) {
        ModelLoader::GltfLoader doc;
        const bool ok = glb ? doc.readGlb(bytes.data(), bytes.size()) : doc.readJson(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(ok);
    }
    state.SetLabel(s.name);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void TinyGltfDocument(benchmark::State& state)
{
    const Sample& s = samples()[static_cast<size_t>(state.range(0))];
    const std::vector<uint8_t> bytes = readFile(s.path);
    if (bytes.empty()) {
        state.SkipWithError("sample file missing");
        return;
    }
    const bool glb = bytes.size() >= 4 && bytes[0] == 'g' && bytes[1] == 'l';
    for (auto _ : state) {
        tinygltf::TinyGLTF loader;
        loader.SetImageLoader(noImages, nullptr);
        tinygltf::Model model;
        std::string err, warn;
        const bool ok = glb ? loader.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(),
                                                          static_cast<unsigned>(bytes.size()))
                            : loader.LoadASCIIFromString(&model, &err, &warn,
                                                         reinterpret_cast<const char*>(bytes.data()),
                                                         static_cast<unsigned>(bytes.size()), "");
        benchmark::DoNotOptimize(ok);
    }
    state.SetLabel(s.name);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

// Whether the model decoded the same texels as tinygltf (stb_image, RGBA)
// from the same file's embedded images: otherwise the pair would time
// different work.
bool sameTexelsAsTinyGltf(const std::vector<uint8_t>& bytes, const std::shared_ptr<std::vector<uint8_t>>& file,
                          const std::string& path)
{
    Model::GltfData own(false);
    if (!own.process(file, path, nullptr))
        return false;
    tinygltf::TinyGLTF loader;
    tinygltf::Model peer;
    std::string err, warn;
    const bool glb = bytes.size() >= 4 && bytes[0] == 'g' && bytes[1] == 'l';
    const bool ok = glb ? loader.LoadBinaryFromMemory(&peer, &err, &warn, bytes.data(),
                                                      static_cast<unsigned>(bytes.size()))
                        : loader.LoadASCIIFromString(&peer, &err, &warn, reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<unsigned>(bytes.size()), "");
    if (!ok || own.images.size() != peer.images.size())
        return false;
    for (size_t i = 0; i < peer.images.size(); ++i) {
        const Tarv::Bitmap& a = *own.images[i];
        const tinygltf::Image& b = peer.images[i];
        if (a.width != b.width || a.height != b.height || b.component != 4 || (a.channels != 3 && a.channels != 4))
            return false;
        const size_t n = static_cast<size_t>(a.width) * static_cast<size_t>(a.height);
        if (a.pixels.size() < n * static_cast<size_t>(a.channels) || b.image.size() < n * 4)
            return false;
        for (size_t p = 0; p < n; ++p) {
            const uint8_t* x = &a.pixels[p * static_cast<size_t>(a.channels)];
            const uint8_t* y = &b.image[p * 4];
            if (x[0] != y[0] || x[1] != y[1] || x[2] != y[2] || (a.channels == 4 ? x[3] : 255) != y[3])
                return false;
        }
    }
    return true;
}

void OwnModelLoad(benchmark::State& state)
{
    const Sample& s = samples()[static_cast<size_t>(state.range(0))];
    const std::vector<uint8_t> bytes = readFile(s.path);
    if (bytes.empty()) {
        state.SkipWithError("sample file missing");
        return;
    }
    // The file's bytes in a holder of their own, as the engine's file job
    // hands them over (a binary file's buffer stays where it lies there);
    // tinygltf gets the same bytes in memory.
    const auto file = std::make_shared<std::vector<uint8_t>>(bytes);
    if (!sameTexelsAsTinyGltf(bytes, file, s.path)) {
        state.SkipWithError("the model's texels differ from tinygltf's");
        return;
    }
    for (auto _ : state) {
        Model::GltfData model(false);
        const bool ok = model.process(file, s.path, nullptr);
        benchmark::DoNotOptimize(ok);
    }
    state.SetLabel(s.name);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void TinyGltfModelLoad(benchmark::State& state)
{
    const Sample& s = samples()[static_cast<size_t>(state.range(0))];
    const std::vector<uint8_t> bytes = readFile(s.path);
    if (bytes.empty()) {
        state.SkipWithError("sample file missing");
        return;
    }
    const bool glb = bytes.size() >= 4 && bytes[0] == 'g' && bytes[1] == 'l';
    for (auto _ : state) {
        tinygltf::TinyGLTF loader;
        tinygltf::Model model;
        std::string err, warn;
        const bool ok = glb ? loader.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(),
                                                          static_cast<unsigned>(bytes.size()))
                            : loader.LoadASCIIFromString(&model, &err, &warn,
                                                         reinterpret_cast<const char*>(bytes.data()),
                                                         static_cast<unsigned>(bytes.size()), "");
        benchmark::DoNotOptimize(ok);
    }
    state.SetLabel(s.name);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

// The whole load of a model as the engine runs it before the device upload:
// the file read as the file source reads it, the document, the external
// buffers and images handed to their handlers as their loads do (read and
// decoded), and the checks and vertex preparation that run once every buffer
// is there.
class WholeGltfLoad : public Model::GltfData {
public:
    WholeGltfLoad() : Model::GltfData(false) {}
    bool run(const std::string& path)
    {
        Resource::Job file;
        file.request.url = path;
        if (!Utils::loadFile(file.data, path) || Model::GltfData::process(file) != Resource::Handler::Done)
            return false;
        for (size_t i = 0; i < buffers.size(); ++i) {
            const ModelLoader::GltfLoader::Buffer& b = document->buffers[i];
            if (b.hasData || b.uri.empty())
                continue;
            Resource::Job job;
            if (!Utils::loadFile(job.data, Utils::joinPath(basePath, b.uri)) ||
                buffers[i]->process(job) != Resource::Handler::Done)
                return false;
            buffers[i]->setState(Resource::Handler::Active);
        }
        for (size_t i = 0; i < images.size(); ++i) {
            const ModelLoader::GltfLoader::Image& image = document->images[i];
            if (image.isDataUri || image.bufferView >= 0 || image.uri.empty())
                continue;
            Resource::Job job;
            if (!Utils::loadFile(job.data, Utils::joinPath(basePath, image.uri)) ||
                images[i]->process(job) != Resource::Handler::Done)
                return false;
        }
        validateRecords();
        prepareVertexData();
        return !nodeInstances.empty();
    }
};

void OwnWholeLoad(benchmark::State& state)
{
    const Sample& s = samples()[static_cast<size_t>(state.range(0))];
    if (readFile(s.path).empty()) {
        state.SkipWithError("sample file missing");
        return;
    }
    for (auto _ : state) {
        WholeGltfLoad model;
        if (!model.run(s.path)) {
            state.SkipWithError("load failed");
            break;
        }
    }
    state.SetLabel(s.name);
}

// tinygltf from the file, with its external files and stb_image decoding.
void TinyGltfWholeLoad(benchmark::State& state)
{
    const Sample& s = samples()[static_cast<size_t>(state.range(0))];
    if (readFile(s.path).empty()) {
        state.SkipWithError("sample file missing");
        return;
    }
    const bool glb = s.path.size() > 4 && s.path.compare(s.path.size() - 4, 4, ".glb") == 0;
    for (auto _ : state) {
        tinygltf::TinyGLTF loader;
        tinygltf::Model model;
        std::string err, warn;
        const bool ok = glb ? loader.LoadBinaryFromFile(&model, &err, &warn, s.path)
                            : loader.LoadASCIIFromFile(&model, &err, &warn, s.path);
        if (!ok)
            state.SkipWithError(err.c_str());
        benchmark::DoNotOptimize(ok);
    }
    state.SetLabel(s.name);
}

BENCHMARK(OwnDocument)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(TinyGltfDocument)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(OwnModelLoad)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(TinyGltfModelLoad)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(OwnWholeLoad)->DenseRange(2, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(TinyGltfWholeLoad)->DenseRange(2, 3)->Unit(benchmark::kMillisecond);

} // namespace
