#pragma once

// The records a graph description turns into: creation records with their
// typed parameter lists, texture requests and the capability record a node
// factory fills.

#include "Foundation/Mat44.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Tarv {
namespace FilterGraph {

template <class T>
struct Vec3 {
    T x = 0, y = 0, z = 0;
    Vec3() = default;
    Vec3(T x_, T y_, T z_) : x(x_), y(y_), z(z_) {}
    bool operator==(const Vec3& o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(const Vec3& o) const { return !(*this == o); }
};

template <class T>
struct Vec4 {
    T x = 0, y = 0, z = 0, w = 0;
    Vec4() = default;
    Vec4(T x_, T y_, T z_, T w_) : x(x_), y(y_), z(z_), w(w_) {}
    bool operator==(const Vec4& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
    bool operator!=(const Vec4& o) const { return !(*this == o); }
};

template <class T>
using Mat44 = Tarv::vmath::Mat44<T>;

struct TextureRequest {
    std::string kind;      // "COLOR", "DEPTH" or a special texture's name
    bool mandatory = true;
    std::string format;    // "RGBA", "DEPTHRGBA" or "DEPTH"
    std::set<std::string> flags;
};

struct TextureInput {
    int sourceIndex = 0;
    int sourceEntry = -1;
    TextureRequest request;
};

struct TextureOutput {
    TextureRequest request;
    int consumers = 0;
    int textureId = 0;
    int sizeMultiplier = 1;
};

struct FilterGraphNodeCapabilities {
    std::string helpText;
    std::set<std::string> roles;
    std::map<std::string, std::string> defaultNotZero;
    std::map<std::string, std::string> minNotZero;
    std::map<std::string, std::string> maxNotOne;
    std::map<std::string, std::set<std::string>> pickLists;
    std::map<std::string, std::set<std::string>> bitLists;
    std::map<std::string, int> rigidArraySizes;
    std::map<std::string, std::string> parameterHelpTexts;
    std::set<std::string> intParameters;
    std::set<std::string> rgbParameters;
    std::set<std::string> rgbaParameters;
    std::set<std::string> boolParameters;
    std::set<std::string> floatParameters;
    std::set<std::string> doubleParameters;
    std::set<std::string> stringParameters;
    std::set<std::string> intSetParameters;
    std::set<std::string> intArrayParameters;
    std::set<std::string> rgbArrayParameters;
    std::set<std::string> rgbaArrayParameters;
    std::set<std::string> floatArrayParameters;
    std::set<std::string> doubleArrayParameters;
    std::set<std::string> mat44DoubleParameters;
    std::set<std::string> mat44FloatParameters;
    std::set<std::string> vec4FloatParameters;
    std::set<std::string> vec4FloatArrayParameters;
    std::set<std::string> vec4DoubleParameters;
    std::set<std::string> vec3FloatParameters;
    std::set<std::string> vec3FloatArrayParameters;
    std::set<std::string> vec3DoubleParameters;
    std::vector<TextureRequest> inputTextures;
    std::set<std::string> mustOutputValues;
    std::set<std::string> mustInputValues;
    std::set<std::string> specialTextureProvide;

    void clear() { *this = FilterGraphNodeCapabilities(); }
};

template <class T>
using NamedList = std::vector<std::pair<std::string, T>>;

struct NodeCreateInfo {
    std::string name;
    std::string type;
    bool active = true;
    bool start = false;
    std::set<int> parents;
    std::vector<std::pair<int, std::string>> valueLinks;
    std::set<std::string> outputValues;
    std::vector<TextureInput> textureInputs;
    NamedList<int> intParameters;
    NamedList<bool> boolParameters;
    NamedList<float> floatParameters;
    NamedList<double> doubleParameters;
    NamedList<std::string> stringParameters;
    NamedList<std::set<int>> intSetParameters;
    NamedList<std::vector<int>> intArrayParameters;
    NamedList<std::vector<float>> floatArrayParameters;
    NamedList<std::vector<double>> doubleArrayParameters;
    NamedList<Mat44<double>> mat44DoubleParameters;
    NamedList<Mat44<float>> mat44FloatParameters;
    NamedList<Vec4<double>> vec4DoubleParameters;
    NamedList<Vec4<float>> vec4FloatParameters;
    NamedList<std::vector<Vec4<float>>> vec4FloatArrayParameters;
    NamedList<Vec3<double>> vec3DoubleParameters;
    NamedList<Vec3<float>> vec3FloatParameters;
    NamedList<std::vector<Vec3<float>>> vec3FloatArrayParameters;
    int nodeId = -1;
};

} // namespace FilterGraph
} // namespace Tarv
