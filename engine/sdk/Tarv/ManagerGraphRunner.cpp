#include "Tarv/ManagerGraphRunner.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>

#include "FilterGraph/FilterGraphManager.h"
#include "FilterGraph/GraphDescription.h"
#include "FilterGraph/Log.h"
#include "FilterGraph/ContextFilterGraphs.h"
#include "FilterGraph/RenderNodeRegistry.h"
#include "Tarv/EngineLog.h"

namespace Tarv {

namespace {

// A redraw delay this large means no node asked for another frame.
constexpr float kNoRedraw = 999999.0f;

template <int Level>
void graphLog(const char* format, ...)
{
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    printMessage(Level, nullptr, "RenderCore: %s ", text);
}

void descriptionMessage(const char* text)
{
    printMessage(LogError, nullptr, "%s", text);
}

} // namespace

ManagerGraphRunner::ManagerGraphRunner(FilterGraph::FilterGraphManager* manager) : graphs(manager) {}

ManagerGraphRunner::ManagerGraphRunner(Render::IContext& context)
    : graphs(Render::FilterGraph::ContextFilterGraphs::of(context))
{
}

bool ManagerGraphRunner::hasGraphs() const
{
    return graphs && graphs->hasGraphs();
}

void ManagerGraphRunner::getGraphIds(std::set<int>& ids) const
{
    ids.clear();
    if (graphs)
        graphs->getGraphIds(ids);
}

bool ManagerGraphRunner::renderGraph(int graphId, double seconds)
{
    if (!graphs)
        return false;
    float delay = kNoRedraw;
    const bool rendered = graphs->render(graphId, seconds, delay);
    return rendered && delay < kNoRedraw;
}

void ManagerGraphRunner::renderGraphOnce(int graphId)
{
    if (!graphs)
        return;
    float delay = kNoRedraw;
    const double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    graphs->render(graphId, now, delay);
}

void ManagerGraphRunner::destroyAllGraphs()
{
    if (graphs)
        graphs->destroyAllGraphs();
}

void installFilterGraphSupport()
{
    Render::FilterGraph::installContextFilterGraphs();
    FilterGraph::setLogCallbacks(graphLog<LogInfo>, graphLog<LogWarning>, graphLog<LogError>);
    FilterGraph::setDescriptionMessageSink(descriptionMessage);
}

} // namespace Tarv
