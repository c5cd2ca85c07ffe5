#include "ResourceJobs/Job.h"

#include "Utils/Inflate.h"

#include <vector>

namespace Resource {

bool Job::inflateData()
{
    std::vector<uint8_t> block = std::move(data.bytes());
    data.clear();
    Utils::inflateSizedBlock(block.data(), block.size(), data);
    data.seek(0, 0);
    return data.size() > 0;
}

} // namespace Resource
