#pragma once

// Test-side writer of the scene-graph binary subset the OSGB loader reads
// (the version 91 layout, or with `version` above 112 the newer one, whose
// primitive sets and arrays are objects with class names). Objects are built
// as byte strings and nested by concatenation; `brackets` adds the
// block-size word to every opening mark. Not part of the library.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace OSGBTest {

struct Writer {
    bool brackets = false;
    uint32_t version = 91;
    // Geometry options: primitive sets written before and after the
    // geometry's own (made by primitiveSet), and the vertex data flag.
    std::vector<std::string> setsBefore, setsAfter;
    bool vertexData = true;

    using Bytes = std::string;
    static Bytes u32(uint32_t v) { return Bytes(reinterpret_cast<const char*>(&v), 4); }
    static Bytes i32(int32_t v) { return Bytes(reinterpret_cast<const char*>(&v), 4); }
    static Bytes f32(float v) { return Bytes(reinterpret_cast<const char*>(&v), 4); }
    static Bytes f64(double v) { return Bytes(reinterpret_cast<const char*>(&v), 8); }
    static Bytes flag(bool v) { return Bytes(1, v ? '\1' : '\0'); }
    static Bytes str(const std::string& s) { return i32(static_cast<int32_t>(s.size())) + s; }
    Bytes open() const { return brackets ? i32(0) : Bytes(); }

