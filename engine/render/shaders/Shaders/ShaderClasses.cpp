#include "Shaders/ShaderClasses.h"

#include "Shaders/BillboardShader.h"
#include "Shaders/CfdShader.h"
#include "Shaders/CityShader.h"
#include "Shaders/CaeShaders.h"
#include "Shaders/CommandShader.h"
#include "Shaders/CubeMappedShader.h"
#include "Shaders/DefaultShader.h"
#include "Shaders/FeaturePolygonShader.h"
#include "Shaders/FeatureShaders.h"
#include "Shaders/ImpostorShader.h"
#include "Shaders/LightCloudShader.h"
#include "Shaders/LineCloudShader.h"
#include "Shaders/Map2DShader.h"
#include "Shaders/ParametricCompressedMeshShader.h"
#include "Shaders/ParametricInstanceShader.h"
#include "Shaders/ParametricLineShaders.h"
#include "Shaders/ParametricMeshShader.h"
#include "Shaders/ParametricSelectedShader.h"
#include "Shaders/ModelShader.h"
#include "Shaders/PointCloudShader.h"
#include "Shaders/PointShader.h"
#include "Shaders/SimpleLineShader.h"
#include "Shaders/SkyCubeShader.h"
#include "Shaders/SkyShader.h"
#include "Shaders/TerrainShader.h"
#include "Shaders/TextShaders.h"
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
        {"Render::OGL20::CubeMappedShader", &CubeMappedShader::create, &CubeMappedShader::programSources},
        {"Render::OGL20::DiffuseShader", &DiffuseShader::create, &DiffuseShader::programSources},
        {"Render::OGL20::ImpostorShader", &ImpostorShader::create, &ImpostorShader::programSources},
        {"Render::OGL20::Map2DShader", &Map2DShader::create, &Map2DShader::programSources},
        {"Render::OGL20::PointShader", &PointShader::create, &PointShader::programSources},
        {"Render::OGL20::SkyCubeShader", &SkyCubeShader::create, &SkyCubeShader::programSources},
        {"Render::OGL20::SkyShader", &SkyShader::create, &SkyShader::programSources},
        {"Render::OGL20::FeaturePolygonShader", &FeaturePolygonShader::create, &FeaturePolygonShader::programSources},
        {"Render::OGL20::FeatureLineShader", &FeatureLineShader::create, &FeatureLineShader::programSources},
        {"Render::OGL20::FeaturePointShader", &FeaturePointShader::create, &FeaturePointShader::programSources},
        {"Render::OGL20::FeatureArcShader", &FeatureArcShader::create, &FeatureArcShader::programSources},
        {"Render::OGL20::BillboardShader", &BillboardShader::create, &BillboardShader::programSources},
        {"Render::OGL20::SkirtShader", &SkirtShader::create, &SkirtShader::programSources},
        {"Render::OGL20::SlugShader", &SlugShader::create, &SlugShader::programSources},
        {"Render::OGL20::TextAtlasShader", &TextAtlasShader::create, &TextAtlasShader::programSources},
        {"Render::OGL20::SimpleLineShader", &SimpleLineShader::create, &SimpleLineShader::programSources},
        {"Render::OGL20::CAEPolyShader", &CAEPolyShader::create, &CAEPolyShader::programSources},
        {"Render::OGL20::CAEGridShader", &CAEGridShader::create, &CAEGridShader::programSources},
        {"Render::OGL20::LegendShader", &LegendShader::create, &LegendShader::programSources},
        {"Render::OGL20::CommandShader", &CommandShader::create, nullptr},
        {"Render::OGL20::InstancedVoxelShader", &InstancedVoxelShader::create, &InstancedVoxelShader::programSources},
        {"Render::OGL20::ModelShader", &ModelShader::create, nullptr},
        {"Render::OGL20::KVTRShader", &KVTRShader::create, nullptr},
        {"Render::OGL20::LightCloudShader", &LightCloudShader::create, nullptr},
        {"Render::OGL20::LineCloudShader", &LineCloudShader::create, nullptr},
        {"Render::OGL20::ParametricMeshShader", &ParametricMeshShader::create, &ParametricMeshShader::programSources},
        {"Render::OGL20::ParametricCompressedMeshShader", &ParametricCompressedMeshShader::create,
         &ParametricCompressedMeshShader::programSources},
        {"Render::OGL20::ParametricSelectedShader", &ParametricSelectedShader::create,
         &ParametricSelectedShader::programSources},
        {"Render::OGL20::ParametricLineShader", &ParametricLineShader::create, &ParametricLineShader::programSources},
        {"Render::OGL20::ParametricSelectedLineShader", &ParametricSelectedLineShader::create,
         &ParametricSelectedLineShader::programSources},
        {"Render::OGL20::ParametricInstanceShader", &ParametricInstanceShader::create,
         &ParametricInstanceShader::programSources},
        {"Render::OGL20::CityShader", &CityShader::create, &CityShader::programSources},
        {"Render::OGL20::CityTexShader", &CityTexShader::create, &CityTexShader::programSources},
        {"Render::OGL20::BramletMeshShader", &BramletMeshShader::create, &BramletMeshShader::programSources},
    };
    return classes;
}

void registerShaderClasses()
{
    for (const ShaderClass& c : shaderClasses())
        ContextTables::registerShader(c.className, c.create);
}

} // namespace Render
