#pragma once

// "SampleLayer": how a layer loads a data file of its own format through a
// host data source and draws it. At creation it asks the resource manager for
// "SampleDataSource://testData.dat" (served by a source the host added with
// Tarv::kTerra::addDataSource) and draws the coloured line segments it holds.
//
// The file: u32 little-endian vertex count n, then n vertices of 28 bytes
// (x, y, z, red, green, blue, alpha as 32-bit floats). Vertices 2k and 2k + 1
// are segment k; an odd last vertex draws nothing; bytes after the last
// vertex are ignored.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ResourceJobs/Handler.h"
#include "Shaders/ShaderRecords.h"
#include "Tarv/IBaseLayer.h"

namespace Sample {

// The line data of one load: read on a resource thread, uploaded on the
// render thread.
class SampleData : public Resource::Handler {
public:
    static constexpr uint32_t kVertexBytes = 28;

    SampleData() : Resource::Handler(100) {}
    ~SampleData() override;

    int32_t process(Resource::Job& job) override;
    bool activate() override;
    bool deactivate() override;

    // Reads the file; false (with the warning logged) when it is too short.
    bool read(const uint8_t* bytes, size_t length);

    std::vector<uint8_t> lineVertices;  // the CPU copy, empty after activation
    Render::RenderableSimpleLines lines;
};

class SampleLayer : public Tarv::IBaseLayer {
public:
    using Handler = bool (SampleLayer::*)(const Json::Value& params, Json::Value& result);
    static constexpr const char* kAddress = "SampleDataSource://testData.dat";

    explicit SampleLayer(int32_t id) : IBaseLayer(id) {}
    ~SampleLayer() override;
    static Tarv::IBaseLayer* create(int32_t id) { return new SampleLayer(id); }

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    void render(const Tarv::LayerRenderArgs& args) override;
    void release() override;

    // Accepts any parameters; the load does not depend on them.
    bool configure(const Json::Value& params, Json::Value& result);

    const std::shared_ptr<SampleData>& data() const { return sampleData_; }

private:
    std::map<std::string, Handler> commands_;
    std::shared_ptr<SampleData> sampleData_;
};

} // namespace Sample
