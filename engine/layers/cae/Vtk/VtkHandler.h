#pragma once

// The resource handler that loads one VTK XML file for the CAE layer: the
// document is parsed on the loader thread, the reader that fits its type
// reads it and is attached to its file tree; activation on the render thread
// requests a multiblock file's data sets and builds the buffers.

#include <cstdint>
#include <memory>
#include <string>

#include "ResourceJobs/Handler.h"

namespace CAE {

class CAELayer;
class VTKFile;

class VTKHandler : public Resource::Handler {
public:
    VTKHandler(CAELayer* owner, std::string treeName);
    ~VTKHandler() override;

    // Render thread: submits the handler's load (ownerId: the composite
    // whose frames pump it).
    static void requestLoad(const std::shared_ptr<VTKHandler>& handler, const std::string& url, int32_t ownerId);
    int32_t process(Resource::Job& job) override;
    bool activate() override;
    virtual bool isPlaceholder() const { return false; }

    // The loader step on bytes in memory: parses, creates and reads the
    // file and attaches it to its tree; the file, or null when the document
    // holds no supported data set.
    std::shared_ptr<VTKFile> load(const uint8_t* bytes, size_t size, const std::string& url);

    static int32_t requestedFiles();  // over the process

    std::shared_ptr<VTKFile> file;
    CAELayer* owner;  // not owned; cleared when the tree cancels the load
    std::string treeName;
};

// The parent of the handlers of a multiblock file's data sets; never loaded.
class VTKDummyHandler : public VTKHandler {
public:
    explicit VTKDummyHandler(CAELayer* owner) : VTKHandler(owner, "dummy") {}
    bool isPlaceholder() const override { return true; }
};

} // namespace CAE
