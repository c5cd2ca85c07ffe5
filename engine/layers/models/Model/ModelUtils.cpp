#include "Model/ModelUtils.h"

#include "Utils/Base64.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace Utils {

namespace {

// A data URI as glTF files write it: "data:", a media type with optional
// parameters, ";base64," and the payload. Answers where the payload starts,
// or npos when the text is no base64 data URI.
size_t base64PayloadStart(const std::string& uri)
{
    static const char kScheme[] = "data:";
    static const char kBase64[] = ";base64";
    if (uri.compare(0, sizeof kScheme - 1, kScheme) != 0)
        return std::string::npos;
    const size_t comma = uri.find(',');
    if (comma == std::string::npos || comma < sizeof kScheme - 1 + sizeof kBase64 - 1)
        return std::string::npos;
    if (uri.compare(comma - (sizeof kBase64 - 1), sizeof kBase64 - 1, kBase64) != 0)
        return std::string::npos;
    return comma + 1;
}

} // namespace

bool decodeDataUri(std::vector<uint8_t>& out, const std::string& uri, uint64_t expectedLength, bool checkLength)
{
    const size_t payload = base64PayloadStart(uri);
    if (payload == std::string::npos)
        return false;
    const std::string decoded = Utils::base64Decode(uri.substr(payload));
    if (decoded.empty())
        return false;
    if (checkLength && decoded.size() != expectedLength)
        return false;
    out.assign(decoded.begin(), decoded.end());
    return true;
}

bool isDataUri(const std::string& uri)
{
    return uri.compare(0, 5, "data:") == 0;
}

bool endsWithNoCase(const std::string& text, const char* ending)
{
    const size_t n = std::strlen(ending);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        const auto a = static_cast<unsigned char>(text[text.size() - n + i]);
        const auto b = static_cast<unsigned char>(ending[i]);
        if (std::tolower(a) != std::tolower(b))
            return false;
    }
    return true;
}

std::string joinPath(const std::string& base, const std::string& name)
{
    if (base.empty())
        return name;
    if (base.back() == '/')
        return base + name;
    return base + "/" + name;
}

std::string joinUriPath(const std::string& base, const std::string& uri)
{
    const bool web = base.rfind("http://", 0) == 0 || base.rfind("https://", 0) == 0;
    if (web || uri.find('%') == std::string::npos)
        return joinPath(base, uri);
    auto hexValue = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    std::string path;
    path.reserve(uri.size());
    for (size_t i = 0; i < uri.size(); ++i) {
        const int high = uri[i] == '%' && i + 2 < uri.size() ? hexValue(uri[i + 1]) : -1;
        const int low = high >= 0 ? hexValue(uri[i + 2]) : -1;
        if (low >= 0 && (high | low) != 0) {
            path.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else
            path.push_back(uri[i]);
    }
    return joinPath(base, path);
}

double jsonToDouble(const Json::Value& value, double fallback)
{
    // One type query instead of the library's isNull and isNumeric.
    switch (value.type()) {
    case Json::nullValue: return 0.0;
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue: return value.asDouble();
    default: return fallback;
    }
}

int jsonToInt(const Json::Value& value, int fallback)
{
    if (value.isNull())
        return 0;
    if (value.isBool())
        return value.asBool() ? 1 : 0;
    if (value.isInt())
        return value.asInt();
    if (value.isDouble()) {
        const double d = value.asDouble();
        if (std::isfinite(d) && d >= -2147483648.0 && d <= 2147483647.0)
            return static_cast<int>(d);
    }
    return fallback;
}

namespace {

// The named member of an object (one lookup), or null.
const Json::Value* modelUtilsFindMember(const Json::Value& object, const char* name)
{
    return object.isObject() ? object.find(name, name + std::strlen(name)) : nullptr;
}

} // namespace

double jsonGetDouble(const Json::Value& object, const char* name, double fallback)
{
    const Json::Value* v = modelUtilsFindMember(object, name);
    return v ? jsonToDouble(*v, fallback) : fallback;
}

int jsonGetInt(const Json::Value& object, const char* name, int fallback)
{
    const Json::Value* v = modelUtilsFindMember(object, name);
    return v ? jsonToInt(*v, fallback) : fallback;
}

std::string jsonToString(const Json::Value& value, const std::string& fallback)
{
    if (value.isNull())
        return std::string();
    if (value.isString()) {
        const char* begin = nullptr;
        const char* end = nullptr;
        value.getString(&begin, &end);
        return std::string(begin, end);
    }
    return fallback;
}

std::string jsonGetString(const Json::Value& object, const char* name, const std::string& fallback)
{
    const Json::Value* v = modelUtilsFindMember(object, name);
    return v ? jsonToString(*v, fallback) : fallback;
}

} // namespace Utils

