#include "Vtk/VtkFileTree.h"

#include <atomic>

#include "Resource/Manager.h"
#include "Tarv/EngineLog.h"
#include "Vtk/VtkHandler.h"

namespace CAE {

namespace {
std::atomic<int32_t> gVtkAttachedChildren{0};
}

VTKFileTree::VTKFileTree(std::string name_) : name(std::move(name_)) {}

VTKFileTree::~VTKFileTree()
{
    cancelLoads();
}

void VTKFileTree::cancelLoads()
{
    std::vector<std::shared_ptr<VTKHandler>> handlers;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        handlers = handlers_;
    }
    // Outside the tree's lock: a load being processed may be waiting for it
    // to attach its file.
    std::shared_ptr<Resource::Manager> manager = Resource::Manager::instance();
    for (const std::shared_ptr<VTKHandler>& h : handlers) {
        if (!h)
            continue;
        if (manager)
            manager->cancel(h);
        h->stateLock.lock();
        h->owner = nullptr;
        h->stateLock.unlock();
    }
}

void VTKFileTree::attachFile(const std::shared_ptr<VTKFile>& file)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!mainFile_) {
        mainFile_ = file;
        return;
    }
    mainFile_->addChild(file);
    const int32_t count = ++gVtkAttachedChildren;
    Tarv::printMessage(Tarv::LogInfo, nullptr, "Children added: %d, %s", count, file->url.c_str());
}

void VTKFileTree::addHandler(const std::shared_ptr<VTKHandler>& handler)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    handlers_.push_back(handler);
}

bool VTKFileTree::getFileFilter(std::string& out) const
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!series_.hasFileFilter)
        return false;
    out = series_.regex_file_filter;
    return true;
}

void VTKFileTree::setSeries(const FileSeriesDescription& description)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    series_ = description;
}

void VTKFileTree::setCurrentField(int32_t index, const std::string& name)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    currentField_ = index;
    currentFieldName_ = index == 0 ? name : std::string();
    if (mainFile_)
        mainFile_->setDisplayField(currentField_, currentFieldName_);
}

std::string VTKFileTree::currentFieldName() const
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return currentFieldName_;
}

void VTKFileTree::applyOptions(const DisplayOptions& options)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (mainFile_)
        mainFile_->applyOptions(options);
}

void VTKFileTree::clearMainFile()
{
    std::shared_ptr<VTKFile> old;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        old.swap(mainFile_);
    }
}

std::shared_ptr<VTKFile> VTKFileTree::mainFile()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return mainFile_;
}

size_t VTKFileTree::handlerCount() const
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return handlers_.size();
}

int32_t VTKFileTree::attachedChildren()
{
    return gVtkAttachedChildren.load();
}

} // namespace CAE
