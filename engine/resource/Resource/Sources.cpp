#include "Resource/Sources.h"

#include <algorithm>

#include "Resource/FileSystem.h"
#include "Resource/StreamFiles.h"
#include "Resource/DataRequest.h"
#include "Resource/IDataSource.h"

#include "Foundation/Log.h"
#include "ResourceJobs/Handler.h"
#include "ResourceJobs/Job.h"

#include <atomic>

namespace Resource {

namespace {
std::atomic<DataRequestServer*> gDataRequestServer{nullptr};
}

void setDataRequestServer(DataRequestServer* server)
{
    gDataRequestServer.store(server);
}

DataRequestServer* dataRequestServer()
{
    return gDataRequestServer.load();
}

namespace {

bool startsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

} // namespace

bool isRemoteOrArchiveUrl(const std::string& url)
{
    return startsWith(url, "http://") || startsWith(url, "https://") || startsWith(url, "archive://");
}

// --- disk ---

bool SourceDisk::canLoad(Job& job)
{
    const Request& r = job.request;
    return !isRemoteOrArchiveUrl(r.url) && !r.userData && Utils::exists(r.url);
}

bool SourceDisk::load(Job& job)
{
    Request& r = job.request;
    const bool ok = r.rangeLength == -1 ? Utils::loadFile(job.data, r.url, &job.failure)
                                        : r.rangeOffset <= uint64_t(INT64_MAX) && r.rangeLength >= 0 &&
                                              Utils::loadFileRange(job.data, r.url, int64_t(r.rangeOffset),
                                                                   r.rangeLength, &job.failure);
    if (ok)
        r.flags &= static_cast<uint8_t>(~Request::StoreInCache);
    return ok;
}

// --- disk folder ---

SourceDiskFolder::SourceDiskFolder(const std::string& folder)
    : ISource("Disk folder"), folder_(Utils::ensureTrailingSeparator(folder))
{
}

std::string SourceDiskFolder::pathOf(const std::string& url) const
{
    std::string rest = url;
    if ((startsWith(url, "http://") || startsWith(url, "https://")) && url.find('.') != std::string::npos)
        rest = url.substr(url.find('.') + 1);
    rest = Utils::replaceAll(rest, "\\", "/");
    // Served files stay inside the folder: no parent steps, no absolute path.
    for (const std::string& part : Utils::split(rest, "/"))
        if (part == "..")
            return std::string();
    if (rest.empty() || rest[0] == '/' || rest.find('\0') != std::string::npos)
        return std::string();
    return folder_ + rest;
}

bool SourceDiskFolder::canLoad(Job& job)
{
    return !isRemoteOrArchiveUrl(job.request.url);
}

bool SourceDiskFolder::load(Job& job)
{
    const std::string path = pathOf(job.request.url);
    if (path.empty() || !Utils::exists(path))
        return false;
    job.request.flags &= static_cast<uint8_t>(~Request::StoreInCache);
    return Utils::loadFile(job.data, path, &job.failure);
}

// --- internal ---

void SourceInternal::setCompletionCallback(CompletionCallback callback, void* user)
{
    callback_ = callback;
    user_ = user;
}

bool SourceInternal::canLoad(Job& job)
{
    return (job.request.flags & Request::Internal) != 0;
}

void SourceInternal::enqueue(const JobPtr& job)
{
    if (job->handler)
        job->handler->setState(Handler::Loaded);
    if (callback_)
        callback_(job, user_);
}

// --- virtual sources ---

SourceVirtual::SourceVirtual(const std::string& entryName, int32_t id, bool saveToCache)
    : ISource("Virtual Source (" + entryName + ")"), id_(id), saveToCache_(saveToCache)
{
}

bool SourceVirtual::canLoad(Job& job)
{
    const auto* request = dynamic_cast<const Tarv::DataRequest*>(job.request.userData.get());
    return request && (request->sourceId == -1 || request->sourceId == id_);
}

bool SourceVirtual::load(Job& job)
{
    DataRequestServer* server = dataRequestServer();
    if (!server || !job.request.userData)
        return false;
    auto* request = dynamic_cast<Tarv::DataRequest*>(job.request.userData.get());
    if (!request) {
        Foundation::Log::print(Foundation::Log::Error, "Invalid DataRequest in Job, raw address=%08llX",
                               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(job.request.userData.get())));
        return false;
    }
    const int32_t owner = job.handler ? job.handler->ownerId.load() : -1;
    bool appended = false;
    const bool answered = server->serve(*request, owner, [&](const Tarv::DataRequest& served) {
        if (saveToCache_)
            job.request.flags |= Request::StoreInCache;
        else
            job.request.flags &= static_cast<uint8_t>(~Request::StoreInCache);
        // An answer without bytes is a load of nothing; a negative size or a
        // missing pointer behind a size is refused rather than read.
        if (served.size == 0)
            appended = true;
        else if (served.size > 0 && served.data)
            appended = job.data.append(served.data, static_cast<size_t>(served.size));
        return appended;
    });
    return answered && appended;
}

