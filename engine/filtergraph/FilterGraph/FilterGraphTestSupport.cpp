#include "FilterGraph/FilterGraphTestSupport.h"

#include "FilterGraph/Log.h"

#include <cstdarg>
#include <cstdio>

namespace FilterGraphTesting {

std::vector<std::string> TestNode::renderLog;
std::vector<std::string> LogCapture::errors;
std::vector<std::string> LogCapture::warnings;

ValueInterface* TestNode::getValue(const std::string& name)
{
    if (name == "count") return &count;
    if (name == "flag") return &flag;
    if (name == "level") return &level;
    if (name == "amount") return &amount;
    if (name == "label") return &label;
    if (name == "weights") return &weights;
    if (name == "factors") return &factors;
    if (name == "matrix") return &matrix;
    if (name == "camera") return &camera;
    return nullptr;
}

void TestNode::render()
{
    ++rendered;
    renderLog.push_back(typeName);
    if (raiseError && renderServices)
        renderServices->errorFlag = true;
}

FilterGraphNodeCapabilities testCapabilities(bool colorInput, bool depthInput)
{
    FilterGraphNodeCapabilities caps;
    caps.helpText = "test node";
    caps.intParameters = {"count"};
    caps.boolParameters = {"flag"};
    caps.floatParameters = {"level"};
    caps.doubleParameters = {"amount"};
    caps.stringParameters = {"label"};
    caps.floatArrayParameters = {"weights"};
    caps.doubleArrayParameters = {"factors"};
    caps.mat44DoubleParameters = {"matrix"};
    if (colorInput) {
        TextureRequest r;
        r.kind = "COLOR";
        r.format = "RGBA";
        caps.inputTextures.push_back(r);
    }
    if (depthInput) {
        TextureRequest r;
        r.kind = "DEPTH";
        r.format = "DEPTH";
        caps.inputTextures.push_back(r);
    }
    return caps;
}

namespace {
void collect(std::vector<std::string>& into, const char* format, va_list args)
{
    char buffer[4096];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    into.push_back(buffer);
}
void onError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    collect(LogCapture::errors, format, args);
    va_end(args);
}
void onWarning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    collect(LogCapture::warnings, format, args);
    va_end(args);
}
} // namespace

LogCapture::LogCapture()
{
    errors.clear();
    warnings.clear();
    setLogCallbacks(nullptr, onWarning, onError);
}

LogCapture::~LogCapture() { setLogCallbacks(nullptr, nullptr, nullptr); }

bool LogCapture::contains(const std::string& text) const
{
    for (const auto& line : errors)
        if (line == text)
            return true;
    for (const auto& line : warnings)
        if (line == text)
            return true;
    return false;
}

} // namespace FilterGraphTesting
