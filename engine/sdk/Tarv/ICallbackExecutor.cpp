#include "Tarv/ICallbackExecutor.h"

#include "Tarv/EngineLog.h"

namespace Tarv {

ICallbackExecutor::~ICallbackExecutor() = default;

void ICallbackExecutor::callback(int, const std::string&) {}

bool ICallbackExecutor::dataCallback(int, const std::string&, const std::vector<uint8_t>&)
{
    return false;
}

void ICallbackExecutor::onFrame() {}

void ICallbackExecutor::requestRendering(int) {}

bool ICallbackExecutor::loadData(DataRequest&)
{
    return false;
}

void ICallbackExecutor::releaseData(DataRequest&) {}

IProjection* ICallbackExecutor::createProjection(const std::string&, const std::string&)
{
    printMessage(LogWarning, nullptr,
                 "request to create a projection, but createProjection has not been overriden from ICallbackExecutor");
    return nullptr;
}

void ICallbackExecutor::destroyProjection(IProjection*)
{
    printMessage(LogWarning, nullptr,
                 "request to destroy a projection, but destroyProjection has not been overriden from ICallbackExecutor");
}

void ICallbackExecutor::reserved(int& value)
{
    value = -1;
}

void ICallbackExecutor::getStyleID(int, const int*, const std::string&, const char*, int, const int32_t*,
                                   const int32_t*, int& styleId)
{
    styleId = -1;
}

void ICallbackExecutor::getStyle(int, std::string&)
{
    printMessage(LogWarning, nullptr, "request to get a style, but getStyle has not been overriden from ICallbackExecutor");
}

void ICallbackExecutor::onWebRequest(std::string& reply, const std::string&)
{
    reply.clear();
}

bool ICallbackExecutor::onWebResponseError(const std::string&)
{
    return false;
}

} // namespace Tarv
