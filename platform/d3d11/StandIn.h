#pragma once

// Private to the stand-in: the object model behind the interfaces of d3d11.h.

#include "d3d11.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace d3d11standin {

extern std::atomic<long> gLiveObjects;

// Reference counting and interface lookup shared by every object.
template <class I>
class Com : public I {
public:
    Com() { ++gLiveObjects; }
    virtual ~Com() { --gLiveObjects; }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;

    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        const ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = query(riid);
        if (!*out)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }

protected:
    virtual void* query(REFIID riid) { return riid == IID_IUnknown ? static_cast<IUnknown*>(this) : nullptr; }

private:
    std::atomic<ULONG> refs_{1};
};

// A counted reference held by the stand-in itself (context bindings, views).
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* p) : p_(p)
    {
        if (p_)
            p_->AddRef();
    }
    Ref(const Ref& o) : Ref(o.p_) {}
    Ref& operator=(const Ref& o)
    {
        reset(o.p_);
        return *this;
    }
    ~Ref() { reset(nullptr); }
    void reset(T* p)
    {
        if (p)
            p->AddRef();
        if (p_)
            p_->Release();
        p_ = p;
    }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

class DeviceImpl;

// Call log and debug-layer messages of one device and its context.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<std::string> errors;
    uint32_t nextSerial = 1;
    void call(const std::string& line);
    void error(const std::string& line);
};

// Every device child knows its device (and keeps it alive) and has a serial
// number by which the call log names it.
class ChildBase {
public:
    explicit ChildBase(DeviceImpl* device);
    virtual ~ChildBase();
    uint32_t serial() const { return serial_; }
    DeviceImpl* owner() const { return device_; }

private:
    DeviceImpl* device_;
    uint32_t serial_;
};

template <class I>
class Child : public Com<I>, public ChildBase {
public:
    explicit Child(DeviceImpl* device) : ChildBase(device) {}
    void GetDevice(ID3D11Device** device) override;
};

// One level of one array slice.
struct Subresource {
    uint32_t width = 1, height = 1, depth = 1;
    uint32_t rowPitch = 0, slicePitch = 0;
    uint32_t rows = 1;  // rows of texels, or of 4x4 blocks
    std::vector<uint8_t> bytes;
    bool mapped = false;
};

enum class ResourceKind { Buffer, Texture2D, Texture3D };

// The contents and description of a buffer or texture.
class ResourceBase {
public:
    virtual ~ResourceBase() = default;
    ResourceKind kind = ResourceKind::Buffer;
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    UINT usage = 0, bindFlags = 0, cpuAccess = 0, miscFlags = 0;
    UINT width = 0, height = 1, depth = 1, mipLevels = 1, arraySize = 1;
    std::vector<Subresource> subresources;
    virtual ID3D11Resource* asResource() = 0;
};
ResourceBase* resourceOf(ID3D11Resource* resource);

class ViewBase {
public:
    virtual ~ViewBase() = default;
    Ref<ID3D11Resource> resource;
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    UINT mostDetailedMip = 0, mipLevels = 1;
};
ViewBase* viewOf(ID3D11View* view);

// ------------------------------------------------------------------ formats ---

// Bytes per texel, or per 4x4 block for block formats; 0 for unknown formats.
uint32_t formatBytes(DXGI_FORMAT format);
bool isBlockFormat(DXGI_FORMAT format);
bool isDepthFormat(DXGI_FORMAT format);
bool isIntegerFormat(DXGI_FORMAT format);
// Texel codecs for clears and mip generation; false for block formats.
bool decodeTexel(DXGI_FORMAT format, const uint8_t* texel, float out[4]);
bool encodeTexel(DXGI_FORMAT format, const float in[4], uint8_t* texel);
const char* formatName(DXGI_FORMAT format);

// ------------------------------------------------------------------ bytecode ---

// The stand-in's bytecode: "DXBC", a format version, the stage (0 vertex,
// 1 pixel, 2 compute, 3 geometry, 4 hull, 5 domain), the compile flags, the
// entry point, the names of bool uniforms (SPIR-V keeps them as integers) and
// the SPIR-V words.
struct Bytecode {
    uint32_t stage = 0;
    uint32_t flags = 0;
    std::string entryPoint;
    std::vector<std::string> boolNames;
    std::vector<uint32_t> spirv;
};
std::vector<uint8_t> writeBytecode(const Bytecode& code);
// Checks every length against the bytes there are and validates the SPIR-V.
bool readBytecode(const void* data, size_t length, Bytecode& code, std::string* why = nullptr);

// Blob with a copy of the bytes.
ID3DBlob* makeBlob(const void* data, size_t size);

// Signature entry as reflection reports it, with the semantic split.
struct SignatureEntry {
    std::string semantic;
    uint32_t index = 0;
    uint32_t componentType = 0;
    uint8_t mask = 0;
    bool systemValue = false;
};
// Input signature of a bytecode blob; false when it cannot be read.
bool inputSignature(const void* data, size_t length, std::vector<SignatureEntry>& inputs);

} // namespace d3d11standin
