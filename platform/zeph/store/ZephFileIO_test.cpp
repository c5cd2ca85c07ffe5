// Copies into the project folder as the disk leaves them: a full disk is
// named as such, and the target stays as it was.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "store/ZephFileIO.h"

extern char** environ;

namespace zeph_test {
namespace {

constexpr const char kSmallDiskVariable[] = "ZEPH_TEST_SMALL_DISK";
constexpr int kNoSmallDisk = 77;

std::string FileIOText(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void FileIOWrite(const std::string& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::vector<std::string> FileIONames(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(dir))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    ::closedir(dir);
  }
  return names;
}

// Writes `text` to an open file of /proc (the maps of a user namespace).
bool FileIOWriteProc(const char* file, const char* text) {
  const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
  ::close(fd);
  return ok;
}

// Runs the test `filter` again in a child process that sees `folder` as a
// tmpfs of 64 KiB of its own (in a mount namespace of its own, so nothing
// is mounted for anyone else). The child's exit status, or kNoSmallDisk
// when no such namespace can be made here.
int RunOnSmallDisk(const std::string& folder, const std::string& filter) {
  // Everything the child uses is made before the fork: between fork and
  // exec it makes system calls only.
  const std::string filterArg = "--gtest_filter=" + filter;
  const std::string variable = std::string(kSmallDiskVariable) + "=" + folder;
  char uidMap[64], gidMap[64];
  std::snprintf(uidMap, sizeof uidMap, "0 %u 1", static_cast<unsigned>(::getuid()));
  std::snprintf(gidMap, sizeof gidMap, "0 %u 1", static_cast<unsigned>(::getgid()));
  // The shards this process runs as are not handed on.
  std::vector<char*> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "GTEST_TOTAL_SHARDS=", 19) != 0 && std::strncmp(*e, "GTEST_SHARD_INDEX=", 18) != 0 &&
        std::strncmp(*e, kSmallDiskVariable, sizeof kSmallDiskVariable - 1) != 0)
      env.push_back(*e);
  env.push_back(const_cast<char*>(variable.c_str()));
  env.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, const_cast<char*>(filterArg.c_str()), nullptr};
  const pid_t pid = ::fork();
  if (pid < 0) return kNoSmallDisk;
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) {
      // Without the right to mount here: as root of a user namespace.
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !FileIOWriteProc("/proc/self/setgroups", "deny") ||
          !FileIOWriteProc("/proc/self/uid_map", uidMap) || !FileIOWriteProc("/proc/self/gid_map", gidMap))
        ::_exit(kNoSmallDisk);
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
      ::_exit(kNoSmallDisk);
    ::execve(self, argv, env.data());
    ::_exit(kNoSmallDisk);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class FileIOTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zeph-fileio-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
  }
  void TearDown() override {
    std::string command = "rm -rf '" + m_dir + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  std::string m_dir;
};

// A photograph copied into a project folder on a full disk: the copy fails
// naming the target and the full disk (the standard library's copy said
// "Input/output error"), an earlier copy stays whole and no temporary file
// is left behind.
TEST_F(FileIOTest, CopyOntoAFullDiskSaysSoAndKeepsTheTarget) {
  if (const char* disk = std::getenv(kSmallDiskVariable)) {
    // In the child: `disk` is the 64 KiB tmpfs; the source lies outside it.
    const std::string source = std::string(disk) + "/../photo.tif";
    const std::string target = std::string(disk) + "/1.tif";
    FileIOWrite(target, "the earlier copy");
    std::string error;
    EXPECT_FALSE(zeph::fileio::CopyFileReplacing(source, target, 1u << 30, &error));
    EXPECT_EQ(error, "cannot write " + target + ": " + std::strerror(ENOSPC));
    EXPECT_EQ(FileIOText(target), "the earlier copy");
    EXPECT_EQ(FileIONames(disk), std::vector<std::string>{"1.tif"});
    return;
  }
  const std::string disk = m_dir + "/project";
  ASSERT_EQ(::mkdir(disk.c_str(), 0700), 0);
  FileIOWrite(m_dir + "/photo.tif", std::string(256 * 1024, '\x5a'));
  const int status = RunOnSmallDisk(disk, "FileIOTest.CopyOntoAFullDiskSaysSoAndKeepsTheTarget");
  if (status == kNoSmallDisk) GTEST_SKIP() << "no mount namespace for a small tmpfs here";
  EXPECT_EQ(status, 0);
  EXPECT_STREQ(std::strerror(ENOSPC), "No space left on device");
}

// What the copy refuses to read or write, by name.
TEST_F(FileIOTest, CopyRefusalsNameTheFile) {
  const std::string source = m_dir + "/photo.tif";
  FileIOWrite(source, std::string(4096, 'p'));
  const std::string target = m_dir + "/copy.tif";
  struct sCase {
    std::string from, to;
    std::size_t limit;
    std::string error;
  };
  const sCase cases[] = {
      {m_dir + "/none.tif", target, 1u << 20, "cannot open " + m_dir + "/none.tif: No such file or directory"},
      {m_dir, target, 1u << 20, "not a regular file: " + m_dir},
      {source, target, 100, "file too large: " + source},
      {source, m_dir + "/no/copy.tif", 1u << 20, "no such folder: " + m_dir + "/no"},
  };
  for (const sCase& c : cases) {
    std::string error;
    EXPECT_FALSE(zeph::fileio::CopyFileReplacing(c.from, c.to, c.limit, &error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(FileIONames(m_dir), std::vector<std::string>{"photo.tif"});
  std::string error;
  ASSERT_TRUE(zeph::fileio::CopyFileReplacing(source, target, 1u << 20, &error)) << error;
  EXPECT_EQ(FileIOText(target), FileIOText(source));
}

} // namespace
} // namespace zeph_test
