#include "Compositing/Composite.h"

#include <json/value.h>

#include "Tarv/JsonReaders.h"

namespace Compositing {

Composite::Composite(int32_t id, int32_t contextId, bool)
    : id_(id), contextId_(contextId)
{
}

Composite::~Composite() = default;

void Composite::setViewport(int32_t x, int32_t y, int32_t width, int32_t height)
{
    viewportX_ = x;
    viewportY_ = y;
    viewportWidth_ = width;
    viewportHeight_ = height;
}

void Composite::getViewport(int32_t& x, int32_t& y, int32_t& width, int32_t& height) const
{
    x = viewportX_;
    y = viewportY_;
    width = viewportWidth_;
    height = viewportHeight_;
}

void Composite::release() {}

void Composite::registerCommand(const std::string& name, CommandHandler handler)
{
    commands_.emplace(name, handler);
}

bool Composite::hasCommand(const std::string& name) const
{
    return commands_.count(name) != 0;
}

bool Composite::executeCommand(const std::string& name, const Json::Value& params, Json::Value& reply)
{
    const auto it = commands_.find(name);
    if (it == commands_.end() || !it->second)
        return false;
    Json::Value result;
    const bool ok = it->second(this, params, result);
    Tarv::appendResult(reply, result);
    return ok;
}

bool Composite::executeOnLayer(const Json::Value&, Json::Value&)
{
    return false;
}

} // namespace Compositing
