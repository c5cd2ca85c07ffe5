#include "OpenDRIVE/SurfaceFiles.h"

#include "OpenDRIVE/OpenDRIVELayer.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>

namespace OpenDRIVE {

namespace {

struct SurfaceFileBlock {
    std::unique_ptr<char[]> bytes;
    int64_t length = 0;
};

// The table and the pending names are touched by resource workers (inside
// the kit's read) and the render thread (downloads arriving, releases).
std::mutex& surfaceTableMutex()
{
    static std::mutex m;
    return m;
}

std::map<std::string, SurfaceFileBlock>& surfaceFileTable()
{
    static std::map<std::string, SurfaceFileBlock> table;
    return table;
}

std::set<std::string>& pendingSurfaceFiles()
{
    static std::set<std::string> names;
    return names;
}

} // namespace

size_t provideSurfaceFile(const char* name, const char** data)
{
    if (!name || !data)
        return 0;
    std::lock_guard<std::mutex> lock(surfaceTableMutex());
    const auto it = surfaceFileTable().find(name);
    if (it != surfaceFileTable().end()) {
        *data = it->second.bytes.get();
        return static_cast<size_t>(it->second.length);
    }
    pendingSurfaceFiles().insert(name);
    return 0;
}

int discardKitMessage(int, const char*)
{
    return 0;
}

std::vector<std::string> takePendingSurfaceFiles()
{
    std::lock_guard<std::mutex> lock(surfaceTableMutex());
    std::vector<std::string> names(pendingSurfaceFiles().begin(), pendingSurfaceFiles().end());
    pendingSurfaceFiles().clear();
    return names;
}

bool hasPendingSurfaceFiles()
{
    std::lock_guard<std::mutex> lock(surfaceTableMutex());
    return !pendingSurfaceFiles().empty();
}

bool hasSurfaceFile(const std::string& name)
{
    std::lock_guard<std::mutex> lock(surfaceTableMutex());
    return surfaceFileTable().count(name) != 0;
}

bool storeSurfaceFile(const std::string& name, const uint8_t* bytes, size_t length)
{
    std::unique_ptr<char[]> block(new (std::nothrow) char[length + 1]);
    if (!block)
        return false;
    if (length)
        std::memcpy(block.get(), bytes, length);
    block[length] = 0;
    std::lock_guard<std::mutex> lock(surfaceTableMutex());
    SurfaceFileBlock& entry = surfaceFileTable()[name];
    entry.bytes = std::move(block);
    entry.length = static_cast<int64_t>(length);
    return true;
}

CRGFileData::CRGFileData(OpenDRIVELayer* layer_, std::string fileName_)
    : layer(layer_), fileName(std::move(fileName_))
{
    priority = 100.0f;
}

bool CRGFileData::activate()
{
    if (!storeSurfaceFile(fileName, data.data(), data.size()))
        return false;
    if (layer)
        layer->surfaceDownloadArrived();
    return true;
}

void forgetSurfaceFile(const CRGFileData& handler)
{
    std::lock_guard<std::mutex> lock(surfaceTableMutex());
    surfaceFileTable().erase(handler.fileName);
    pendingSurfaceFiles().erase(handler.fileName);
}

} // namespace OpenDRIVE
