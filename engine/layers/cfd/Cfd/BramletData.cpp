#include "Cfd/BramletData.h"

#include <algorithm>
#include <cstring>

#include "Cfd/GLObjectLabels.h"
#include "Cfd/GLObjectLines.h"
#include "Cfd/GLObjectParticles.h"
#include "Cfd/GLObjectScene.h"
#include "Cfd/GLObjectSurfaces.h"

namespace CFD {

BramletData::BramletData(SceneOwner* sceneOwner) : owner(sceneOwner) {}

BramletData::~BramletData() = default;

bool BramletData::readSceneHeader(ByteCursor& reader)
{
    char tag[4];
    reader.read(tag, 4);
    if (std::memcmp(tag, "CVFF", 4) == 0) {
        formatVersion = reader.get<int32_t>();
        formatDate = reader.get<int32_t>();
    }
    textEncoding = 0;
    reader.read(tag, 4);
    if (std::memcmp(tag, "ENCD", 4) == 0) {
        reader.get<int32_t>();
        if (reader.get<int32_t>() == 500) {
            reader.get<int32_t>();
            textEncoding = reader.get<int32_t>();
        }
    }
    return true;
}

bool BramletData::load(const uint8_t* bytes, size_t length)
{
    data_ = bytes;
    size_ = length;
    ByteCursor header(bytes, bytes + length);
    readSceneHeader(header);
    // A newer format-2 file cannot be shown; it is refused, not half read.
    if (formatVersion == 2 && formatDate > kLastKnownDate) {
        error = "Version Missmatch !";
        data_ = nullptr;
        size_ = 0;
        return false;
    }
    hasTree = 0;
    const bool scanned = scanCycles();
    const bool walked = readChunks(0);
    buildGeometryAll();
    deriveLighting();
    data_ = nullptr;
    size_ = 0;
    return scanned && walked;
}

void BramletData::markTruncated(size_t chunkStart)
{
    if (truncated && truncatedAt <= chunkStart)
        return;
    truncated = true;
    truncatedAt = chunkStart;
}

bool BramletData::scanCycles()
{
    cycleStarts.clear();
    cycleValues.clear();
    size_t pos = startOffset();
    while (pos < size_ && size_ - pos >= 8) {
        ByteCursor c(data_ + pos, data_ + size_);
        char tag[4];
        c.read(tag, 4);
        const uint32_t size = c.get<uint32_t>();
        pos += 8;
        if (std::memcmp(tag, "CYC ", 4) == 0) {
            if (size_ - pos < 4) {
                markTruncated(pos - 8);
                break;
            }
            const int32_t value = c.get<int32_t>();
            pos += 4;
            cycleStarts.push_back(static_cast<int32_t>(pos));
            cycleValues.push_back(value);
            continue;
        }
        if (size > size_ - pos) {
            markTruncated(pos - 8);
            break;
        }
        if (std::memcmp(tag, "TREE", 4) == 0) {
            readTree(ByteCursor(data_ + pos, data_ + pos + size), treeEntries);
            hasTree = 1;
        }
        pos += size;
    }
    // A few bytes left over: a chunk header that the data cuts.
    if (pos < size_ && size_ - pos < 8)
        markTruncated(pos);
    return true;
}

bool BramletData::readTree(ByteCursor body, std::vector<TreeEntry>& entries) const
{
    entries.clear();
    const int32_t count = body.get<int32_t>();
    for (int32_t i = 0; i < count && !body.failed(); ++i) {
        const int32_t length = body.get<int32_t>();
        const size_t unit = textEncoding == 1 ? 2 : 1;
        if (length < 0 || !body.fits(static_cast<uint64_t>(length), unit) || body.failed())
            break;
        TreeEntry entry;
        const size_t n = static_cast<size_t>(length);
        entry.name = unit == 2 ? utf16ToUtf8(body.here(), n) : std::string(reinterpret_cast<const char*>(body.here()), n);
        body.skip(n * unit);
        entry.gid = body.get<int32_t>();
        entry.uid = body.get<int32_t>();
        entry.parentUid = body.get<int32_t>();
        entry.unused = body.get<int32_t>();
        if (body.failed())
            break;
        entries.push_back(std::move(entry));
    }
    return true;
}

CGLObject* BramletData::createObject(const char tag[4])
{
    struct Row {
        const char* tag;
        CGLObject* (*make)(SceneOwner*);
    };
    static const Row kFactory[] = {
        {"LIGH", [](SceneOwner*) -> CGLObject* { return new CGLObjectLIGH(); }},
        {"POLY", [](SceneOwner*) -> CGLObject* { return new CGLObjectPOLY(); }},
        {"TEX ", [](SceneOwner*) -> CGLObject* { return new CGLObjectTEX(); }},
        {"FAN ", [](SceneOwner*) -> CGLObject* { return new CGLObjectFAN(); }},
        {"LINE", [](SceneOwner*) -> CGLObject* { return new CGLObjectLINE(); }},
        {"PTC3", [](SceneOwner*) -> CGLObject* { return new CGLObjectPTC3(); }},
        {"ENV ", [](SceneOwner* o) -> CGLObject* { return new CGLObjectENV(o); }},
        {"SKY ", [](SceneOwner*) -> CGLObject* { return new CGLObjectSKY(); }},
        {"FLD ", [](SceneOwner*) -> CGLObject* { return new CGLObjectFLD(); }},
        {"GLDC", [](SceneOwner* o) -> CGLObject* { return new CGLObjectGLDC(o); }},
        {"POL2", [](SceneOwner*) -> CGLObject* { return new CGLObjectPOL2(); }},
        {"LIN2", [](SceneOwner*) -> CGLObject* { return new CGLObjectLIN2(); }},
        {"PTC2", [](SceneOwner* o) -> CGLObject* { return new CGLObjectPTC2(o); }},
        {"PNT ", [](SceneOwner* o) -> CGLObject* { return new CGLObjectPNT(o); }},
        {"STR ", [](SceneOwner* o) -> CGLObject* { return new CGLObjectSTR(o); }},
        {"VOLR", [](SceneOwner* o) -> CGLObject* { return new CGLObjectVOLR(o); }},
    };
    for (const Row& row : kFactory)
        if (std::memcmp(row.tag, tag, 4) == 0)
            return row.make(owner);
    return nullptr;
}

bool BramletData::readChunks(size_t cycleIndex)
{
    size_t pos = startOffset();
    if (!cycleStarts.empty()) {
        if (cycleIndex >= cycleStarts.size())
            return true;
        pos = static_cast<size_t>(cycleStarts[cycleIndex]);
    }
    while (pos < size_ && size_ - pos >= 8) {
        char tag[4];
        std::memcpy(tag, data_ + pos, 4);
        uint32_t size = 0;
        std::memcpy(&size, data_ + pos + 4, 4);
        const size_t body = pos + 8;
        // A cycle ends where the next one begins.
        if (!cycleStarts.empty() && std::memcmp(tag, "CYC ", 4) == 0)
            break;
        if (size > size_ - body) {
            markTruncated(pos);
            break;
        }
        if (CGLObject* object = createObject(tag)) {
            owned_.emplace_back(object);
            ByteCursor cursor(data_ + body, data_ + body + size);
            object->ReadData(cursor, textEncoding, formatVersion);
            if (object->tag == "LIGH") {
                lights.push_back(object);
            } else {
                objects.push_back(object);
                if (object->tag == "GLDC" || object->tag == "STR " || object->tag == "PNT ")
                    labels.push_back(object);
                if (object->tag == "FLD ") {
                    for (int i = 0; i < 3; ++i) {
                        lightSet.boundsMin[i] = object->bounds[2 * i];
                        lightSet.boundsMax[i] = object->bounds[2 * i + 1];
                    }
                }
            }
        }
        pos = body + size;
    }
    if (pos < size_ && size_ - pos < 8)
        markTruncated(pos);
    objects.shrink_to_fit();
    return true;
}

void BramletData::buildGeometryAll()
{
    for (CGLObject* object : objects)
        object->buildGeometry(objects);
}

bool BramletData::stepScene()
{
    stepCounter += 10;
    if (stepCounter >= 360)
        stepCounter = 0;
    std::vector<double> before;
    before.reserve(objects.size());
    for (CGLObject* object : objects)
        before.push_back(object->clock.value);
    for (CGLObject* object : objects)
        object->stepAnimation(objects);
    for (size_t i = 0; i < objects.size(); ++i)
        if (objects[i]->clock.value != before[i])
            return true;
    return false;
}

void BramletData::freezeAll()
{
    for (CGLObject* object : objects)
        object->clock.frozen = 1;
}

void BramletData::unfreezeAll()
{
    for (CGLObject* object : objects)
        object->clock.frozen = 0;
}

void BramletData::resetAll()
{
    for (CGLObject* object : objects) {
        object->clock.frozen = 0;
        object->clock.value = 0;
        object->resetAnimation();
    }
}

void BramletData::applyAll()
{
    for (CGLObject* object : objects)
        object->applyAnimation(objects);
}

void BramletData::updateViewAll()
{
    for (CGLObject* object : objects)
        object->updateView();
}

void BramletData::deriveLighting()
{
    int32_t fit = 0, perspective = 0;
    double viewScale = 0.3;
    for (CGLObject* object : objects) {
        if (object->tag != "ENV ")
            continue;
        const auto* env = static_cast<const CGLObjectENV*>(object);
        std::memcpy(backgroundColor, env->backgroundColor, 4);
        fit = env->fitMode;
        perspective = env->perspective;
        viewScale = env->viewScale;
        break;
    }
    const float d = static_cast<float>(viewScale * 3.3333333333333335);
    for (CGLObject* object : lights) {
        // The shader has eight light slots; further lights are left out.
        if (lightSet.lights.size() >= Render::CFDLightSet::kMaxLights)
            break;
        const auto* l = static_cast<const CGLObjectLIGH*>(object);
        CFDLight light;
        std::copy(l->ambient, l->ambient + 3, light.ambient);
        light.ambient[3] = 1;
        std::copy(l->diffuse, l->diffuse + 3, light.diffuse);
        light.diffuse[3] = 1;
        const float e = l->specularStrength * 0.01f;
        for (int i = 0; i < 3; ++i)
            light.specular[i] = std::min(e * l->specular[i], 1.0f);
        light.specular[3] = 1;
        light.position[0] = d * l->position[0];
        light.position[1] = d * l->position[1];
        light.position[2] = d * l->position[2] - 5;
        std::copy(l->spotDirection, l->spotDirection + 3, light.spotDirection);
        light.spotCutoff = l->spotCutoff;
        light.spotEnabled = 1;
        lightSet.lights.push_back(light);
        lightSet.shininess = l->hardness == 0 ? 128.0f : std::min(14.0f / l->hardness, 128.0f);
    }
    lightSet.viewScale = viewScale;
    lightSet.lightCount = static_cast<int32_t>(lightSet.lights.size());
    lightSet.perspective = perspective;
    lightSet.fitMode = fit;
}

} // namespace CFD
