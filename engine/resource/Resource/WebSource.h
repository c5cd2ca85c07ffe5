#pragma once

#include "Resource/Source.h"

#include <cstdint>
#include <string>

namespace Resource {

// Whether the engine may use the network; the engine core keeps it current.
void setInternetOnline(bool online);
bool isInternetOnline();

// HTTP dates on the engine's cache clock (whole seconds); -1 when unreadable.
int64_t parseHttpDate(const std::string& text);
std::string formatHttpDate(int64_t seconds);

// "http" and "https" urls through the engine's HTTP client, with
// revalidation of stale cached copies, byte ranges and cache metadata.
class SourceWeb : public ISource {
public:
    // `defaultLifetimeSeconds` (may be null: one day) is read at each load.
    SourceWeb(std::string userAgent, int32_t retries, bool callbacksEnabled,
              const int32_t* defaultLifetimeSeconds = nullptr);
    bool canLoad(Job& job) override;
    bool load(Job& job) override;
    void store(Job&) override {}
    bool allowsRetry() override { return true; }
    bool isRemote() override { return true; }

    // What a response's headers (ETag, Cache-Control, Expires, Date,
    // Last-Modified) say about keeping it: sets the request's cache metadata
    // and flags, or clears its StoreInCache flag.
    static void parseMetadata(Job& job, int32_t status, int64_t now, int64_t defaultLifetime);

private:
    std::string userAgent_;
    int32_t retries_;
    bool callbacksEnabled_;
    const int32_t* defaultLifetimeSeconds_;
};

} // namespace Resource
