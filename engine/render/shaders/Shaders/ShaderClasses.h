#pragma once

// Every shader class of this library with its create function and its
// program texts; registerShaderClasses puts them into the render contexts'
// class table (the engine start-up calls it through registerRenderClasses).

#include "Render/IShader.h"
#include "Shaders/ShaderSupport.h"

#include <memory>
#include <vector>

namespace Render {

struct ShaderClass {
    const char* className;
    std::shared_ptr<Tarv::IRender::IShader> (*create)();
    std::vector<OGL20::ProgramSource> (*programSources)();  // null: the class keeps its texts to itself
};

const std::vector<ShaderClass>& shaderClasses();
void registerShaderClasses();

} // namespace Render
