#pragma once

// Small routines every model reader shares: base64 data URIs, path joining,
// JSON member readers, rotations and the normal and tangent generators.

#include <json/value.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Utils {

// Decodes a base64 data URI of any media type ("data:<type>[;parameters];base64,").
// With checkLength, a payload whose size differs from expectedLength is
// refused. The output is untouched on false.
bool decodeDataUri(std::vector<uint8_t>& out, const std::string& uri, uint64_t expectedLength, bool checkLength);
// Whether the text is a data URI (of any form): such a text never names a file.
bool isDataUri(const std::string& uri);
// Whether the text ends with the ending, letters compared without case
// (file names as exporters write them: "MODEL.STL").
bool endsWithNoCase(const std::string& text, const char* ending);
// "" + a -> a; "m/" + a -> m/a; "m" + a -> m/a.
std::string joinPath(const std::string& base, const std::string& name);
// A file a glTF file names by a relative URI, joined to the folder of the
// model: the URI is percent-encoded as exporters write it ("my%20image.png"),
// so its escapes are decoded unless the model came from the web, whose
// addresses keep them. An escape that is not two hex digits, or that would
// give a NUL byte, stays as written.
std::string joinUriPath(const std::string& base, const std::string& uri);

// The member converted to the type when the object has it (whatever its
// value: null reads as 0 or ""), else the fallback. A value the conversion
// cannot take (an object where a number is expected, a number out of range)
// also gives the fallback.
double jsonGetDouble(const Json::Value& object, const char* name, double fallback);
int jsonGetInt(const Json::Value& object, const char* name, int fallback);
std::string jsonGetString(const Json::Value& object, const char* name, const std::string& fallback);

// Conversions of single values with the same rules.
double jsonToDouble(const Json::Value& value, double fallback);
int jsonToInt(const Json::Value& value, int fallback);
// The string a member holds as jsonGetString reads it: "" for null, the
// fallback for anything else that is no string.
std::string jsonToString(const Json::Value& value, const std::string& fallback);

} // namespace Utils

namespace Model {

// Column-major 4x4 matrices for column vectors (element c * 4 + r).
using Mat4d = std::array<double, 16>;
using Mat4f = std::array<float, 16>;

Mat4d identity4d();
Mat4d multiply(const Mat4d& a, const Mat4d& b);  // a x b: b acts first
bool invert(const Mat4d& m, Mat4d& out);         // false (out untouched) when singular
Mat4d translation(double x, double y, double z);
Mat4d scaling(double x, double y, double z);
// The rotation of a unit quaternion (x, y, z, w).
Mat4d fromQuaternion(double x, double y, double z, double w);
Mat4f fromQuaternionF(float x, float y, float z, float w);
// The shortest-arc rotation turning direction from onto direction to, built in
// single precision as the model code always has; opposite directions give the
// identity.
Mat4f rotationBetween(const double from[3], const double to[3]);
Mat4d toDouble(const Mat4f& m);
// Affine transform of a point (no division by w).
void transformPoint(const Mat4d& m, const double in[3], double out[3]);

// An axis-aligned box, min x, y, z then max x, y, z; empty = min at the float
// maximum, max at its negative.
using Box = std::array<double, 6>;
Box emptyBox();
void growBox(Box& box, const double p[3]);
bool isEmptyBox(const Box& box);
// The box of the eight transformed corners.
Box transformBox(const Mat4d& m, const Box& box);

// Triangles of one planar polygon face, as corner numbers 0..count-1 in
// threes: a convex face is fanned from its first corner, a concave one cut
// into ears in the plane of its Newell normal, so no triangle lies outside
// the outline. positions holds x, y, z of each corner in order. A face the
// ear cutting cannot finish (it crosses itself) and a concave face of more
// than 512 corners are fanned.
void triangulateFace(const float* positions, uint32_t count, std::vector<uint32_t>& out);

// Smooth normals: per triangle the unit face normal is added to its corners,
// then every vertex normal is normalised; non-finite components become 1.
// positionStride counts floats (0 means 3). Indices past vertexCount are skipped.
template <class Index>
void computeSmoothNormals(const Index* indices, const float* positions, std::vector<float>& normals,
                          uint32_t triangleCount, uint32_t vertexCount, uint32_t positionStride);
// Tangents (four floats per vertex) from tightly packed positions, normals and
// texture coordinates. The sign is 1 when (b x t) . n >= 0.
template <class Index>
void computeTangents(const Index* indices, const float* positions, const float* normals, std::vector<float>& tangents,
                     const float* texCoords, uint32_t triangleCount, uint32_t vertexCount);

} // namespace Model