namespace Model {

namespace {

constexpr uint32_t kEarCuttingMaxCorners = 512;

// Twice the signed area of the 2D triangle a, b, c (positive counter-clockwise).
double faceCross2d(const double* a, const double* b, const double* c)
{
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

void fanFace(uint32_t count, std::vector<uint32_t>& out)
{
    for (uint32_t k = 1; k + 1 < count; ++k) {
        out.push_back(0);
        out.push_back(k);
        out.push_back(k + 1);
    }
}

} // namespace

void triangulateFace(const float* positions, uint32_t count, std::vector<uint32_t>& out)
{
    if (count < 3)
        return;
    if (count == 3) {
        fanFace(count, out);
        return;
    }
    // Newell's normal; the polygon is seen along its largest axis.
    double n[3] = {0, 0, 0};
    for (uint32_t i = 0; i < count; ++i) {
        const float* a = positions + i * 3;
        const float* b = positions + ((i + 1) % count) * 3;
        n[0] += (double(a[1]) - b[1]) * (double(a[2]) + b[2]);
        n[1] += (double(a[2]) - b[2]) * (double(a[0]) + b[0]);
        n[2] += (double(a[0]) - b[0]) * (double(a[1]) + b[1]);
    }
    int axis = 2;
    if (std::fabs(n[0]) > std::fabs(n[1]) && std::fabs(n[0]) > std::fabs(n[2]))
        axis = 0;
    else if (std::fabs(n[1]) > std::fabs(n[2]))
        axis = 1;
    if (!(std::fabs(n[axis]) > 0)) {
        fanFace(count, out);  // no area: nothing to keep inside
        return;
    }
    // 2D corners, counter-clockwise.
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    const bool flip = n[axis] < 0;
    std::vector<double> p(size_t(count) * 2);
    for (uint32_t i = 0; i < count; ++i) {
        p[i * 2] = positions[i * 3 + u];
        p[i * 2 + 1] = flip ? -double(positions[i * 3 + v]) : double(positions[i * 3 + v]);
    }
    const auto at = [&p](uint32_t i) { return &p[size_t(i) * 2]; };
    bool convex = true;
    for (uint32_t i = 0; i < count && convex; ++i)
        convex = faceCross2d(at(i), at((i + 1) % count), at((i + 2) % count)) >= 0;
    // Ear cutting costs up to the cube of the corners: faces beyond a few
    // hundred corners (never seen concave in exported models, but possible in
    // a hostile file) keep the fan.
    if (convex || count > kEarCuttingMaxCorners) {
        fanFace(count, out);
        return;
    }
    // Ear cutting: a corner is an ear when it turns left and no other
    // remaining corner lies inside its triangle.
    std::vector<uint32_t> ring(count);
    for (uint32_t i = 0; i < count; ++i)
        ring[i] = i;
    const size_t start = out.size();
    size_t guard = 0;
    size_t i = 0;
    while (ring.size() > 3) {
        if (guard++ > ring.size()) {
            out.resize(start);
            fanFace(count, out);
            return;
        }
        const size_t m = ring.size();
        const uint32_t a = ring[(i + m - 1) % m], b = ring[i % m], c = ring[(i + 1) % m];
        bool ear = faceCross2d(at(a), at(b), at(c)) > 0;
        for (size_t k = 0; k < m && ear; ++k) {
            const uint32_t q = ring[k];
            if (q == a || q == b || q == c)
                continue;
            ear = !(faceCross2d(at(a), at(b), at(q)) >= 0 && faceCross2d(at(b), at(c), at(q)) >= 0 &&
                    faceCross2d(at(c), at(a), at(q)) >= 0);
        }
        if (!ear) {
            i = (i + 1) % m;
            continue;
        }
        out.push_back(a);
        out.push_back(b);
        out.push_back(c);
        ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(i % m));
        i = i % ring.size();
        guard = 0;
    }
    out.push_back(ring[0]);
    out.push_back(ring[1]);
    out.push_back(ring[2]);
}

Mat4d identity4d()
{
    Mat4d m{};
    m[0] = m[5] = m[10] = m[15] = 1.0;
    return m;
}

Mat4d multiply(const Mat4d& a, const Mat4d& b)
{
    Mat4d r{};
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += a[k * 4 + row] * b[c * 4 + k];
            r[c * 4 + row] = s;
        }
    return r;
}

bool invert(const Mat4d& m, Mat4d& out)
{
    double inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    const double det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    if (det == 0.0 || !std::isfinite(det))
        return false;
    for (int i = 0; i < 16; ++i)
        out[i] = inv[i] / det;
    return true;
}

