#include "Tarv/IBaseLayer.h"

#include "Compositing/Composite.h"
#include "Foundation/Clock.h"
#include "Tarv/JsonReaders.h"
#include "Tarv/UnknownCommands.h"

namespace Tarv {

namespace {
thread_local uint64_t tUnknownLayerCommands = 0;
} // namespace

uint64_t unknownLayerCommandCount()
{
    return tUnknownLayerCommands;
}

bool IBaseLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (mCommands.find(name) == mCommands.end()) {
        ++tUnknownLayerCommands;
        return false;
    }
    return dispatchCommand<IBaseLayer>(name, params, replies, mCommands, *this);
}

void IBaseLayer::appendReply(Json::Value& replies, const Json::Value& result)
{
    appendResult(replies, result);
}

void IBaseLayer::requestUpdate()
{
    mForceUpdate = true;
    if (mComposite)
        mComposite->markDirty();
}

bool IBaseLayer::shouldUpdate()
{
    if (mUpdateInterval == 0 || mForceUpdate) {
        mForceUpdate = false;
        return true;
    }
    const int64_t now = Foundation::Clock::startMilliseconds;
    if (now - mLastUpdate < mUpdateInterval)
        return false;
    mLastUpdate = now;
    return true;
}

} // namespace Tarv
