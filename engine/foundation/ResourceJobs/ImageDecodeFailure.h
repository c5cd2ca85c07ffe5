#pragma once

#include "Image/Bitmap.h"
#include "Image/ByteSignature.h"
#include "ResourceJobs/Job.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Resource {

// A handler that turns image bytes down because they did not decode gives
// the job the reason the manager's "Could not load <url>" line would give,
// what the bytes are, followed by the decoder's own words where the decoder
// could have read them (bytes of a format read here, or of none known):
// another format, or an HTML page, is named enough by what it is. Call it
// on the thread of the failed decode, right after it (the reason is the
// thread's last decode). A decode that gave no reason, or succeeded with an
// image the handler cannot use, leaves the job's reason to the manager.
inline void explainUndecodedImage(Job& job)
{
    const std::string& decoder = Tarv::Bitmap::lastDecodeError();
    if (decoder.empty())
        return;
    const size_t head = static_cast<size_t>(std::min<uint64_t>(job.data.size(), 64));
    const Tarv::ByteSignature* signature = Tarv::recogniseBytes(job.data.data(), head);
    if (signature && !(signature->image && signature->decodedHere))
        return;
    job.failure = Tarv::undecodedBytesReason(job.data.data(), head) + "; " + decoder;
}

} // namespace Resource
