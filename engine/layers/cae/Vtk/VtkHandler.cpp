#include "Vtk/VtkHandler.h"

#include <atomic>
#include <cstring>

#include "Cae/CaeLayer.h"
#include "Resource/Manager.h"
#include "ResourceJobs/Job.h"
#include "ResourceJobs/Request.h"
#include "Tarv/EngineLog.h"
#include "Vtk/VtkFileTree.h"
#include "Vtk/VtkReaders.h"

namespace CAE {

namespace {
std::atomic<int32_t> gVtkRequestedFiles{0};
}

VTKHandler::VTKHandler(CAELayer* owner_, std::string treeName_)
    : Resource::Handler(100), owner(owner_), treeName(std::move(treeName_))
{
}

VTKHandler::~VTKHandler() = default;

int32_t VTKHandler::requestedFiles()
{
    return gVtkRequestedFiles.load();
}

void VTKHandler::requestLoad(const std::shared_ptr<VTKHandler>& handler, const std::string& url, int32_t ownerId)
{
    Resource::Request request;
    request.url = url;
    // Each handler parses the file for its own layer's tree: a second layer
    // adding the same address must not be handed the first one's load.
    request.flags |= Resource::Request::NoShare;
    const int32_t count = ++gVtkRequestedFiles;
    Tarv::printMessage(Tarv::LogInfo, nullptr, "Loading VTK file %d: %s", count, url.c_str());
    if (std::shared_ptr<Resource::Manager> manager = Resource::Manager::instance())
        manager->loadWithHandler(handler, ownerId, request);
}

std::shared_ptr<VTKFile> VTKHandler::load(const uint8_t* bytes, size_t size, const std::string& url)
{
    // The legacy format opens with a line of its own; it is not XML.
    static const char kLegacyHeader[] = "# vtk DataFile Version";
    if (size >= sizeof kLegacyHeader - 1 && std::memcmp(bytes, kLegacyHeader, sizeof kLegacyHeader - 1) == 0) {
        Tarv::printMessage(Tarv::LogError, nullptr,
                           "VTK file %s is in the legacy format (\"# vtk DataFile Version\"), which is not read: "
                           "only the XML formats (.vtp, .vtu, .vtm) are.",
                           url.c_str());
        return nullptr;
    }
    VTKDocument document;
    if (!document.parse(bytes, size)) {
        if (document.nestedTooDeep())
            Tarv::printMessage(Tarv::LogError, nullptr, "VTK file %s is not read: %s.", url.c_str(),
                               document.error().c_str());
        else
            Tarv::printMessage(Tarv::LogError, nullptr, "VTK file %s is not well-formed XML: %s", url.c_str(),
                               document.error().c_str());
        return nullptr;
    }
    const XmlNode* root = document.root();
    VTKFileType type = Unrecognised;
    std::string text;
    if (root && getXmlAttribute(root, "type", text)) {
        type = parseFileType(text);
        if (type == Unrecognised)
            Tarv::printMessage(Tarv::LogError, nullptr, "Unknown VTK file type: %s", text.c_str());
    }
    std::shared_ptr<VTKFile> created;
    switch (type) {
    case Unrecognised:
        Tarv::printMessage(Tarv::LogError, nullptr, "Could not read file type from VTK file %s.", url.c_str());
        return nullptr;
    case PolyData:
        created = std::make_shared<VTKPolyDataFile>(owner, treeName);
        break;
    case UnstructuredGrid:
        created = std::make_shared<VTKUnstructuredGridFile>(owner, treeName);
        break;
    case MultiBlockDataSet:
        created = std::make_shared<VTKMultiBlockDataSetFile>(owner, treeName);
        break;
    default:
        Tarv::printMessage(Tarv::LogError, nullptr, "Unsupported VTK file type for file %s.", url.c_str());
        return nullptr;
    }
    file = created;
    created->read(root, url, document.appended());
    created->prepare();
    if (owner)
        if (std::shared_ptr<VTKFileTree> tree = owner->findTree(treeName))
            tree->attachFile(created);
    return created;
}

int32_t VTKHandler::process(Resource::Job& job)
{
    const std::vector<uint8_t>& bytes = job.data.bytes();
    load(bytes.data(), bytes.size(), job.request.url);
    return Done;
}

bool VTKHandler::activate()
{
    if (isPlaceholder())
        return true;
    if (file) {
        file->loadChildren();
        file->createBuffers();
        if (owner)
            owner->requestUpdate();
    }
    return true;
}

} // namespace CAE
