#include "opengl/Device.h"

#include <GL/glew.h>

#include <algorithm>

namespace Tarv {
namespace RenderCore {
namespace OGL20 {

namespace {

GLenum glType(VertexElementType t, GLboolean& normalised)
{
    normalised = GL_FALSE;
    switch (t) {
    case VertexElementType::Float: return GL_FLOAT;
    case VertexElementType::Byte: return GL_BYTE;
    case VertexElementType::UnsignedByte: return GL_UNSIGNED_BYTE;
    case VertexElementType::UnsignedByteNormalized: normalised = GL_TRUE; return GL_UNSIGNED_BYTE;
    case VertexElementType::UnsignedShort: return GL_UNSIGNED_SHORT;
    case VertexElementType::UnsignedShortNormalized: normalised = GL_TRUE; return GL_UNSIGNED_SHORT;
    case VertexElementType::Short: return GL_SHORT;
    case VertexElementType::UnsignedInt: return GL_UNSIGNED_INT;
    }
    return GL_FLOAT;
}

int maxAttributes()
{
    GLint n = 16;
    glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &n);
    return std::min<int>(n, 16);
}

} // namespace

// The pair has two textures; eyes map onto them so that every index stays
// inside the pair (none and left use the first).
int Device::textureSlotForEye(const Texture& t) const
{
    if (t.target != TextureTarget::StereoPair)
        return 0;
    return stereoEye_ == StereoEye::Right ? 1 : 0;
}

// The common case of keepPointers without resolving every element: the
// draw that set the pointers had this program and declaration (so the same
// formats and locations), all its elements on one stream, and this draw's
// stream lies in the same buffer with the same stride, whole vertices on.
inline bool Device::keepPointersOfSameDraw()
{
    if (!pointers_.known || pointers_.stream < 0 || pointers_.program != currentProgram_ ||
        pointers_.declaration != currentDeclaration_ || pointers_.programsDestroyed != programsDestroyed_)
        return false;
    const StreamBinding& stream = streams_[pointers_.stream];
    // Ids start at 1: id 0 wraps round to beyond every index.
    if (stream.buffer - 1u >= buffers_.size() || !buffers_[stream.buffer - 1].valid)
        return false;
    const Buffer& source = buffers_[stream.buffer - 1];
    const PointerBinding& was = pointers_.bindings[0];
    const uint32_t base = source.offset + stream.offset;
    if (source.name != was.name || stream.stride != was.stride || stream.stride == 0 || base < pointers_.base)
        return false;
    const uint32_t delta = base - pointers_.base;
    if (delta != 0 && !baseVertex_)
        return false;
    // With m = ceil(2^64 / d), a 32-bit n is a multiple of d exactly when
    // n * m (mod 2^64) < m, and n / d is the high half of n * m.
    uint32_t vertices = delta;
    if (const uint64_t m = pointers_.strideInverse) {
        if (delta * m > m - 1)
            return false;
        vertices = static_cast<uint32_t>((static_cast<unsigned __int128>(m) * delta) >> 64);
    }
    if (vertices > INT32_MAX / 2)
        return false;
    vertexShift_ = static_cast<int32_t>(vertices);
    return true;
}

bool Device::bindVertexAttributes()
{
    // The program and declaration that set the pointers had a valid record,
    // which stays so while neither is destroyed (declarations never are).
    if (keepPointersOfSameDraw())
        return true;
    const VertexDeclaration* decl = declaration(currentDeclaration_);
    Program* p = program(currentProgram_);
    if (!decl || !p)
        return false;
    if (p->attributes.size() < currentDeclaration_)
        p->attributes.resize(currentDeclaration_);
    AttributeRecord& record = p->attributes[currentDeclaration_ - 1];
    if (!record.computed)
        resolveAttributes(*p, *decl, record);
    if (!record.valid)
        return false;
    if (!record.streamsValid)
        return false;
    // Where each element reads: elements mostly share one stream, whose
    // buffer is looked up once.
    PointerBinding next[kMaxVertexElements];
    int resolvedStream = -1;
    const Buffer* source = nullptr;
    for (int k = 0; k < record.bindingCount; ++k) {
        const AttributeRecord::Binding& b = record.bindings[k];
        const StreamBinding& stream = streams_[b.stream];
        if (b.stream != resolvedStream) {
            if (stream.buffer == 0 || stream.buffer > buffers_.size() || !buffers_[stream.buffer - 1].valid) {
                logWarning("!!! trying to bind a buffer that is no valid");
                return false;
            }
            source = &buffers_[stream.buffer - 1];
            resolvedStream = b.stream;
        }
        next[k] = {source->name, b.glType, stream.stride, source->offset + stream.offset + b.offset,
                   b.location, b.count, b.normalised, b.divisor};
    }
    if (keepPointers(record, next))
        return true;
    vertexShift_ = 0;
    for (int k = 0; k < record.bindingCount; ++k) {
        const PointerBinding& b = next[k];
        bindArrayBuffer(b.name);
        glVertexAttribPointer(static_cast<GLuint>(b.location), b.count, b.glType, b.normalised,
                              static_cast<GLsizei>(b.stride), reinterpret_cast<const void*>(uintptr_t{b.offset}));
        if ((caps_ & DeviceCaps::Instancing) && divisorCache_[b.location] != b.divisor) {
            glVertexAttribDivisorARB(static_cast<GLuint>(b.location), static_cast<GLuint>(b.divisor));
            divisorCache_[b.location] = b.divisor;
        }
        pointers_.bindings[k] = b;
    }
    pointers_.count = record.bindingCount;
    pointers_.enabled = record.enabled;
    pointers_.constants = record.constants;
    pointers_.known = true;
    rememberPointedDraw(record, next);
    // Inputs without a buffer keep their arrays disabled and read the
    // attribute's current value, set at each bind: a value left by other
    // code must not leak in.
    for (uint32_t constants = record.constants; constants != 0; constants &= constants - 1)
        glVertexAttrib4f(static_cast<GLuint>(__builtin_ctz(constants)), 0.0f, 0.0f, 0.0f, 1.0f);
    const uint32_t enabled = record.enabled;
    if (enabled != enabledAttributes_) {
        for (int a = 0; a < 16; ++a) {
            const uint32_t bit = 1u << a;
            if ((enabled & bit) != (enabledAttributes_ & bit)) {
                if (enabled & bit)
                    glEnableVertexAttribArray(static_cast<GLuint>(a));
                else
                    glDisableVertexAttribArray(static_cast<GLuint>(a));
            }
        }
        enabledAttributes_ = enabled;
    }
    return true;
}

void Device::rememberPointedDraw(const AttributeRecord& record, const PointerBinding* next)
{
    pointers_.stream = -1;
    if (record.bindingCount == 0)
        return;
    for (int k = 0; k < record.bindingCount; ++k)
        if (record.bindings[k].stream != record.bindings[0].stream || record.bindings[k].divisor != 0)
            return;
    pointers_.program = currentProgram_;
    pointers_.declaration = currentDeclaration_;
    pointers_.programsDestroyed = programsDestroyed_;
    pointers_.stream = record.bindings[0].stream;
    pointers_.base = next[0].offset - record.bindings[0].offset;
    const uint32_t stride = next[0].stride;
    pointers_.strideInverse = stride > 1 ? ~uint64_t{0} / stride + 1 : 0;
}

// The pointers stay when every element reads the buffer, format and stride
// it read before, all from the same whole number of vertices further on, and
// the draw can start that many vertices later (no per-instance elements
// moved; indexed draws need a base vertex). Each draw then changes no vertex
// array state of the driver, only the vertex it starts at.
bool Device::keepPointers(const AttributeRecord& record, const PointerBinding* next)
{
    if (!pointers_.known || pointers_.count != record.bindingCount || pointers_.enabled != record.enabled ||
        pointers_.constants != record.constants)
        return false;
    int64_t shift = -1;
    for (int k = 0; k < record.bindingCount; ++k) {
        const PointerBinding& was = pointers_.bindings[k];
        const PointerBinding& now = next[k];
        if (was.name != now.name || was.glType != now.glType || was.stride != now.stride ||
            was.location != now.location || was.count != now.count || was.normalised != now.normalised ||
            was.divisor != now.divisor || now.stride == 0 || now.offset < was.offset)
            return false;
        const uint32_t delta = now.offset - was.offset;
        if (delta % now.stride != 0 || (delta != 0 && (now.divisor != 0 || !baseVertex_)))
            return false;
        const int64_t vertices = delta / now.stride;
        if (shift >= 0 && vertices != shift)
            return false;
        shift = vertices;
    }
    if (shift < 0 || shift > INT32_MAX / 2)
        return false;
    vertexShift_ = static_cast<int32_t>(shift);
    return true;
}

void Device::resolveAttributes(const Program& p, const VertexDeclaration& decl, AttributeRecord& record)
{
    int8_t locations[kMaxVertexElements];
    std::fill(std::begin(locations), std::end(locations), int8_t(-1));
    GLint active = 0;
    glGetProgramiv(p.name, GL_ACTIVE_ATTRIBUTES, &active);
    bool valid = true;
    for (GLint a = 0; a < active; ++a) {
        char name[32] = {};
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveAttrib(p.name, static_cast<GLuint>(a), sizeof(name), &length, &size, &type, name);
        if (std::string(name).rfind("gl_", 0) == 0)
            continue;  // built-in inputs are not fed from buffers
        bool matched = false;
        for (int e = 0; e < decl.count; ++e)
            if (decl.elements[e].name == name) {
                locations[e] = static_cast<int8_t>(glGetAttribLocation(p.name, name));
                matched = true;
            }
        valid = valid && matched;
    }
    record = AttributeRecord{};
    for (int e = 0; e < decl.count; ++e) {
        const int location = locations[e];
        if (location < 0 || location >= 16)
            continue;
        const VertexElement& el = decl.elements[e];
        if (el.stream == kConstantInputStream) {
            record.constants |= 1u << location;
            continue;
        }
        if (el.stream < 0 || el.stream >= kMaxStreams) {
            record.streamsValid = false;
            continue;
        }
        AttributeRecord::Binding& b = record.bindings[record.bindingCount++];
        GLboolean normalised = GL_FALSE;
        b.glType = glType(el.type, normalised);
        b.normalised = normalised;
        b.offset = static_cast<uint32_t>(el.offset);
        b.location = static_cast<int8_t>(location);
        b.stream = static_cast<int8_t>(el.stream);
        b.count = static_cast<uint8_t>(el.count);
        b.divisor = static_cast<uint8_t>(el.divisor);
        record.enabled |= 1u << location;
    }
    record.valid = valid;
    record.computed = true;
}

bool Device::commitState(uint32_t mask)
{
    const uint32_t work = dirty_ & mask;
    if (work & DirtyFlags::IndexBuffer) {
        if (currentIndexBuffer_) {
            if (currentIndexBuffer_ > buffers_.size() || !buffers_[currentIndexBuffer_ - 1].valid) {
                logWarning("!!! trying to bind a buffer that is no valid");
                return false;
            }
            const Buffer& b = buffers_[currentIndexBuffer_ - 1];
            boundIndexBytes_ = b.size;
            boundIndexOffset_ = b.offset;
            bindElementBuffer(b.name);
        } else {
            boundIndexBytes_ = 0;
            boundIndexOffset_ = 0;
            if (cachedElementBuffer_ != 0)
                bindElementBuffer(0);
        }
        dirty_ &= ~DirtyFlags::IndexBuffer;
    }
    if (work & DirtyFlags::VertexLayout) {
        if (!bindVertexAttributes() && currentDeclaration_) {
            logWarning("!!! no valid vertex layout !!!");
            return false;
        }
        lastCommittedDeclaration_ = currentDeclaration_;
        dirty_ &= ~DirtyFlags::VertexLayout;
    }
    if (work & DirtyFlags::Textures) {
        uint32_t bound = 0;
        for (int unit = 0; unit < kMaxTextureUnits; ++unit) {
            const uint32_t id = units_[unit].texture;
            if (id == 0 || id > textures_.size() || !(textures_[id - 1].state & 1))
                continue;
            Texture& t = textures_[id - 1];
            glActiveTexture(GL_TEXTURE0 + unit);
            glBindTexture(glTarget(t), t.names[textureSlotForEye(t)]);
            const int32_t override = units_[unit].samplerOverride;
            if (override != -1 && override != t.samplerFlags) {
                t.samplerFlags = override;
                applySampler(t);
            }
            bound |= 1u << unit;
        }
        for (int unit = 0; unit < kMaxTextureUnits; ++unit) {
            const uint32_t bit = 1u << unit;
            if ((boundUnits_ & bit) && !(bound & bit)) {
                glActiveTexture(GL_TEXTURE0 + unit);
                glBindTexture(GL_TEXTURE_2D, 0);
                glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
            }
        }
        glActiveTexture(GL_TEXTURE0);
        boundUnits_ = bound;
        changedUnits_ = 0;
        dirty_ &= ~DirtyFlags::Textures;
    }
    return true;
}

unsigned Device::glMode(PrimitiveType primitive)
{
    if (primitive == PrimitiveType::PointSprites) {
        if (!pointSprites_) {
            glEnable(GL_PROGRAM_POINT_SIZE);
            if (profile_ == 2 || major_ == 2)
                glEnable(GL_POINT_SPRITE);
            pointSprites_ = true;
        }
        return GL_POINTS;
    }
    if (primitive == PrimitiveType::Points) {
        if (pointSprites_) {
            glDisable(GL_PROGRAM_POINT_SIZE);
            if (profile_ == 2 || major_ == 2)
                glDisable(GL_POINT_SPRITE);
            pointSprites_ = false;
        }
        return GL_POINTS;
    }
    return static_cast<unsigned>(primitive);
}

// Index ranges are checked for both widths: reading past the bound index
// buffer is undefined on the driver side.
bool Device::checkIndexRange(int32_t first, int32_t count)
{
    const uint64_t width = indexWidth_ == 1 ? 2 : 4;
    if (first < 0 || count < 0 ||
        static_cast<uint64_t>(first) + static_cast<uint64_t>(count) > boundIndexBytes_ / width) {
        logWarning("bad stuff are bound to happen !");
        return false;
    }
    return true;
}

const void* Device::indexAddress(int32_t first) const
{
    const uintptr_t width = indexWidth_ == 1 ? 2 : 4;
    return reinterpret_cast<const void*>(boundIndexOffset_ + static_cast<uintptr_t>(first) * width);
}

// Most draws of a run of alike batches only read another range of the buffer
// the attribute pointers read, with no index buffer: nothing to send but the
// vertex they start at. Anything else is committed in full.
inline bool Device::commitDrawState()
{
    const uint32_t dirty = dirty_;
    if ((dirty & ~(DirtyFlags::VertexLayout | DirtyFlags::IndexBuffer)) == 0 && currentIndexBuffer_ == 0 &&
        cachedElementBuffer_ == 0 && keepPointersOfSameDraw()) {
        boundIndexBytes_ = 0;
        boundIndexOffset_ = 0;
        lastCommittedDeclaration_ = currentDeclaration_;
        dirty_ = 0;
        return true;
    }
    return commitState(DirtyFlags::All);
}

void Device::drawArrays(PrimitiveType primitive, int32_t first, int32_t end)
{
    if (!commitDrawState())
        return;
    ++*drawCallCounter_;
    *triangleCounter_ += static_cast<uint32_t>((end - first) / 3);
    glDrawArrays(glMode(primitive), first + vertexShift_, end - first);
}

// The run's draws one after the other, each as setIndexBuffer,
// setVertexStream, setUniform and drawIndexed or drawArrays would do it.
// Nothing else reaches the device between them: the program, and so the
// uniforms' locations, stand for the whole run. Most of a run is one
// stretch of draws that read further on in the buffer the attribute
// pointers already read; the draw that breaks it is drawn in full, and
// sets the pointers the next stretch reads.
void Device::drawRun(const RunSetup& setup, const RunDraw* draws, size_t count)
{
    const int32_t matrixAt = glUniformLocation(setup.matrixLocation);
    const int32_t textureAt = glUniformLocation(setup.textureMatrixLocation);
    // Triangles, the runs' primitive, switch nothing on or off; values
    // kept per program id are remembered draw by draw.
    const bool stretches = setup.primitive == PrimitiveType::Triangles && !currentKeepsValues_;
    for (size_t i = 0; i < count;) {
        if (stretches)
            i = drawPointedStretch(draws, i, count, setup.stride, matrixAt, textureAt);
        if (i < count)
            drawRunDraw(setup, draws[i++], matrixAt, textureAt);
    }
}

// What commitDrawState and keepPointersOfSameDraw find for each draw of
// the stretch, asked once: nothing to commit but the vertex layout and the
// index buffer, no index buffer bound, and pointers set for this program
// and declaration from stream 0 with the run's stride. Each draw then only
// looks its buffer up; the bound state is left as the stretch's last draw
// would have left it.
size_t Device::drawPointedStretch(const RunDraw* draws, size_t first, size_t count, uint32_t stride,
                                  int32_t matrixAt, int32_t textureAt)
{
    if ((dirty_ & ~(DirtyFlags::VertexLayout | DirtyFlags::IndexBuffer)) != 0 || cachedElementBuffer_ != 0 ||
        !pointers_.known || pointers_.stream != 0 || pointers_.program != currentProgram_ ||
        pointers_.declaration != currentDeclaration_ || pointers_.programsDestroyed != programsDestroyed_ ||
        stride == 0 || pointers_.bindings[0].stride != stride)
        return first;
    const unsigned name = pointers_.bindings[0].name;
    const uint32_t base = pointers_.base;
    const uint64_t inverse = pointers_.strideInverse;
    const Buffer* records = buffers_.data();
    const size_t recordCount = buffers_.size();
    const bool shifts = baseVertex_;
    int32_t shift = vertexShift_;
    uint32_t triangles = 0;
    size_t i = first;
    for (; i < count; ++i) {
        const RunDraw& d = draws[i];
        // Ids start at 1: id 0 wraps round to beyond every index.
        const size_t slot = d.vertexBuffer - 1u;
        if (d.indexBuffer != 0 || slot >= recordCount)
            break;
        const Buffer& source = records[slot];
        if (!source.valid || source.name != name || source.offset < base)
            break;
        // Whole vertices on, by the inverse as keepPointersOfSameDraw.
        const uint32_t delta = source.offset - base;
        uint32_t vertices = delta;
        if (delta != 0) {
            if (!shifts)
                break;
            if (inverse) {
                if (delta * inverse > inverse - 1)
                    break;
                vertices = static_cast<uint32_t>((static_cast<unsigned __int128>(inverse) * delta) >> 64);
            }
            if (vertices > INT32_MAX / 2)
                break;
        }
        shift = static_cast<int32_t>(vertices);
        if (matrixAt != -1)
            glUniformMatrix4fv(matrixAt, 1, GL_FALSE, d.matrix);
        if (textureAt != -1)
            glUniformMatrix4fv(textureAt, 1, GL_FALSE, d.textureMatrix);
        glDrawArrays(GL_TRIANGLES, d.first + shift, d.count);
        triangles += static_cast<uint32_t>(d.count / 3);
    }
    if (i == first)
        return first;
    const RunDraw& last = draws[i - 1];
    setIndexBuffer(0, last.sixteenBitIndices);
    setVertexStream(0, last.vertexBuffer, 0, stride);
    vertexShift_ = shift;
    boundIndexBytes_ = 0;
    boundIndexOffset_ = 0;
    lastCommittedDeclaration_ = currentDeclaration_;
    dirty_ = 0;
    *drawCallCounter_ += static_cast<uint32_t>(i - first);
    *triangleCounter_ += triangles;
    return i;
}

void Device::drawRunDraw(const RunSetup& setup, const RunDraw& d, int32_t matrixAt, int32_t textureAt)
{
    setIndexBuffer(d.indexBuffer, d.sixteenBitIndices);
    setVertexStream(0, d.vertexBuffer, 0, setup.stride);
    if (matrixAt != -1) {
        if (currentKeepsValues_)
            rememberUniform(matrixAt, UniformType::Mat4, d.matrix, 1);
        glUniformMatrix4fv(matrixAt, 1, GL_FALSE, d.matrix);
    }
    if (textureAt != -1) {
        if (currentKeepsValues_)
            rememberUniform(textureAt, UniformType::Mat4, d.textureMatrix, 1);
        glUniformMatrix4fv(textureAt, 1, GL_FALSE, d.textureMatrix);
    }
    if (d.indexBuffer) {
        drawIndexed(setup.primitive, d.first, d.count);
        return;
    }
    if (!commitDrawState())
        return;
    ++*drawCallCounter_;
    *triangleCounter_ += static_cast<uint32_t>(d.count / 3);
    glDrawArrays(setup.primitive == PrimitiveType::Triangles ? GL_TRIANGLES : glMode(setup.primitive),
                 d.first + vertexShift_, d.count);
}

void Device::drawIndexed(PrimitiveType primitive, int32_t first, int32_t count)
{
    if (!commitState(DirtyFlags::All))
        return;
    ++*indexedDrawCounter_;
    *triangleCounter_ += static_cast<uint32_t>(count / 3);
    if (!checkIndexRange(first, count))
        return;
    const bool sixteen = indexWidth_ == 1;
    const GLenum type = sixteen ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
    const void* indices = indexAddress(first);
    if (vertexShift_ != 0)
        glDrawElementsBaseVertex(glMode(primitive), count, type, indices, vertexShift_);
    else
        glDrawElements(glMode(primitive), count, type, indices);
}

void Device::drawArraysInstanced(PrimitiveType primitive, int32_t first, int32_t end, int32_t instances)
{
    if (!(caps_ & DeviceCaps::Instancing)) {
        IDevice::drawArraysInstanced(primitive, first, end, instances);
        return;
    }
    if (!commitState(DirtyFlags::All))
        return;
    *triangleCounter_ += static_cast<uint32_t>(instances * ((end - first) / 3));
    glDrawArraysInstancedARB(glMode(primitive), first + vertexShift_, end - first, instances);
}

void Device::drawIndexedInstanced(PrimitiveType primitive, int32_t first, int32_t count, int32_t unusedA,
                                  int32_t unusedB, int32_t instances)
{
    if (!(caps_ & DeviceCaps::Instancing)) {
        IDevice::drawIndexedInstanced(primitive, first, count, unusedA, unusedB, instances);
        return;
    }
    if (!commitState(DirtyFlags::All))
        return;
    *triangleCounter_ += static_cast<uint32_t>(count / 3);
    if (!checkIndexRange(first, count))
        return;
    const GLenum type = indexWidth_ == 1 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
    const void* indices = indexAddress(first);
    if (vertexShift_ != 0)
        glDrawElementsInstancedBaseVertex(glMode(primitive), count, type, indices, instances, vertexShift_);
    else
        glDrawElementsInstancedARB(glMode(primitive), count, type, indices, instances);
}

// ------------------------------------------------------ occlusion queries ---

namespace {

// Any samples passed where the driver has it (all that the draws need),
// else the sample count.
unsigned occlusionTarget()
{
    return (GLEW_VERSION_3_3 || GLEW_ARB_occlusion_query2) ? GL_ANY_SAMPLES_PASSED : GL_SAMPLES_PASSED;
}

} // namespace

uint32_t Device::createOcclusionQuery()
{
    if (!GLEW_VERSION_1_5 && !GLEW_ARB_occlusion_query)
        return 0;
    GLuint name = 0;
    glGenQueries(1, &name);
    if (name == 0)
        return 0;
    for (size_t i = 0; i < queries_.size(); ++i)
        if (queries_[i] == 0) {
            queries_[i] = name;
            return uint32_t(i + 1);
        }
    queries_.push_back(name);
    return uint32_t(queries_.size());
}

void Device::destroyOcclusionQuery(uint32_t id)
{
    if (id == 0 || id > queries_.size() || queries_[id - 1] == 0)
        return;
    if (activeQuery_ == id)
        endOcclusionQuery();
    glDeleteQueries(1, &queries_[id - 1]);
    queries_[id - 1] = 0;
}

void Device::beginOcclusionQuery(uint32_t id)
{
    // One query at a time: a second begin before the end is ignored.
    if (activeQuery_ != 0 || id == 0 || id > queries_.size() || queries_[id - 1] == 0)
        return;
    glBeginQuery(occlusionTarget(), queries_[id - 1]);
    activeQuery_ = id;
}

void Device::endOcclusionQuery()
{
    if (activeQuery_ == 0)
        return;
    glEndQuery(occlusionTarget());
    activeQuery_ = 0;
}

void Device::beginConditionalRender(uint32_t id)
{
    if (!(caps_ & DeviceCaps::ConditionalRender) || conditionalActive_ || activeQuery_ != 0 || id == 0 ||
        id > queries_.size() || queries_[id - 1] == 0)
        return;
    if (GLEW_VERSION_3_0)
        glBeginConditionalRender(queries_[id - 1], GL_QUERY_NO_WAIT);
    else
        glBeginConditionalRenderNV(queries_[id - 1], GL_QUERY_NO_WAIT_NV);
    conditionalActive_ = true;
}

void Device::endConditionalRender()
{
    if (!conditionalActive_)
        return;
    if (GLEW_VERSION_3_0)
        glEndConditionalRender();
    else
        glEndConditionalRenderNV();
    conditionalActive_ = false;
}

int32_t Device::occlusionQueryResult(uint32_t id, bool wait)
{
    if (id == 0 || id > queries_.size() || queries_[id - 1] == 0 || activeQuery_ == id)
        return -1;
    const GLuint name = queries_[id - 1];
    if (!glIsQuery(name))
        return -1;  // never begun
    if (!wait) {
        GLuint available = 0;
        glGetQueryObjectuiv(name, GL_QUERY_RESULT_AVAILABLE, &available);
        if (!available)
            return -1;
    }
    GLuint samples = 0;
    glGetQueryObjectuiv(name, GL_QUERY_RESULT, &samples);
    return samples > 0 ? 1 : 0;
}

void Device::clear(uint32_t flags, const float* color, float depth, int32_t stencil, int32_t x, int32_t y,
                   int32_t width, int32_t height)
{
    if (deviceFlags_ & DeviceFlags::HighDensity) {
        x *= 2;
        y *= 2;
        width *= 2;
        height *= 2;
    }
    const bool scissor = width != 0 && height != 0;
    if (scissor) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(x, y, width, height);
    }
    GLbitfield bits = 0;
    if (flags & ClearFlags::Depth) {
        glClearDepth(depth);
        bits |= GL_DEPTH_BUFFER_BIT;
        if (inScenePass_)
            depthClearedFlag_ = true;
    }
    if (flags & ClearFlags::Stencil) {
        glClearStencil(stencil);
        bits |= GL_STENCIL_BUFFER_BIT;
    }
    if (flags & ClearFlags::Color) {
        if (color)
            glClearColor(color[0], color[1], color[2], color[3]);
        else
            glClearColor(0, 0, 0, 0);
        bits |= GL_COLOR_BUFFER_BIT;
    }
    if (bits)
        glClear(bits);
    if (scissor)
        glDisable(GL_SCISSOR_TEST);
}

void Device::getViewport(int32_t& x, int32_t& y, int32_t& width, int32_t& height)
{
    GLint v[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, v);
    x = v[0];
    y = v[1];
    width = v[2];
    height = v[3];
}

void Device::setViewport(int32_t x, int32_t y, int32_t width, int32_t height)
{
    glViewport(x, y, width, height);
}

void Device::setScissor(int32_t x, int32_t y, int32_t width, int32_t height)
{
    glScissor(x, y, width, height);
}

bool Device::readPixelsRGBA8(int x, int y, int width, int height, void* destination)
{
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, destination);
    return true;
}

