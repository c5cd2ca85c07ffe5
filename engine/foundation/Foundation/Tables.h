#pragma once

#include <map>
#include <regex>
#include <string>

// Constant strings and name tables that the engine builds once when the
// library loads, and patterns compiled on first use. Immutable afterwards: any
// thread may read them.
namespace Foundation {
namespace Tables {

// Joins cache and archive paths.
extern const std::string pathSeparator;
// The standard Base64 alphabet; a character's value is its position.
extern const std::string base64Alphabet;

// Shader kinds of the render core, in table order; the last entry has no name.
constexpr int kShaderKindCount = 17;
extern const char* const shaderKindNames[kShaderKindCount];
// A known kind that is deliberately not part of the table.
extern const char* const parametricMeshCompressedName;

// The first string of every feature string table; a feature with this
// identifier counts as deleted.
extern const std::string lazyDeletedFeatureId;

// GeoJSON type name -> code (1 Point ... 9 FeatureCollection).
extern const std::map<std::string, int> geoJsonTypes;
// The code of a GeoJSON type name, 0 when the name is not one.
int geoJsonTypeCode(const std::string& name);

// Uniform names of the point-cloud geometric filters.
extern const std::string filterColorArrayUniform;
extern const std::string insideGeometricVolumeFilterUniform;
extern const std::string insideFilterInstanceUniform;
extern const std::string invObjViewProjMatUniform;
extern const std::string filterPlaneArrayUniform;
extern const std::string filterTranslationArrayUniform;

// Put in front of OpenGL shader sources: enables four optional extensions
// where the driver has them.
extern const std::string glslExtensionPrelude;

// Declaration finders of the shader converter (ECMAScript grammar). Compiled
// on first use, not at load: every program that links the engine would pay
// for them at start-up.
const std::regex& versionPattern();        // 1 version, 2 run of 'd'
const std::regex& attributePattern();      // 1 type, 2 name
const std::regex& varyingPattern();        // 1 type, 2 name
const std::regex& inputPattern();          // 1 qualifier, 2 type, 3 name
const std::regex& outputPattern();         // 1 qualifier, 2 type, 3 name
const std::regex& samplerTypePattern();    // 1 whole type, 2 without Shadow, 3 "Shadow"
const std::regex& samplerUniformPattern(); // 1 precision, 2 type, 3 "Shadow", 4 name
const std::regex& uniformPattern();        // 1 type, 2 name, 3 array suffix
const std::regex& valueTypePattern();      // no groups

} // namespace Tables
} // namespace Foundation