// --- host data sources ---

void CanceledJobHandler::cancel()
{
    std::string url;
    int32_t owner = -1;
    SourceUserDefined* target = nullptr;
    {
        // The slot may be freed on the loading thread meanwhile.
        if (!source)
            return;
        std::lock_guard<std::mutex> lock(source->lock_);
        if (!job || !source)
            return;
        url = job->request.url;
        owner = job->handler ? job->handler->ownerId.load() : -1;
        target = source;
    }
    target->dataSource_->cancelData(url, owner, this);
}

SourceUserDefined::SourceUserDefined(Tarv::IDataSource* dataSource)
    : ISource("Data Source (" + dataSource->name + ")"), dataSource_(dataSource)
{
    // One slot per thread the host asked for, within reason.
    const int32_t count = std::min(std::max(dataSource_->threadCount, 1), 256);
    for (int32_t i = 0; i < count; ++i)
        slots_.push_back(std::make_unique<CanceledJobHandler>());
}

SourceUserDefined::~SourceUserDefined() = default;

int32_t SourceUserDefined::threadCount() const
{
    return dataSource_->threadCount;
}

bool SourceUserDefined::canLoad(Job& job)
{
    for (const std::string& prefix : dataSource_->urlPrefixes)
        if (startsWith(job.request.url, prefix.c_str()))
            return true;
    return false;
}

bool SourceUserDefined::load(Job& job)
{
    CanceledJobHandler* slot = nullptr;
    {
        std::lock_guard<std::mutex> lock(lock_);
        for (auto& candidate : slots_)
            if (!candidate->job) {
                slot = candidate.get();
                slot->job = &job;
                slot->source = this;
                break;
            }
    }
    if (slot)
        job.setCancelCallback(slot);

    const int32_t owner = job.handler ? job.handler->ownerId.load() : -1;
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    bool result = false;
    if (dataSource_->loadData(job.request.url, owner, &data, &size)) {
        const char* name = dataSource_->name.c_str();
        if (size == 0) {
            Foundation::Log::print(Foundation::Log::Warning,
                                   "%s::loadData() returned true, but the output data size is set to 0.", name);
            if (!data)
                Foundation::Log::print(Foundation::Log::Warning,
                                       "%s::loadData() returned true, but the output data pointer is nulltpr.", name);
        } else if (!data) {
            Foundation::Log::print(Foundation::Log::Warning,
                                   "%s::loadData() returned true, but the output data pointer is nulltpr.", name);
        } else {
            if (dataSource_->saveToCache)
                job.request.flags |= Request::StoreInCache;
            else
                job.request.flags &= static_cast<uint8_t>(~Request::StoreInCache);
            result = job.data.append(data, size);
        }
        dataSource_->releaseData(job.request.url, owner, data);
    }

    if (slot) {
        job.setCancelCallback(nullptr);
        std::lock_guard<std::mutex> lock(lock_);
        slot->job = nullptr;
        slot->holder.reset();
    }
    return result;
}

} // namespace Resource