Mat4d translation(double x, double y, double z)
{
    Mat4d m = identity4d();
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}

Mat4d scaling(double x, double y, double z)
{
    Mat4d m = identity4d();
    m[0] = x;
    m[5] = y;
    m[10] = z;
    return m;
}

Mat4d fromQuaternion(double x, double y, double z, double w)
{
    Mat4d m = identity4d();
    m[0] = 1 - 2 * (y * y + z * z);
    m[1] = 2 * (x * y + z * w);
    m[2] = 2 * (x * z - y * w);
    m[4] = 2 * (x * y - z * w);
    m[5] = 1 - 2 * (x * x + z * z);
    m[6] = 2 * (y * z + x * w);
    m[8] = 2 * (x * z + y * w);
    m[9] = 2 * (y * z - x * w);
    m[10] = 1 - 2 * (x * x + y * y);
    return m;
}

Mat4f fromQuaternionF(float x, float y, float z, float w)
{
    Mat4f m{};
    m[0] = 1 - 2 * (y * y + z * z);
    m[1] = 2 * (x * y + z * w);
    m[2] = 2 * (x * z - y * w);
    m[4] = 2 * (x * y - z * w);
    m[5] = 1 - 2 * (x * x + z * z);
    m[6] = 2 * (y * z + x * w);
    m[8] = 2 * (x * z + y * w);
    m[9] = 2 * (y * z - x * w);
    m[10] = 1 - 2 * (x * x + y * y);
    m[15] = 1;
    return m;
}

Mat4f rotationBetween(const double from[3], const double to[3])
{
    const double cx = from[1] * to[2] - from[2] * to[1];
    const double cy = from[2] * to[0] - from[0] * to[2];
    const double cz = from[0] * to[1] - from[1] * to[0];
    const double lf = from[0] * from[0] + from[1] * from[1] + from[2] * from[2];
    const double lt = to[0] * to[0] + to[1] * to[1] + to[2] * to[2];
    const double dot = from[0] * to[0] + from[1] * to[1] + from[2] * to[2];
    float q[4] = {static_cast<float>(cx), static_cast<float>(cy), static_cast<float>(cz),
                  static_cast<float>(std::sqrt(lf * lt) + dot)};
    const float len2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    if (len2 != 0.0f && std::fabs(len2 - 1.0f) > 1e-5f) {
        const float len = std::sqrt(len2);
        for (float& v : q)
            v /= len;
    }
    if (len2 == 0.0f)
        return fromQuaternionF(0, 0, 0, 1);
    return fromQuaternionF(q[0], q[1], q[2], q[3]);
}

Mat4d toDouble(const Mat4f& m)
{
    Mat4d r{};
    for (int i = 0; i < 16; ++i)
        r[i] = m[i];
    return r;
}

void transformPoint(const Mat4d& m, const double in[3], double out[3])
{
    double r[3];
    for (int row = 0; row < 3; ++row)
        r[row] = m[row] * in[0] + m[4 + row] * in[1] + m[8 + row] * in[2] + m[12 + row];
    out[0] = r[0];
    out[1] = r[1];
    out[2] = r[2];
}

Box emptyBox()
{
    const double big = static_cast<double>(FLT_MAX);
    return Box{big, big, big, -big, -big, -big};
}

void growBox(Box& box, const double p[3])
{
    for (int i = 0; i < 3; ++i) {
        box[i] = std::min(box[i], p[i]);
        box[i + 3] = std::max(box[i + 3], p[i]);
    }
}

bool isEmptyBox(const Box& box)
{
    return box[0] > box[3] || box[1] > box[4] || box[2] > box[5];
}

Box transformBox(const Mat4d& m, const Box& box)
{
    Box out = emptyBox();
    for (int corner = 0; corner < 8; ++corner) {
        const double p[3] = {box[(corner & 1) ? 3 : 0], box[(corner & 2) ? 4 : 1], box[(corner & 4) ? 5 : 2]};
        double q[3];
        transformPoint(m, p, q);
        growBox(out, q);
    }
    return out;
}

