#pragma once

// Road-surface files in memory, shared by every road-network layer of the
// process. The road kit asks for a surface file by name while it reads a
// network; a name that is not held yet is noted as pending, fetched through
// the resource manager by a CRGFileData handler, and the network is read a
// second time once every pending file has arrived.

#include "ResourceJobs/Handler.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace OpenDRIVE {

class OpenDRIVELayer;

// The kit's file callback: the table's bytes for a name, or 0 (the name is
// then noted as pending).
size_t provideSurfaceFile(const char* name, const char** data);
// The kit's message callback: surface messages are not shown.
int discardKitMessage(int level, const char* message);

// Takes the pending names (in name order) and empties the set.
std::vector<std::string> takePendingSurfaceFiles();
bool hasPendingSurfaceFiles();
// Whether the table holds a file of that name.
bool hasSurfaceFile(const std::string& name);
// Stores a file in the table (a copy with a zero byte after it).
bool storeSurfaceFile(const std::string& name, const uint8_t* bytes, size_t length);

// One surface-file download of a layer.
class CRGFileData : public Resource::DownloadHandler {
public:
    CRGFileData(OpenDRIVELayer* layer, std::string fileName);
    bool activate() override;
    // A failed download does nothing: the layer keeps waiting.
    void onError() override {}
    bool releaseOnRenderThread() override { return true; }

    OpenDRIVELayer* layer;
    std::string fileName;
};

// Drops the handler's file from the table and from the pending names.
void forgetSurfaceFile(const CRGFileData& handler);

} // namespace OpenDRIVE
