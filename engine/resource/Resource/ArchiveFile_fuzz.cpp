// Archives are SQLite files from anywhere: any bytes as the archive file,
// read through the archive source as a registered archive is read.
#include "Resource/ArchiveSource.h"

#include "ResourceJobs/Job.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

const std::string& archivePath()
{
    static const std::string path = "/dev/shm/orq-archive-fuzz-" + std::to_string(getpid()) + ".db";
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = archivePath();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    const bool written = std::fwrite(data, 1, size, file) == size;
    std::fclose(file);
    if (!written)
        return 0;

    Resource::SourceArchiveFile source;
    Resource::SourceArchiveFile::registerArchive("fuzz", path);
    for (const char* entry : {"a.txt", "z.bin", "dir/c", "missing"}) {
        Resource::Job job;
        job.request.url = std::string("archive://fuzz/") + entry;
        if (source.canLoad(job) && source.load(job)) {
            // A served entry is never stored again, and a compressed one is
            // never larger than the size limit of a stored blob.
            if ((job.request.flags & Resource::Request::StoreInCache) || job.data.size() > 0xFFFFFFFFull)
                __builtin_trap();
        }
    }
    source.close();
    std::remove(path.c_str());
    return 0;
}
