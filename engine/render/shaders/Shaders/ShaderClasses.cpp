#include "Shaders/ShaderClasses.h"

#include "Shaders/DefaultShader.h"
#include "Shaders/ModelShader.h"
#include "Shaders/PointShader.h"
#include "Shaders/TerrainShader.h"
#include "Shaders/VoxelShader.h"
#include "Shaders/WaterShader.h"
#include "context/ContextTables.h"

namespace Render {

const std::vector<ShaderClass>& shaderClasses()
{
    using namespace OGL20;
    static const std::vector<ShaderClass> classes = {
        {"Render::OGL20::DefaultShader", &DefaultShader::create, nullptr},
        {"Render::OGL20::TerrainShader", &TerrainShader::create, &TerrainShader::programSources},
        {"Render::OGL20::WaterShader", &WaterShader::create, &WaterShader::programSources},
        {"Render::OGL20::PointShader", &PointShader::create, &PointShader::programSources},
        {"Render::OGL20::InstancedVoxelShader", &InstancedVoxelShader::create, &InstancedVoxelShader::programSources},
        {"Render::OGL20::ModelShader", &ModelShader::create, nullptr},
    };
    return classes;
}

void registerShaderClasses()
{
    for (const ShaderClass& c : shaderClasses())
        ContextTables::registerShader(c.className, c.create);
}

} // namespace Render
