#pragma once

// Test support: a full disk for the life of a scope. No file of the process
// may grow (a file size limit of 0), so every write fails with EFBIG as it
// would on a full disk; the signal such a write raises is ignored. The
// limit and the signal's handler before it are put back at its end.

#include <sys/resource.h>

#include <csignal>

namespace TestSupport {

class FullDiskLimit {
public:
    FullDiskLimit()
    {
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &limit_);
        was_ = limit_.rlim_cur;
        limit_.rlim_cur = 0;
        setrlimit(RLIMIT_FSIZE, &limit_);
    }
    ~FullDiskLimit()
    {
        limit_.rlim_cur = was_;
        setrlimit(RLIMIT_FSIZE, &limit_);
        std::signal(SIGXFSZ, previous_);
    }
    FullDiskLimit(const FullDiskLimit&) = delete;
    FullDiskLimit& operator=(const FullDiskLimit&) = delete;

private:
    struct rlimit limit_ {};
    rlim_t was_ = 0;
    void (*previous_)(int) = SIG_DFL;
};

} // namespace TestSupport
