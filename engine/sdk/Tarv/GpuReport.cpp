#include "Tarv/GpuReport.h"

#include <memory>
#include <mutex>

#include "ResourceJobs/Handler.h"
#include "ResourceJobs/Job.h"
#include "SdkBuildInfo.h"
#include "Tarv/EngineLog.h"

namespace Tarv {
namespace GpuReport {
namespace {

// The answer is of no interest; the handler only keeps the request alive.
class GpuReportHandler : public Resource::Handler {
public:
    GpuReportHandler() : Resource::Handler(0) {}
    int32_t process(Resource::Job&) override { return Done; }
};

struct GpuReportState {
    std::mutex lock;
    std::string origin = ORQ_GPU_REPORT_ORIGIN;
    bool done = false;  // a report was sent (or found impossible) since start
    std::shared_ptr<GpuReportHandler> request;
};

GpuReportState& gpuReportState()
{
    static GpuReportState* s = new GpuReportState;
    return *s;
}

} // namespace

void onContextCreated(bool enabled, const std::string& deviceDescription)
{
    if (!enabled)
        return;
    GpuReportState& s = gpuReportState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.done)
        return;
    s.done = true;
    if (s.origin.empty()) {
        printMessage(LogInfo, nullptr, "GPU report not sent: this build has no report address.");
        return;
    }
    Resource::ManagerLink* link = Resource::managerLink();
    if (!link) {
        printMessage(LogWarning, nullptr, "GPU report not sent: no resource manager.");
        return;
    }
    Resource::Request request;
    request.url = s.origin + "/gpu/gpu.php";
    request.flags = static_cast<uint8_t>((request.flags & ~Resource::Request::StoreInCache) | Resource::Request::NoShare |
                                         Resource::Request::BypassCache);
    request.options.allowHttpCache = false;
    // The device's description is the whole report; an empty one still posts
    // (a body-less request would go out as GET).
    request.options.body = deviceDescription.empty() ? std::string("unknown device") : deviceDescription;
    s.request = std::make_shared<GpuReportHandler>();
    link->load(s.request, -1, request);
}

void release()
{
    GpuReportState& s = gpuReportState();
    std::shared_ptr<GpuReportHandler> request;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        request.swap(s.request);
        s.done = false;
    }
    if (request)
        if (Resource::ManagerLink* link = Resource::managerLink())
            link->cancel(request);
}

void setOrigin(const std::string& value)
{
    GpuReportState& s = gpuReportState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.origin = value;
}

std::string origin()
{
    GpuReportState& s = gpuReportState();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.origin;
}

} // namespace GpuReport
} // namespace Tarv
