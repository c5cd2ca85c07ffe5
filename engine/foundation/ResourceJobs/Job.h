#pragma once

#include "ResourceJobs/Request.h"
#include "Utils/Cancelable.h"
#include "Utils/MemoryStream.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Resource {

class Handler;

// One queued load: the request, its consumer, the received bytes and the
// outcome. The resource manager owns jobs through shared pointers.
class Job : public Tarv::Utils::Cancelable {
public:
    std::shared_ptr<Handler> handler;
    Utils::MemoryStream data;
    int32_t sourceIndex = 0;
    std::atomic<bool> decompressing{false};
    Request request;
    int32_t loadResult = 1;
    int32_t errorCode = 0;  // for web loads the HTTP status of the last attempt
    int32_t retries = 0;    // repeats of one source, bounded by the manager
    // Why the load cannot succeed although a source found the address ("not
    // a regular file", "read, but not valid: ..."), reported when the job
    // fails; empty while no source has found it.
    std::string failure;

    // Records that the bytes arrived but are not what the consumer reads.
    void setInvalid(const std::string& reason) { failure = "read, but not valid: " + reason; }

    // Replaces the received bytes (a compressed block) by their inflated form,
    // read position at the start; true when the result holds any bytes.
    bool inflateData();
};

} // namespace Resource
