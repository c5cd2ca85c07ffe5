#pragma once

// The files shown for one added file (one time step of a series): the first
// file loaded under the tree's name becomes its main file, every later one a
// child of it; the handlers loading them; the displayed field.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Cae/CaeCommands.h"

namespace CAE {

class VTKFile;
class VTKHandler;

class VTKFileTree {
public:
    explicit VTKFileTree(std::string name);
    // Cancels the loads and waits for one that is running.
    ~VTKFileTree();
    VTKFileTree(const VTKFileTree&) = delete;
    VTKFileTree& operator=(const VTKFileTree&) = delete;

    // Loader threads: attaches a file that has read its document.
    void attachFile(const std::shared_ptr<VTKFile>& file);
    void addHandler(const std::shared_ptr<VTKHandler>& handler);
    bool getFileFilter(std::string& out) const;
    void setSeries(const FileSeriesDescription& description);
    const FileSeriesDescription& series() const { return series_; }
    // See VTKFile::setDisplayField.
    void setCurrentField(int32_t index, const std::string& name);
    int32_t currentField() const { return currentField_; }
    std::string currentFieldName() const;
    void applyOptions(const DisplayOptions& options);
    void clearMainFile();
    // Cancels every handler's load and waits for one in progress; no
    // handler of the tree touches its layer afterwards.
    void cancelLoads();

    // Calls visit(file) for the main file's children, in order, under the
    // tree's lock (a loader thread may be attaching meanwhile).
    template <class Visit>
    void forEachChild(Visit visit);
    // Calls visit(file) for every file the tree shows: a main file that is
    // a data set itself (a single PolyData or UnstructuredGrid file, or
    // the first of a series), then the main file's children.
    template <class Visit>
    void forEachDrawn(Visit visit);
    std::shared_ptr<VTKFile> mainFile();
    size_t handlerCount() const;

    static int32_t attachedChildren();  // over all trees of the process

    const std::string name;

private:
    mutable std::recursive_mutex lock_;
    std::shared_ptr<VTKFile> mainFile_;
    std::vector<std::shared_ptr<VTKHandler>> handlers_;
    FileSeriesDescription series_;
    int32_t currentField_ = 0;
    std::string currentFieldName_;
};

} // namespace CAE

#include "Vtk/VtkFile.h"

template <class Visit>
void CAE::VTKFileTree::forEachDrawn(Visit visit)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!mainFile_)
        return;
    if (mainFile_->fileType == CAE::PolyData || mainFile_->fileType == CAE::UnstructuredGrid)
        visit(*mainFile_);
    forEachChild(visit);
}

template <class Visit>
void CAE::VTKFileTree::forEachChild(Visit visit)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!mainFile_)
        return;
    for (const std::shared_ptr<VTKFile>& child : mainFile_->children)
        if (child)
            visit(*child);
}
