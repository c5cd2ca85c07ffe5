// Reading and writing the files the kernel exchanges with the outside:
// reads take regular files only (a FIFO, a device or a folder would block
// or read as nothing), writes replace their target atomically through a
// temporary file of their own.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace zeph {
namespace fileio {

// Reads the whole file. Refuses (false with a reason) anything that is not a
// regular file or a symbolic link to one, and files of more than maxBytes.
// Never blocks on a FIFO or a device.
bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string* bytes, std::string* error);

// Opens the file for reading as ReadRegularFile would read it (the same
// checks and reasons), for a reader that takes it as a stream: its
// descriptor, which the caller closes, or -1 with the reason.
int OpenRegularFile(const std::string& path, std::size_t maxBytes, std::string* error);

// Whether path may be replaced by WriteFileReplacing: a regular file that is
// writable for this process, or nothing yet in an existing folder. Symbolic
// links, FIFOs, devices and folders are refused.
bool CheckTarget(const std::string& path, std::string* error);

// Writes the bytes to path: a new temporary file with a unique name beside
// it (created exclusively, never through a symbolic link), synced and
// renamed over the target, so a crash leaves the old or the new file and
// nothing written goes anywhere but path. The target is checked with
// CheckTarget first; an existing target keeps its permissions. Temporary files
// that writers killed in the middle left in the folder (those of process ids
// that no longer run) are removed first.
bool WriteFileReplacing(const std::string& path, const void* data, std::size_t size, std::string* error);

// The first half of WriteFileReplacing, for a writer that replaces several
// files together: the bytes in a new temporary file beside path (the same
// unique name, synced, path's permissions when it exists), named in *tmp;
// path itself is left as it is. The caller renames *tmp over path or removes
// it. False with the reason, and no temporary file, when it cannot.
bool WriteTemporaryBeside(const std::string& path, const void* data, std::size_t size, std::string* tmp,
                          std::string* error);

// Moves the file at path aside, under its own name, into *asideFolder (a
// folder of a new unique name beside it, made when *asideFolder is empty
// and named there), never over another file; where it went in *aside. A
// writer that replaces several files together keeps each earlier file
// until all new ones are in, and puts it back with a rename should one
// fail. False with the reason when it cannot; path is then as it was.
// The stale-temporary sweep leaves such a folder alone: a writer killed
// before it put the files back leaves them to PutBackSetAside.
bool MoveAside(const std::string& path, std::string* asideFolder, std::string* aside, std::string* error);

// Puts a file MoveAside set aside (at aside) back at path, never over a file
// that took the name meanwhile. False when it stays aside, with the reason
// in *why ("a newer file has its name" or the system's reason).
bool PutBackMovedAside(const std::string& aside, const std::string& path, std::string* why);

// The files that writers which no longer run set aside in the folder (a
// write of several files cut off half way): each goes back to its name
// where that is free, and stays where it is where a newer file has it; a
// line naming each, and what became of it, in *notes.
void PutBackSetAside(const std::string& folder, std::vector<std::string>* notes);

// The same with the bytes coming from `produce` piece by piece: it hands
// each piece to the sink it is given, and the file is replaced only when
// `produce` and every write succeeded (else the target stays as it was).
using ByteSink = std::function<bool(const void* data, std::size_t size)>;
bool WriteFileReplacingFrom(const std::string& path, const std::function<bool(const ByteSink&)>& produce,
                            std::string* error);

// Copies the regular file `source` (at most maxBytes) to `target` as
// WriteFileReplacing writes: the target is the whole copy or stays as it
// was. A failure names the file and the system's reason (a full disk says
// "No space left on device"). `source` may be `target` itself: the file then
// becomes a file of its own, no longer sharing its data with hard links.
bool CopyFileReplacing(const std::string& source, const std::string& target, std::size_t maxBytes,
                       std::string* error);
// A file as it lies on disk (inode, size, time of the last write; "-" when
// there is none), noted when a session reads or writes it: another
// program's write since then shows as a different text.
std::string StateOnDisk(const std::string& path);

// Holds a folder locked (flock) against other programs that lock it too
// while it lives, so that a look at a file and its write, or its read and
// the note of its state, are one step for them. A folder that cannot be
// opened is not locked.
class FolderLock {
public:
  explicit FolderLock(const std::string& folder);
  // Waits at most `waitMs` for another program's lock to go; Held() says
  // whether it was taken.
  FolderLock(const std::string& folder, int waitMs);
  ~FolderLock();
  bool Held() const { return held_; }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

private:
  int fd_;
  bool held_ = false;
};

inline bool WriteFileReplacing(const std::string& path, const std::string& bytes, std::string* error) {
  return WriteFileReplacing(path, bytes.data(), bytes.size(), error);
}
inline bool WriteFileReplacing(const std::string& path, const std::vector<unsigned char>& bytes, std::string* error) {
  return WriteFileReplacing(path, bytes.data(), bytes.size(), error);
}

} // namespace fileio
} // namespace zeph
