// Files by descriptor: one owner per open file, reads and writes that go on until every byte is
// moved, and errors that name the file. `DurableFile` writes a file under a temporary name beside
// its target and renames it into place only on `Commit`, so a reader sees the old file or the
// complete new one, never half of it. Not thread-safe; each object belongs to one caller.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace korvex {

class PosixFile {
 public:
  // Opens `path` with open(2) flags; throws Error naming the file when it cannot be opened.
  PosixFile(std::string path, int flags, mode_t mode = 0600);
  // Takes ownership of an open descriptor.
  static PosixFile Adopt(std::string path, int descriptor);
  ~PosixFile();
  PosixFile(PosixFile&& other) noexcept;
  PosixFile& operator=(PosixFile&&) = delete;
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  int Descriptor() const { return fd_; }
  // Gives up the descriptor, open, to the caller; the object no longer closes it.
  int Release() { return std::exchange(fd_, -1); }
  const std::string& Path() const { return path_; }
  uint64_t Size() const;
  // Exactly `size` bytes from `offset`; Error when the file is shorter.
  std::string ReadAt(uint64_t offset, size_t size) const;
  // Up to `size` bytes from `offset` into `buffer`; fewer only where the file ends.
  size_t ReadUpTo(uint64_t offset, char* buffer, size_t size) const;
  void Append(std::string_view bytes);
  void WriteAt(uint64_t offset, std::string_view bytes);
  // Appends `size` bytes of `source` from `offset` in bounded chunks (blocks may be hundreds of
  // MB); `after_chunk`, when given, runs after each one and may raise to give the copy up.
  void AppendFrom(const PosixFile& source, uint64_t offset, uint64_t size,
                  const std::function<void()>& after_chunk = {});
  void Sync();
  // Closes the file now, so that an error the close reports (a full disk on some file systems)
  // is raised naming the file; the destructor closes silently.
  void Close();

 private:
  PosixFile() = default;

  std::string path_;
  int fd_ = -1;
};

// The whole content of a file; Error naming the file when it cannot be read.
std::string ReadFileBytes(const std::string& path);

// Whether a committed file is flushed to disk first. A temporary copy (the patch archive in the
// work folder) is worthless after a crash anyway, so its hundreds of MB need not wait for the disk.
// Durable flushes the file, then the folder that holds its new name; FolderLater flushes the file
// alone, for a caller that renames several files into one folder and flushes it once after the
// last of them (SyncFolderOf) before it reports them written.
enum class FileSync { Durable, FolderLater, Temporary };

// The mode of a file written for the user (an extracted archive, a copy of the run log): a file it
// replaces keeps its mode and owner; a new one gets 0666 less the umask, as any new file does.
inline constexpr mode_t kUserFileMode = static_cast<mode_t>(-1);

class DurableFile {
 public:
  // Creates the temporary file beside `target` (private to this user until committed); a target
  // that is a device or a FIFO (/dev/null) is opened and written through instead. Errors, also
  // those of writing through File(), name `target`, never the temporary name.
  explicit DurableFile(std::string target, mode_t mode = 0600);
  // Removes the temporary file unless it was committed.
  ~DurableFile();
  DurableFile(const DurableFile&) = delete;
  DurableFile& operator=(const DurableFile&) = delete;

  PosixFile& File() { return file_; }
  // Sets the final mode, flushes to disk (unless Temporary) and renames over the target.
  void Commit(FileSync sync = FileSync::Durable);

 private:
  // The final mode, and for a replaced user's file its owner.
  void SetFinalMode();

  std::string target_;
  std::string temporary_;
  mode_t mode_;
  PosixFile file_;
  bool committed_ = false;
};

// Flushes a file, then its folder: a file just renamed into place survives a crash only once the
// folder holding its new name is on disk too. Throws Error naming what could not be flushed.
void SyncToDisk(const std::string& path);
// Flushes the folder that holds `path`, as a Durable commit does after its rename; a folder that
// cannot be flushed is let be, as there.
void SyncFolderOf(const std::string& path);

// Copies `source` over `target` whole or not at all (through a DurableFile), mode `mode`, committed
// with `sync`. Throws Error naming the file that failed.
void CopyFileDurably(const std::string& source, const std::string& target, mode_t mode = 0600,
                     FileSync sync = FileSync::Durable);

}  // namespace korvex
