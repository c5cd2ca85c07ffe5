#include "BT_CrashReport.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cwchar>
#include <exception>
#include <mutex>
#include <string>
#include <typeinfo>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The signal handler may not allocate: everything it reads lives in fixed
// buffers that the setters fill beforehand.
constexpr size_t kTextCap = 512;

struct Settings {
    char appName[kTextCap] = "ORQ";
    char appVersion[kTextCap] = "";
    char reportPath[kTextCap] = "";
    char lastReport[kTextCap * 2] = "";
    std::atomic<unsigned> flags{BTF_NONE};
    std::atomic<int> activity{BTA_SAVEREPORT};
    std::atomic<int> exitMode{BTEM_CONTINUESEARCH};
    std::atomic<unsigned> reportCounter{0};
};

Settings& settings()
{
    static Settings s;
    return s;
}

std::mutex& settingsMutex()
{
    static std::mutex m;
    return m;
}

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
struct sigaction gPrevious[kSignalCount];
bool gInstalled = false;

void storeWide(char* dest, const wchar_t* text)
{
    std::lock_guard<std::mutex> lock(settingsMutex());
    if (!text) {
        dest[0] = '\0';
        return;
    }
    // UTF-8 by hand: the locale may be "C" when the library starts.
    size_t o = 0;
    for (const wchar_t* p = text; *p; ++p) {
        const unsigned long c = static_cast<unsigned long>(*p);
        char buf[4];
        size_t n;
        if (c < 0x80) {
            buf[0] = char(c);
            n = 1;
        } else if (c < 0x800) {
            buf[0] = char(0xC0 | (c >> 6));
            buf[1] = char(0x80 | (c & 0x3F));
            n = 2;
        } else if (c < 0x10000) {
            buf[0] = char(0xE0 | (c >> 12));
            buf[1] = char(0x80 | ((c >> 6) & 0x3F));
            buf[2] = char(0x80 | (c & 0x3F));
            n = 3;
        } else if (c < 0x110000) {
            buf[0] = char(0xF0 | (c >> 18));
            buf[1] = char(0x80 | ((c >> 12) & 0x3F));
            buf[2] = char(0x80 | ((c >> 6) & 0x3F));
            buf[3] = char(0x80 | (c & 0x3F));
            n = 4;
        } else {
            continue;
        }
        if (o + n >= kTextCap)
            break;
        std::memcpy(dest + o, buf, n);
        o += n;
    }
    dest[o] = '\0';
}

// Async-signal-safe helpers: no stdio, no allocation.
size_t append(char* dest, size_t pos, size_t cap, const char* text)
{
    while (*text && pos + 1 < cap)
        dest[pos++] = *text++;
    dest[pos] = '\0';
    return pos;
}

size_t appendNumber(char* dest, size_t pos, size_t cap, unsigned long long v, unsigned base = 10)
{
    char digits[32];
    int n = 0;
    do {
        const unsigned d = unsigned(v % base);
        digits[n++] = char(d < 10 ? '0' + d : 'a' + d - 10);
        v /= base;
    } while (v && n < 32);
    while (n > 0 && pos + 1 < cap)
        dest[pos++] = digits[--n];
    dest[pos] = '\0';
    return pos;
}

void writeText(int fd, const char* text)
{
    size_t len = std::strlen(text);
    while (len > 0) {
        const ssize_t w = ::write(fd, text, len);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        text += w;
        len -= size_t(w);
    }
}

const char* signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

// Creates the folder's missing parts (mkdir is async-signal-safe).
void makeFolders(const char* path)
{
    char buf[kTextCap];
    size_t n = append(buf, 0, sizeof buf, path);
    for (size_t i = 1; i < n; ++i) {
        if (buf[i] == '/') {
            buf[i] = '\0';
            ::mkdir(buf, 0755);
            buf[i] = '/';
        }
    }
    ::mkdir(buf, 0755);
}

// Opens a new report file; -1 when there is no report folder.
int openReport(Settings& s)
{
    if (s.reportPath[0] == '\0')
        return -1;
    makeFolders(s.reportPath);
    char name[kTextCap * 2];
    size_t p = append(name, 0, sizeof name, s.reportPath);
    if (p > 0 && name[p - 1] != '/')
        p = append(name, p, sizeof name, "/");
    // The application name becomes part of the file name: keep it to plain
    // characters so that it cannot leave the report folder.
    const char* app = s.appName[0] ? s.appName : "crash";
    for (const char* c = app; *c && p + 1 < sizeof name; ++c) {
        const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z')
                        || (*c >= '0' && *c <= '9') || *c == '-' || *c == '_';
        name[p++] = plain ? *c : '_';
    }
    name[p] = '\0';
    p = append(name, p, sizeof name, "_");
    p = appendNumber(name, p, sizeof name, unsigned(::getpid()));
    p = append(name, p, sizeof name, "_");
    p = appendNumber(name, p, sizeof name, s.reportCounter.fetch_add(1));
    append(name, p, sizeof name, ".crash.txt");
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0)
        append(s.lastReport, 0, sizeof s.lastReport, name);
    return fd;
}

void writeHeader(int fd, Settings& s, const char* reason)
{
    writeText(fd, "Application: ");
    writeText(fd, s.appName);
    writeText(fd, "\nVersion: ");
    writeText(fd, s.appVersion);
    char line[64];
    size_t p = append(line, 0, sizeof line, "\nProcess: ");
    p = appendNumber(line, p, sizeof line, unsigned(::getpid()));
    append(line, p, sizeof line, "\n");
    writeText(fd, line);
    writeText(fd, "Reason: ");
    writeText(fd, reason);
    writeText(fd, "\n");
}

