#include "Foundation/CallbackHost.h"

#include <atomic>

namespace Foundation {
namespace {
std::atomic<CallbackHost*> gHost{nullptr};
}

void setCallbackHost(CallbackHost* host)
{
    gHost.store(host);
}

CallbackHost* callbackHost()
{
    return gHost.load();
}

} // namespace Foundation