    Bytes header(uint32_t fileVersion = 0, const std::string& compressor = "0") const
    {
        return u32(0x6C910EA1u) + u32(0x1AFB4545u) + u32(2) + u32(fileVersion ? fileVersion : version) +
               u32(brackets ? 4 : 0) + str(compressor);
    }
    Bytes nodeHeader() const
    {
        Bytes b = open() + u32(1) + str("node") + u32(0);
        for (int i = 0; i < 7; ++i)
            b += flag(i == 6);
        return b + u32(0xFFFFFFFFu) + flag(false);
    }
    Bytes list(const std::vector<Bytes>& objects) const
    {
        if (objects.empty())
            return flag(false);
        Bytes b = flag(true) + u32(static_cast<uint32_t>(objects.size())) + open();
        for (const Bytes& o : objects)
            b += o;
        return b;
    }
    Bytes group(const std::vector<Bytes>& children) const { return str("osg::Group") + nodeHeader() + list(children); }
    Bytes geode(const std::vector<Bytes>& drawables) const
    {
        return str("osg::Geode") + nodeHeader() + list(drawables);
    }
    Bytes transform(double x, double y, double z, const std::vector<Bytes>& children) const
    {
        Bytes b = str("osg::PositionAttitudeTransform") + nodeHeader() + list(children) + u32(0);
        b += f64(x) + f64(y) + f64(z);
        for (int i = 0; i < 10; ++i)
            b += f64(i == 3 || (i >= 4 && i < 7) ? 1.0 : 0.0);
        return b;
    }
    // files: one per range ("" for the inline range).
    Bytes pagedLOD(const double centre[3], double radius, const std::vector<std::string>& files,
                   const std::vector<Bytes>& inlineChildren, bool userCentre = true) const
    {
        Bytes b = str("osg::PagedLOD") + nodeHeader() + u32(0) + flag(userCentre);
        if (userCentre)
            b += f64(centre[0]) + f64(centre[1]) + f64(centre[2]) + f64(radius);
        b += u32(0) + flag(true) + u32(static_cast<uint32_t>(files.size())) + open();
        for (size_t i = 0; i < files.size(); ++i)
            b += f32(0) + f32(1e6f);
        b += flag(false) + u32(0) + flag(false);
        b += flag(true) + u32(static_cast<uint32_t>(files.size())) + open();
        for (const std::string& f : files)
            b += str(f);
        b += u32(static_cast<uint32_t>(files.size())) + open();
        for (size_t i = 0; i < files.size(); ++i)
            b += f32(0) + f32(1);
        return b + list(inlineChildren);
    }
    // The state set's fields: a material with a diffuse colour (when given)
    // and a texture whose image is an encoded file (storage 1) or inline
    // RGB/RGBA pixels (storage 0).
    Bytes stateSet(const float* diffuse, const std::string& encodedImage = {}, const Bytes& inlineImage = {}) const
    {
        Bytes b = str("ss") + u32(0) + flag(false) + flag(false);
        if (diffuse) {
            b += flag(true) + u32(1) + open() + str("osg::Material") + open() + u32(9) + str("m") + u32(0);
            b += flag(false) + flag(false) + flag(false) + u32(0);
            b += flag(false);  // ambient
            b += flag(true) + flag(false);
            for (int i = 0; i < 4; ++i)
                b += f32(diffuse[i]);
            for (int i = 0; i < 4; ++i)
                b += f32(diffuse[i]);
            b += flag(false) + flag(false) + flag(false);  // specular, emission, shininess
            b += u32(0);                                   // override
        } else {
            b += flag(false);
        }
        b += flag(false);  // texture modes
        if (!encodedImage.empty() || !inlineImage.empty()) {
            b += flag(true) + u32(1) + open() + u32(1) + open() + str("osg::Texture2D") + open() + u32(11) + str("t") +
                 u32(0) + flag(false) + flag(false) + flag(false);
            for (int i = 0; i < 5; ++i)
                b += flag(false);
            b += f32(1) + flag(false) + flag(false) + flag(false) + flag(false);
            for (int i = 0; i < 4; ++i)
                b += f64(0);
            b += u32(0) + u32(0) + flag(false) + flag(false) + flag(false) + flag(false) + u32(0) + u32(0) + f32(0);
            if (version >= 95)
                b += flag(false);  // image attachment
            if (version >= 98)
                b += flag(false);  // swizzle
            b += flag(true);       // image
            if (version > 94)
                b += str("osg::Image");
            b += u32(12) + str("image.png") + u32(0);
            if (!encodedImage.empty())
                b += u32(1) + u32(static_cast<uint32_t>(encodedImage.size())) + encodedImage;
            else
                b += u32(0) + inlineImage;
            b += str("") + u32(0) + flag(false);
            b += u32(0) + u32(0);  // texture width, height
            b += u32(0);           // override
        } else {
            b += flag(false);
        }
        b += flag(false) + u32(0) + u32(0) + u32(0) + str("") + flag(false) + flag(false) + flag(false);
        return b;
    }
    static Bytes inlinePixels(uint32_t w, uint32_t h, bool rgba, const std::vector<uint8_t>& pixels,
                              uint32_t internal = 0, uint32_t type = 5121, uint32_t mipmaps = 0)
    {
        Bytes b = u32(0) + u32(w) + u32(h) + u32(1) + u32(internal ? internal : rgba ? 6408 : 6407) +
                  u32(rgba ? 6408 : 6407) + u32(type) + u32(1) + u32(0) +
                  u32(static_cast<uint32_t>(pixels.size()));
        b.append(reinterpret_cast<const char*>(pixels.data()), pixels.size());
        return b + u32(mipmaps);
    }
    // stateSetBody empty: the geometry names state set `id` without its
    // fields (it appeared before); id 0: no state set.
    Bytes geometry(const std::vector<float>& xyz, const std::vector<uint32_t>& indices, const std::vector<float>& st,
                   uint32_t id = 0, const Bytes& stateSetBody = {}, uint32_t vertexType = 16) const
    {
        Bytes b = str("osg::Geometry") + open() + u32(5) + str("geometry") + u32(0) + flag(false);
        if (id) {
            b += flag(true) + str("osg::StateSet") + open() + u32(id) + stateSetBody;
        } else {
            b += flag(false);
        }
        for (int i = 0; i < 10; ++i)
            b += flag(false);
        b += u32(static_cast<uint32_t>(setsBefore.size() + 1 + setsAfter.size()));
        for (const Bytes& set : setsBefore)
            b += set;
        b += primitiveSet(indices);
        for (const Bytes& set : setsAfter)
            b += set;
        b += flag(vertexData);
        if (vertexData) {
            if (version > 112) {
                b += array("osg::Vec3Array", xyz, 3);
            } else {
                b += flag(true) + u32(3) + u32(vertexType) + u32(static_cast<uint32_t>(xyz.size() / 3));
                for (float f : xyz)
                    b += f32(f);
                b += flag(false) + u32(4) + u32(0);
            }
        }
        b += flag(false) + flag(false) + flag(false) + flag(false);
        if (version > 112) {
            b += u32(st.empty() ? 0 : 1);
            if (!st.empty())
                b += array("osg::Vec2Array", st, 2);
            return b + u32(0);  // vertex attribute arrays
        }
        if (st.empty()) {
            b += flag(false);
        } else {
            b += flag(true) + u32(1) + flag(true) + u32(4) + u32(15) + u32(static_cast<uint32_t>(st.size() / 2));
            for (float f : st)
                b += f32(f);
            b += flag(false) + u32(4) + u32(0);
        }
        return b + flag(false) + flag(false);
    }
    // A primitive set of triangle indices (type 54, DrawElementsUInt), or in
    // the older layout one of another type with only its type and mode.
    Bytes primitiveSet(const std::vector<uint32_t>& indices, uint32_t type = 54) const
    {
        Bytes b;
        if (version > 112)
            b = str("osg::DrawElementsUInt") + open() + u32(21) + str("") + u32(0) + flag(false) + u32(0) + u32(4);
        else
            b = u32(type) + u32(4);
        if (version > 112 || type == 54) {
            b += u32(static_cast<uint32_t>(indices.size()));
            for (uint32_t i : indices)
                b += u32(i);
        }
        return b;
    }
    // An array object of the newer layout: n-float vectors.
    Bytes array(const char* cls, const std::vector<float>& values, size_t n) const
    {
        Bytes b = str(cls) + open() + u32(31) + str("") + u32(0) + flag(false) + u32(4) + flag(false) + flag(true) +
                  u32(static_cast<uint32_t>(values.size() / n));
        for (float f : values)
            b += f32(f);
        return b;
    }
};

} // namespace OSGBTest
