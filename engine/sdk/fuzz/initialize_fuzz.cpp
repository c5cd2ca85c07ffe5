// The host's initialize options, read as the engine's start reads them: any
// text, JSON or not, of any shape. The first byte stands for the machine's
// thread count.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <json/reader.h>
#include <json/value.h>

#include "Tarv/InitializeConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The engine log writes every warning to the standard output.
    static FILE* quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;
    const int hardwareThreads = 1 + data[0] % 64;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value options;
    std::string errors;
    const char* text = reinterpret_cast<const char*>(data + 1);
    if (!reader->parse(text, text + size - 1, &options, &errors))
        return 0;
    Tarv::kTerra::InitializeConfig config;
    Tarv::kTerra::readInitializeConfig(options, hardwareThreads, config);
    // What start-up relies on whatever the options said.
    if (config.hardwareThreads != hardwareThreads ||
        (config.emscriptenWorkerCount != 0 && config.emscriptenWorkerPath.empty()))
        __builtin_trap();
    if (!config.text.legacy && !config.text.slugGpu && !config.text.slugCpu)
        __builtin_trap();
    if (config.text.bitmapScaleMode < 0 || config.text.bitmapScaleMode > 2)
        __builtin_trap();
    return 0;
}
