// The fast JSON reader against jsoncpp's own: whatever text the fast reader
// takes, jsoncpp must take too and give the same tree, under the nesting
// limits of its callers (model files, engine commands, GeoJSON files).
#include "Utils/JsonFastRead.h"
#include "Utils/JsonTreeSame.h"

#include <json/reader.h>
#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>

namespace {

void checkJsonFastReadAgrees(const char* begin, const char* end, unsigned stackLimit, bool failIfExtra = false)
{
    Utils::JsonFastReadSettings settings;
    settings.stackLimit = stackLimit;
    settings.failIfExtra = failIfExtra;
    Json::Value fast;
    if (!Utils::readJsonFast(begin, end, fast, settings))
        return;
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = stackLimit;
    builder["failIfExtra"] = failIfExtra;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value slow;
    bool ok = false;
    try {
        ok = reader->parse(begin, end, &slow, nullptr);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok || !TestSupport::jsonTreeSame(fast, slow))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* begin = reinterpret_cast<const char*>(data);
    checkJsonFastReadAgrees(begin, begin + size, 200);
    checkJsonFastReadAgrees(begin, begin + size, 1000);
    checkJsonFastReadAgrees(begin, begin + size, 1000, true);  // as GeoJSON files are read
    return 0;
}
