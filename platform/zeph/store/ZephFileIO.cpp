#include "store/ZephFileIO.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <vector>

namespace zeph {
namespace fileio {

namespace {

std::string Reason(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A name no other writer uses: process, counter and random bits.
std::string TemporaryName(const std::string& folder) {
  static std::atomic<unsigned long long> counter{0};
  static const unsigned long long seed = std::random_device{}() ^
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  const unsigned long long n = seed + (++counter) * 0x9E3779B97F4A7C15ull;
  char name[64];
  std::snprintf(name, sizeof name, "/.zeph-%d-%016llx.tmp", static_cast<int>(::getpid()), n);
  return folder + name;
}

// The process id of a temporary name ".zeph-<pid>-<16 hex digits><suffix>"
// (".tmp" for a file being written, ".aside" for a folder of files set
// aside), or -1 for any other name.
long TemporaryOwner(const char* name, const char* suffix = ".tmp") {
  static const char kPrefix[] = ".zeph-";
  if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) return -1;
  const char* p = name + sizeof kPrefix - 1;
  char* end = nullptr;
  errno = 0;
  const long pid = std::strtol(p, &end, 10);
  if (end == p || *end != '-' || errno != 0 || pid <= 0) return -1;
  p = end + 1;
  for (int i = 0; i < 16; ++i, ++p)
    if (!std::isxdigit(static_cast<unsigned char>(*p))) return -1;
  return std::strcmp(p, suffix) == 0 ? pid : -1;
}

// Whether the process of that id no longer runs (one that got a dead one's
// id counts as running: its files stay).
bool TemporaryOwnerIsGone(long pid) {
  if (pid == static_cast<long>(::getpid())) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// rename(2) that never replaces a file at `to`; false with errno.
bool RenameOntoFreeName(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link takes only a free name;
  // without links either, a rename after finding the name free.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return errno == ENOENT && ::rename(from.c_str(), to.c_str()) == 0;
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A process killed while it wrote leaves its temporary file behind; the next
// write into the folder removes those of processes that no longer run. A
// running process (this one, or one that got a dead one's id) keeps its own.
void RemoveStaleTemporaries(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const int dfd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const long pid = TemporaryOwner(entry->d_name);
    if (pid < 0 || !TemporaryOwnerIsGone(pid)) continue;
    struct stat st;
    if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    ::unlinkat(dfd, entry->d_name, 0);
  }
  ::closedir(dir);
}

bool WriteAll(int fd, const unsigned char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

} // namespace

int OpenRegularFile(const std::string& path, std::size_t maxBytes, std::string* error) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    *error = Reason("cannot open", path);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = "not a regular file: " + path;
    return -1;
  }
  // O_NONBLOCK: should the path have become a FIFO since, the open does not
  // wait for a writer; the check below refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *error = Reason("cannot open", path);
    return -1;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *error = "not a regular file: " + path;
    return -1;
  }
  if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
    ::close(fd);
    *error = "file too large: " + path;
    return -1;
  }
  return fd;
}

bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string* bytes, std::string* error) {
  const int fd = OpenRegularFile(path, maxBytes, error);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *error = Reason("cannot read", path);
    ::close(fd);
    return false;
  }
  // Read straight into the string at the size the file has; a file that
  // grew since is read on to its end (within the limit).
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  char buf[65536];
  for (;;) {
    const bool inPlace = got < text.size();
    char* to = inPlace ? &text[got] : buf;
    const size_t room = inPlace ? text.size() - got : sizeof buf;
    const ssize_t n = ::read(fd, to, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = Reason("cannot read", path);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    if (got + static_cast<size_t>(n) > maxBytes) {
      ::close(fd);
      *error = "file too large: " + path;
      return false;
    }
    if (!inPlace) text.append(buf, static_cast<size_t>(n));
    got += static_cast<size_t>(n);
  }
  text.resize(got); // a file that shrank since
  ::close(fd);
  *bytes = std::move(text);
  return true;
}

bool CheckTarget(const std::string& path, std::string* error) {
  if (path.empty() || path.back() == '/') {
    *error = "not a file name: " + path;
    return false;
  }
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      *error = Reason("cannot write", path);
      return false;
    }
    struct stat dir;
    const std::string folder = FolderOf(path);
    if (::stat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) {
      *error = "no such folder: " + folder;
      return false;
    }
    return true;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = "not a regular file (a link, folder, FIFO or device): " + path;
    return false;
  }
  if (::access(path.c_str(), W_OK) != 0) {
    *error = "the file is read-only: " + path;
    return false;
  }
  return true;
}

bool WriteFileReplacing(const std::string& path, const void* data, std::size_t size, std::string* error) {
  return WriteFileReplacingFrom(path, [&](const ByteSink& write) { return write(data, size); }, error);
}