void writeBacktrace(int fd)
{
    void* frames[128];
    const int n = ::backtrace(frames, 128);
    writeText(fd, "Backtrace:\n");
    ::backtrace_symbols_fd(frames, n, fd);
}

// A handler the host had installed before us: runtimes such as a managed
// host use SIGSEGV for their own work (null references), so the crash
// reporter only takes signals that nobody else handles, as an unhandled
// exception filter would.
const struct sigaction* previousHandler(int sig)
{
    for (int i = 0; i < kSignalCount; ++i) {
        if (kSignals[i] != sig)
            continue;
        const struct sigaction& prev = gPrevious[i];
        if (prev.sa_flags & SA_SIGINFO)
            return prev.sa_sigaction ? &prev : nullptr;
        return (prev.sa_handler == SIG_DFL || prev.sa_handler == SIG_IGN) ? nullptr : &prev;
    }
    return nullptr;
}

void onFatalSignal(int sig, siginfo_t* info, void* context)
{
    if (const struct sigaction* prev = previousHandler(sig)) {
        if (prev->sa_flags & SA_SIGINFO)
            prev->sa_sigaction(sig, info, context);
        else
            prev->sa_handler(sig);
        return;  // handled there (or it ended the process itself)
    }
    Settings& s = settings();
    const int fd = openReport(s);
    if (fd >= 0) {
        char reason[128];
        size_t p = append(reason, 0, sizeof reason, signalName(sig));
        p = append(reason, p, sizeof reason, " (");
        p = appendNumber(reason, p, sizeof reason, unsigned(sig));
        p = append(reason, p, sizeof reason, ") at 0x");
        appendNumber(reason, p, sizeof reason,
                     reinterpret_cast<unsigned long long>(info ? info->si_addr : nullptr), 16);
        writeHeader(fd, s, reason);
        writeBacktrace(fd);
        ::close(fd);
    }
    if (s.exitMode.load() == BTEM_EXECUTEHANDLER)
        ::_exit(128 + sig);
    // Hand the signal on: restore what was there before and raise it again,
    // so a debugger, sanitizer or the default action still sees the crash.
    for (int i = 0; i < kSignalCount; ++i) {
        if (kSignals[i] == sig)
            ::sigaction(sig, &gPrevious[i], nullptr);
    }
    ::raise(sig);
}

} // namespace

extern "C" {

int BT_InstallSehFilter(void)
{
    std::lock_guard<std::mutex> lock(settingsMutex());
    if (gInstalled)
        return 1;
    // backtrace() loads its unwinder on first use; do that now, not inside
    // the signal handler.
    void* warm[4];
    ::backtrace(warm, 4);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = &onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) {
        if (::sigaction(kSignals[i], &action, &gPrevious[i]) != 0) {
            for (int j = 0; j < i; ++j)
                ::sigaction(kSignals[j], &gPrevious[j], nullptr);
            return 0;
        }
    }
    gInstalled = true;
    return 1;
}

void BT_UninstallSehFilter(void)
{
    std::lock_guard<std::mutex> lock(settingsMutex());
    if (!gInstalled)
        return;
    for (int i = 0; i < kSignalCount; ++i)
        ::sigaction(kSignals[i], &gPrevious[i], nullptr);
    gInstalled = false;
}

void BT_InterceptSUEF(void* /*module*/, int intercept)
{
    if (intercept)
        settings().flags.fetch_or(BTF_INTERCEPTSUEF);
    else
        settings().flags.fetch_and(~BTF_INTERCEPTSUEF);
}

int BT_CallCppFilter(void)
{
    Settings& s = settings();
    std::lock_guard<std::mutex> lock(settingsMutex());
    std::string reason = "C++ exception";
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            reason += std::string(" (") + typeid(e).name() + "): " + e.what();
        } catch (...) {
            reason += " of unknown type";
        }
    }
    const int fd = openReport(s);
    if (fd < 0)
        return 0;
    writeHeader(fd, s, reason.c_str());
    writeBacktrace(fd);
    ::close(fd);
    return 1;
}

void BT_SetFlags(unsigned flags) { settings().flags = flags; }
unsigned BT_GetFlags(void) { return settings().flags; }
void BT_SetActivityType(BUGTRAP_ACTIVITY type) { settings().activity = type; }
BUGTRAP_ACTIVITY BT_GetActivityType(void) { return BUGTRAP_ACTIVITY(settings().activity.load()); }
void BT_SetExitMode(BUGTRAP_EXITMODE mode) { settings().exitMode = mode; }
BUGTRAP_EXITMODE BT_GetExitMode(void) { return BUGTRAP_EXITMODE(settings().exitMode.load()); }
void BT_SetAppName(const wchar_t* name) { storeWide(settings().appName, name); }
void BT_SetAppVersion(const wchar_t* version) { storeWide(settings().appVersion, version); }
void BT_SetReportFilePath(const wchar_t* path) { storeWide(settings().reportPath, path); }

size_t BT_GetLastReportFile(char* buf, size_t cap)
{
    std::lock_guard<std::mutex> lock(settingsMutex());
    const size_t len = std::strlen(settings().lastReport);
    if (buf && cap > 0) {
        const size_t n = len < cap - 1 ? len : cap - 1;
        std::memcpy(buf, settings().lastReport, n);
        buf[n] = '\0';
    }
    return len;
}

} // extern "C"