bool Device::readPixelsRGBA16(int x, int y, int width, int height, void* destination)
{
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_SHORT, destination);
    return true;
}

bool Device::readPixelsRGBA32F(int x, int y, int width, int height, void* destination)
{
    glReadPixels(x, y, width, height, GL_RGBA, GL_FLOAT, destination);
    return true;
}

void Device::setStereoEye(StereoEye eye, bool quadBuffered)
{
    if (eye != StereoEye::Left && eye != StereoEye::Right) {
        resetStereo(quadBuffered);
        return;
    }
    stereoEye_ = eye;
    if (quadBuffered)
        glDrawBuffer(eye == StereoEye::Left ? GL_BACK_LEFT : GL_BACK_RIGHT);
    else if (eye == StereoEye::Left)
        glColorMask(GL_TRUE, GL_FALSE, GL_FALSE, GL_TRUE);
    else
        glColorMask(GL_FALSE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void Device::resetStereo(bool quadBuffered)
{
    if (quadBuffered)
        glDrawBuffer(GL_BACK);
    else
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    stereoEye_ = StereoEye::None;
}

void Device::resetFrameState()
{
    cachedArrayBuffer_ = cachedElementBuffer_ = cachedProgramName_ = -1;
    *drawCallCounter_ = 0;
    *indexedDrawCounter_ = 0;
    *triangleCounter_ = 0;
    for (int unit = 0; unit < textureUnitCount() && unit < kMaxTextureUnits; ++unit) {
        units_[unit] = {0, -1};
        changedUnits_ |= 1u << unit;
    }
    dirty_ |= DirtyFlags::Textures;
}

void Device::invalidateStateCache()
{
    cachedArrayBuffer_ = cachedElementBuffer_ = cachedProgramName_ = -1;
    pointers_.known = false;
    dirty_ |= DirtyFlags::VertexLayout | DirtyFlags::IndexBuffer;
    if (caps_ & DeviceCaps::Instancing)
        for (int a = 0; a < 16; ++a)
            if (divisorCache_[a]) {
                glVertexAttribDivisorARB(static_cast<GLuint>(a), 0);
                divisorCache_[a] = 0;
            }
}

void Device::resetBindings()
{
    currentDeclaration_ = 0;
    currentIndexBuffer_ = 0;
    if (cachedArrayBuffer_ != 0) {
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        cachedArrayBuffer_ = 0;
    }
    if (cachedElementBuffer_ != 0) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        cachedElementBuffer_ = 0;
    }
    useShader(0, 255);
    for (int unit = 0; unit < textureUnitCount() && unit < kMaxTextureUnits; ++unit) {
        units_[unit] = {0, -1};
        changedUnits_ |= 1u << unit;
    }
    const int n = maxAttributes();
    for (int a = 0; a < n; ++a)
        glDisableVertexAttribArray(static_cast<GLuint>(a));
    enabledAttributes_ = 0;
    pointers_.known = false;
    vertexShift_ = 0;
    currentProgram_ = 0;
    dirty_ = DirtyFlags::All;
    commitState(DirtyFlags::All);
}

void Device::saveAttributeDivisors(uint8_t out[16])
{
    std::fill(out, out + 16, 0);
    const int n = maxAttributes();
    for (int a = 0; a < n; ++a) {
        GLint d = 0;
        glGetVertexAttribiv(static_cast<GLuint>(a), GL_VERTEX_ATTRIB_ARRAY_DIVISOR, &d);
        out[a] = static_cast<uint8_t>(d);
    }
}

void Device::restoreAttributeDivisors(const uint8_t divisors[16])
{
    const int n = maxAttributes();
    for (int a = 0; a < n; ++a)
        glVertexAttribDivisorARB(static_cast<GLuint>(a), divisors[a]);
}

} // namespace OGL20
} // namespace RenderCore
} // namespace Tarv
