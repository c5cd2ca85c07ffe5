#include "BT_CrashReport.h"

#include <gtest/gtest.h>

#include <cstring>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A fresh folder under the temporary folder (TMPDIR), removed with
// everything in it when the test ends, also when a check stopped it.
struct sCrashTempFolder {
    sCrashTempFolder()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "orq_crash_XXXXXX").string();
        if (::mkdtemp(tmpl.data()))
            path = tmpl;
    }
    ~sCrashTempFolder()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
    sCrashTempFolder(const sCrashTempFolder&) = delete;
    sCrashTempFolder& operator=(const sCrashTempFolder&) = delete;
    std::string path;
};

std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> out;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..")
                out.push_back(folder + "/" + n);
        }
        ::closedir(d);
    }
    return out;
}

std::string readAll(const std::string& file)
{
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

TEST(CrashReport, SettingsAreStored)
{
    BT_SetFlags(BTF_DETAILEDMODE | BTF_SCREENCAPTURE);
    BT_SetActivityType(BTA_SAVEREPORT);
    BT_SetExitMode(BTEM_CONTINUESEARCH);
    BT_InterceptSUEF(nullptr, 1);
    EXPECT_EQ(BT_GetFlags(), BTF_DETAILEDMODE | BTF_SCREENCAPTURE | BTF_INTERCEPTSUEF);
    EXPECT_EQ(BT_GetActivityType(), BTA_SAVEREPORT);
    EXPECT_EQ(BT_GetExitMode(), BTEM_CONTINUESEARCH);
}

TEST(CrashReport, CppFilterWritesReportWithExceptionText)
{
    const sCrashTempFolder temp;
    ASSERT_FALSE(temp.path.empty());
    const std::string& root = temp.path;
    const std::string folder = root + "/nested/reports";
    BT_SetAppName(L"ORQ/../evil name");
    BT_SetAppVersion(L"1.2.3 \u00e9");
    BT_SetReportFilePath(wide(folder).c_str());
    try {
        throw std::runtime_error("boom in parser");
    } catch (...) {
        EXPECT_EQ(BT_CallCppFilter(), 1);
    }
    const std::vector<std::string> files = filesIn(folder);
    ASSERT_EQ(files.size(), 1u);
    // The name may not steer the file out of the folder.
    EXPECT_EQ(files[0].find("/../"), std::string::npos);
    char last[1024];
    BT_GetLastReportFile(last, sizeof last);
    EXPECT_EQ(files[0], last);
    const std::string text = readAll(files[0]);
    EXPECT_NE(text.find("boom in parser"), std::string::npos);
    EXPECT_NE(text.find("Version: 1.2.3 \xc3\xa9"), std::string::npos);
    EXPECT_NE(text.find("Backtrace:"), std::string::npos);
}

// A host's own handler (a managed runtime turning SIGSEGV into a null
// reference exception) gets the signal first, and no report is written.
TEST(CrashReport, TheHostsOwnHandlerComesFirst)
{
    const sCrashTempFolder temp;
    const std::string& folder = temp.path;
    ASSERT_FALSE(folder.empty());
    EXPECT_EXIT(
        {
            struct sigaction host;
            std::memset(&host, 0, sizeof host);
            host.sa_flags = SA_SIGINFO;
            host.sa_sigaction = [](int, siginfo_t*, void*) { ::_exit(7); };
            ::sigaction(SIGSEGV, &host, nullptr);
            BT_SetReportFilePath(wide(folder).c_str());
            BT_InstallSehFilter();
            std::raise(SIGSEGV);
            std::exit(0); // not reached
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_TRUE(filesIn(folder).empty());
}

TEST(CrashReport, NoFolderNoReport)
{
    BT_SetReportFilePath(nullptr);
    EXPECT_EQ(BT_CallCppFilter(), 0);
}

TEST(CrashReport, FatalSignalWritesReportAndStillEndsProcess)
{
    const sCrashTempFolder temp;
    const std::string& folder = temp.path;
    ASSERT_FALSE(folder.empty());
    for (int sig : {SIGABRT, SIGSEGV}) {
        SCOPED_TRACE(sig);
        EXPECT_DEATH(
            {
                BT_SetAppName(L"ORQ");
                BT_SetReportFilePath(wide(folder).c_str());
                std::signal(sig, SIG_DFL);  // nobody else handles it (not even a sanitizer)
                BT_InstallSehFilter();
                std::raise(sig);
                std::exit(0);  // not reached
            },
            "");
    }
    const std::vector<std::string> files = filesIn(folder);
    ASSERT_EQ(files.size(), 2u);
    std::string all;
    for (const std::string& f : files)
        all += readAll(f);
    EXPECT_NE(all.find("SIGABRT (6)"), std::string::npos);
    EXPECT_NE(all.find("SIGSEGV (11)"), std::string::npos);
    EXPECT_NE(all.find("Backtrace:"), std::string::npos);
}

TEST(CrashReport, UninstallRestoresPreviousHandler)
{
    struct sigaction before;
    ::sigaction(SIGABRT, nullptr, &before);
    ASSERT_EQ(BT_InstallSehFilter(), 1);
    struct sigaction during;
    ::sigaction(SIGABRT, nullptr, &during);
    EXPECT_NE(during.sa_sigaction, before.sa_sigaction);
    BT_UninstallSehFilter();
    struct sigaction after;
    ::sigaction(SIGABRT, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}