template <class Index>
void computeSmoothNormals(const Index* indices, const float* positions, std::vector<float>& normals,
                          uint32_t triangleCount, uint32_t vertexCount, uint32_t positionStride)
{
    const uint32_t stride = positionStride == 0 ? 3 : positionStride;
    normals.assign(static_cast<size_t>(vertexCount) * 3, 0.0f);
    for (uint32_t t = 0; t < triangleCount; ++t) {
        const uint32_t i0 = indices[t * 3], i1 = indices[t * 3 + 1], i2 = indices[t * 3 + 2];
        if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount)
            continue;
        const float* p0 = positions + static_cast<size_t>(i0) * stride;
        const float* p1 = positions + static_cast<size_t>(i1) * stride;
        const float* p2 = positions + static_cast<size_t>(i2) * stride;
        const float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        const float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (len != 0.0f)
            for (float& v : n)
                v /= len;
        for (uint32_t corner : {i0, i1, i2})
            for (int k = 0; k < 3; ++k)
                normals[corner * 3 + k] += n[k];
    }
    for (uint32_t v = 0; v < vertexCount; ++v) {
        float* n = &normals[v * 3];
        const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (int k = 0; k < 3; ++k) {
            if (len != 0.0f)
                n[k] /= len;
            if (!std::isfinite(n[k]))
                n[k] = 1.0f;
        }
    }
}

template <class Index>
void computeTangents(const Index* indices, const float* positions, const float* normals, std::vector<float>& tangents,
                     const float* texCoords, uint32_t triangleCount, uint32_t vertexCount)
{
    std::vector<float> tan(static_cast<size_t>(vertexCount) * 3, 0.0f), bit(static_cast<size_t>(vertexCount) * 3, 0.0f);
    tangents.assign(static_cast<size_t>(vertexCount) * 4, 0.0f);
    for (uint32_t t = 0; t < triangleCount; ++t) {
        const uint32_t i[3] = {indices[t * 3], indices[t * 3 + 1], indices[t * 3 + 2]};
        if (i[0] >= vertexCount || i[1] >= vertexCount || i[2] >= vertexCount)
            continue;
        const float* p0 = positions + i[0] * 3;
        const float* p1 = positions + i[1] * 3;
        const float* p2 = positions + i[2] * 3;
        const float* t0 = texCoords + i[0] * 2;
        const float* t1 = texCoords + i[1] * 2;
        const float* t2 = texCoords + i[2] * 2;
        const float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        const float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        const float du1 = t1[0] - t0[0], dv1 = t1[1] - t0[1], du2 = t2[0] - t0[0], dv2 = t2[1] - t0[1];
        const float d = du1 * dv2 - du2 * dv1;
        const float r = std::fabs(d) >= 1e-10f ? 1.0f / d : 0.0f;
        for (int k = 0; k < 3; ++k) {
            const float tk = (e1[k] * dv2 - e2[k] * dv1) * r;
            const float bk = (e2[k] * du1 - e1[k] * du2) * r;
            for (uint32_t c : i) {
                tan[c * 3 + k] += tk;
                bit[c * 3 + k] += bk;
            }
        }
    }
    for (uint32_t v = 0; v < vertexCount; ++v) {
        const float* n = normals + v * 3;
        float* t = &tan[v * 3];
        const float* b = &bit[v * 3];
        const float nt = n[0] * t[0] + n[1] * t[1] + n[2] * t[2];
        float o[3] = {t[0] - n[0] * nt, t[1] - n[1] * nt, t[2] - n[2] * nt};
        const float len = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
        if (len != 0.0f)
            for (float& c : o)
                c /= len;
        const float bxt[3] = {b[1] * o[2] - b[2] * o[1], b[2] * o[0] - b[0] * o[2], b[0] * o[1] - b[1] * o[0]};
        const float sign = (bxt[0] * n[0] + bxt[1] * n[1] + bxt[2] * n[2]) >= 0.0f ? 1.0f : -1.0f;
        tangents[v * 4] = o[0];
        tangents[v * 4 + 1] = o[1];
        tangents[v * 4 + 2] = o[2];
        tangents[v * 4 + 3] = sign;
    }
}

template void computeSmoothNormals<uint8_t>(const uint8_t*, const float*, std::vector<float>&, uint32_t, uint32_t,
                                            uint32_t);
template void computeSmoothNormals<uint16_t>(const uint16_t*, const float*, std::vector<float>&, uint32_t, uint32_t,
                                             uint32_t);
template void computeSmoothNormals<uint32_t>(const uint32_t*, const float*, std::vector<float>&, uint32_t, uint32_t,
                                             uint32_t);
template void computeTangents<uint8_t>(const uint8_t*, const float*, const float*, std::vector<float>&, const float*,
                                       uint32_t, uint32_t);
template void computeTangents<uint16_t>(const uint16_t*, const float*, const float*, std::vector<float>&,
                                        const float*, uint32_t, uint32_t);
template void computeTangents<uint32_t>(const uint32_t*, const float*, const float*, std::vector<float>&,
                                        const float*, uint32_t, uint32_t);

} // namespace Model