namespace {

// The bytes of `produce` in a new temporary file beside path, synced and
// closed; false with the reason (the temporary file removed) when not.
bool WriteTemporaryFrom(const std::string& path, const std::function<bool(const ByteSink&)>& produce,
                        std::string* tmpOut, std::string* error) {
  if (!CheckTarget(path, error)) return false;
  const std::string folder = FolderOf(path);
  RemoveStaleTemporaries(folder);
  mode_t mode = 0666;
  struct stat st;
  const bool existed = ::lstat(path.c_str(), &st) == 0;
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = TemporaryName(folder);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    *error = Reason("cannot create a temporary file beside", path);
    return false;
  }
  auto fail = [&](const char* what) {
    *error = Reason(what, path);
    ::close(fd);
    ::unlink(tmp.c_str());
    return false;
  };
  if (existed && ::fchmod(fd, st.st_mode & 07777) != 0) return fail("cannot keep the permissions of");
  const ByteSink write = [fd](const void* data, std::size_t size) {
    return WriteAll(fd, static_cast<const unsigned char*>(data), size);
  };
  if (!produce(write)) return fail("cannot write");
  if (::fsync(fd) != 0) return fail("cannot sync");
  if (::close(fd) != 0) {
    *error = Reason("cannot write", path);
    ::unlink(tmp.c_str());
    return false;
  }
  *tmpOut = tmp;
  return true;
}

} // namespace

bool WriteTemporaryBeside(const std::string& path, const void* data, std::size_t size, std::string* tmp,
                          std::string* error) {
  return WriteTemporaryFrom(path, [&](const ByteSink& write) { return write(data, size); }, tmp, error);
}

bool MoveAside(const std::string& path, std::string* asideFolder, std::string* aside, std::string* error) {
  if (asideFolder->empty()) {
    const std::string folder = FolderOf(path);
    for (int attempt = 0; attempt < 16 && asideFolder->empty(); ++attempt) {
      std::string name = TemporaryName(folder);
      name.replace(name.size() - 4, 4, ".aside");
      if (::mkdir(name.c_str(), 0700) == 0) {
        *asideFolder = name;
      } else if (errno != EEXIST) {
        break;
      }
    }
    if (asideFolder->empty()) {
      *error = Reason("cannot make a folder to set aside", path);
      return false;
    }
  }
  const std::string name = *asideFolder + "/" + FileNameOf(path);
  if (!RenameOntoFreeName(path, name)) {
    *error = Reason("cannot move aside", path);
    return false;
  }
  *aside = name;
  return true;
}

bool PutBackMovedAside(const std::string& aside, const std::string& path, std::string* why) {
  if (RenameOntoFreeName(aside, path)) return true;
  *why = errno == EEXIST ? "a newer file has its name" : std::strerror(errno);
  return false;
}

void PutBackSetAside(const std::string& folder, std::vector<std::string>* notes) {
  std::vector<std::string> asides;
  if (DIR* dir = ::opendir(folder.c_str())) {
    const int dfd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
      const long pid = TemporaryOwner(entry->d_name, ".aside");
      struct stat st;
      if (pid < 0 || !TemporaryOwnerIsGone(pid)) continue;
      if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
      asides.push_back(folder + "/" + entry->d_name);
    }
    ::closedir(dir);
  }
  for (const std::string& aside : asides) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(aside.c_str())) {
      const int dfd = ::dirfd(dir);
      while (const dirent* entry = ::readdir(dir)) {
        struct stat st;
        if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
          names.push_back(entry->d_name);
      }
      ::closedir(dir);
    }
    for (const std::string& name : names) {
      const std::string from = aside + "/" + name, to = folder + "/" + name;
      std::string why;
      if (PutBackMovedAside(from, to, &why)) {
        notes->push_back("the earlier " + to + ", set aside by a write that was cut off, is put back");
      } else {
        notes->push_back("the earlier " + to + ", set aside by a write that was cut off, is kept as " + from +
                         " (" + why + ")");
      }
    }
    ::rmdir(aside.c_str()); // only once empty
  }
}

bool WriteFileReplacingFrom(const std::string& path, const std::function<bool(const ByteSink&)>& produce,
                            std::string* error) {
  std::string tmp;
  if (!WriteTemporaryFrom(path, produce, &tmp, error)) return false;
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    *error = Reason("cannot replace", path);
    ::unlink(tmp.c_str());
    return false;
  }
  // The rename itself must reach the disk too.
  const int dfd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

bool CopyFileReplacing(const std::string& source, const std::string& target, std::size_t maxBytes,
                       std::string* error) {
  const int in = OpenRegularFile(source, maxBytes, error);
  if (in < 0) return false;
  std::string readError;
  const bool ok = WriteFileReplacingFrom(
      target,
      [&](const ByteSink& write) {
        static constexpr size_t kPiece = 1 << 20;
        std::vector<unsigned char> piece(kPiece);
        size_t total = 0;
        for (;;) {
          const ssize_t n = ::read(in, piece.data(), kPiece);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) {
            readError = Reason("cannot read", source);
            return false;
          }
          if (n == 0) return true;
          total += static_cast<size_t>(n);
          if (total > maxBytes) {
            readError = "file too large: " + source;
            return false;
          }
          if (!write(piece.data(), static_cast<size_t>(n))) return false;
        }
      },
      error);
  ::close(in);
  if (!ok && !readError.empty()) *error = readError;
  return ok;
}

std::string StateOnDisk(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "-";
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) +
         "." + std::to_string(st.st_mtim.tv_nsec);
}

FolderLock::FolderLock(const std::string& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (fd_ >= 0) {
    int rc;
    while ((rc = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    held_ = rc == 0;
  }
}

FolderLock::FolderLock(const std::string& folder, int waitMs)
    : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (fd_ < 0) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) { held_ = true; return; }
    if (errno != EWOULDBLOCK && errno != EINTR) return;
    if (std::chrono::steady_clock::now() >= until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_); // the lock goes with the descriptor
}

} // namespace fileio
} // namespace zeph
