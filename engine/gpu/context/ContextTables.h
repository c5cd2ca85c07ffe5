#pragma once

#include "Render/IFullscreenFilter.h"
#include "Render/IShader.h"

#include <memory>
#include <string>

namespace Tarv {
namespace RenderCore {
class IDevice;
}
} // namespace Tarv

namespace Render {

using ShaderFactory = std::shared_ptr<Tarv::IRender::IShader> (*)();
using FilterFactory = std::shared_ptr<IFullscreenFilter> (*)(IPrepFilter* prepFilter);
using PrepFilterFactory = std::shared_ptr<IPrepFilter> (*)();

// Where the shader and filter classes of the layers above register their
// create functions by class name ("Render::OGL20::DefaultShader"). The render
// contexts fill their tables from it; a class nobody registered is taken by
// a stand-in that draws nothing.
namespace ContextTables {

void registerShader(const std::string& className, ShaderFactory factory);
void registerFilter(const std::string& className, FilterFactory factory);
void registerPrepFilter(const std::string& className, PrepFilterFactory factory);
void clearRegistrations();

std::shared_ptr<Tarv::IRender::IShader> createShader(const std::string& className);
std::shared_ptr<IFullscreenFilter> createFilter(const std::string& className, const std::string& reportedName,
                                                IPrepFilter* prepFilter);
std::shared_ptr<IPrepFilter> createPrepFilter(const std::string& className, Tarv::RenderCore::IDevice* device);

} // namespace ContextTables

// Stand-ins until the classes exist: a shader that accepts nothing, a filter
// that never runs but reports its class's name, a prep filter without targets.
class StandInShader final : public Tarv::IRender::IShader {
public:
    explicit StandInShader(std::string className) : className_(std::move(className)) {}
    bool initialize() override { return true; }
    void beginFrame(uint32_t, const Foundation::Camera&, const RenderOptions&) override {}
    const std::string& className() const { return className_; }

private:
    std::string className_;
};

class StandInFilter : public IFullscreenFilter {
public:
    explicit StandInFilter(std::string name) : name_(std::move(name)) {}
    bool isEnabled() override { return false; }
    std::string getName() override { return name_; }
    void render(uint32_t, MainDepthRecord*, uint32_t, uint32_t*) override {}
    void update(const Foundation::Camera&, const RenderOptions&, const RenderList&, const ClearInfo&) override {}

private:
    std::string name_;
};

class StandInPrepFilter : public IPrepFilter {
public:
    explicit StandInPrepFilter(Tarv::RenderCore::IDevice* device) : device_(device) {}
    bool isEnabled() override { return false; }
    int32_t getInputKind(int32_t) override { return 1; }
    std::string getName() override { return "PrepFilter"; }
    void render(uint32_t, MainDepthRecord*, uint32_t, uint32_t*) override {}
    void update(const Foundation::Camera&, const RenderOptions&, const RenderList&, const ClearInfo&) override {}
    void renderDepth(const Foundation::Camera&, const RenderList&) override {}
    void bindTarget(uint32_t frameBuffer) override;
    void setFullscreenPassState() override {}
    DepthInfo getDepthInfo() override { return DepthInfo(); }
    uint32_t getDepthFrameBuffer() override { return 0; }
    bool usesPackedDepth() override { return false; }

private:
    Tarv::RenderCore::IDevice* device_;
};

} // namespace Render
