#pragma once

#include "Resource/Source.h"
#include "Utils/Cancelable.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tarv {
class IDataSource;
}

namespace Resource {

// True for the url forms the network and archive sources own.
bool isRemoteOrArchiveUrl(const std::string& url);

// Files named directly by the url.
class SourceDisk : public ISource {
public:
    SourceDisk() : ISource("Disk source") {}
    bool canLoad(Job& job) override;
    bool load(Job& job) override;
    void store(Job&) override {}
};

// Files below one folder. A url that would leave the folder ("..", an
// absolute path after mapping) is refused.
class SourceDiskFolder : public ISource {
public:
    explicit SourceDiskFolder(const std::string& folder);
    bool canLoad(Job& job) override;
    bool load(Job& job) override;
    void store(Job&) override {}
    // The path a url maps to, or empty when the url may not be served.
    std::string pathOf(const std::string& url) const;
    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
};

// Jobs whose data the caller already put into the job.
class SourceInternal : public IAsyncSource {
public:
    void deliverCompleted() override {}
    void enqueue(const JobPtr& job) override;
    void setCompletionCallback(CompletionCallback callback, void* user) override;
    void purgeCancelled() override {}
    bool canLoad(Job& job) override;
    std::string name() override { return "Internal Source"; }

private:
    CompletionCallback callback_ = nullptr;
    void* user_ = nullptr;
};

// Loads carrying a Tarv::DataRequest for this source's id (or for any, -1),
// answered by the host's callback executors.
class SourceVirtual : public ISource {
public:
    SourceVirtual(const std::string& entryName, int32_t id, bool saveToCache);
    bool canLoad(Job& job) override;
    bool load(Job& job) override;
    void store(Job&) override {}
    int32_t id() const { return id_; }

private:
    int32_t id_;
    bool saveToCache_;
};

class SourceUserDefined;

// Passes a cancellation of a host-served job to the host.
class CanceledJobHandler final : public Tarv::Utils::CancelableCallback {
public:
    void cancel() override;
    Job* job = nullptr;
    JobPtr holder;
    SourceUserDefined* source = nullptr;
};

// Urls with the host data source's prefixes, served by the host.
class SourceUserDefined : public ISource, public Tarv::Utils::CancelableCallback {
public:
    explicit SourceUserDefined(Tarv::IDataSource* dataSource);  // takes ownership
    ~SourceUserDefined() override;
    bool canLoad(Job& job) override;
    bool load(Job& job) override;
    void store(Job&) override {}
    void cancel() override {}
    Tarv::IDataSource* dataSource() { return dataSource_.get(); }
    int32_t threadCount() const;

private:
    friend class CanceledJobHandler;
    std::unique_ptr<Tarv::IDataSource> dataSource_;
    std::mutex lock_;
    std::vector<std::unique_ptr<CanceledJobHandler>> slots_;
};

} // namespace Resource
