#include "platform/file_io.h"

#include <fcntl.h>
#include <libgen.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/errors.h"

namespace korvex {
namespace {

constexpr size_t kChunk = size_t{1} << 20;

[[noreturn]] void Fail(std::string_view what, const std::string& path, int error) {
  throw Error(std::string(what) + " \"" + path + "\": " + std::strerror(error) + ".");
}

std::string FolderOf(const std::string& path) {
  std::string copy = path;
  return dirname(copy.data());
}

// The temporary file beside `target`; its name goes to `temporary`, while the file object carries
// the target's name for its messages.
PosixFile MakeTemporaryBeside(const std::string& target, std::string& temporary) {
  temporary = target + ".tmp-XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0)
    Fail("Неможливо створити файл", target, errno);
  return PosixFile::Adopt(target, fd);
}

// A target that exists and is no regular file or folder: a device such as /dev/null, a FIFO.
bool IsSpecialFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

// Such a target is written through, as cp writes to it: a rename over it would replace the device
// node itself (a root's -execute /dev/null would leave a regular file there), and it holds no
// content that could be left half-written. Any other target gets a temporary file beside it.
PosixFile OpenTarget(const std::string& target, std::string& temporary) {
  if (IsSpecialFile(target)) {
    temporary.clear();
    return PosixFile(target, O_WRONLY | O_CLOEXEC);
  }
  return MakeTemporaryBeside(target, temporary);
}

}  // namespace

PosixFile::PosixFile(std::string path, int flags, mode_t mode) : path_(std::move(path)) {
  fd_ = open(path_.c_str(), flags | O_CLOEXEC, mode);
  if (fd_ < 0)
    Fail("Неможливо відкрити файл", path_, errno);
}

PosixFile PosixFile::Adopt(std::string path, int descriptor) {
  PosixFile file;
  file.path_ = std::move(path);
  file.fd_ = descriptor;
  return file;
}

PosixFile::~PosixFile() {
  if (fd_ >= 0)
    close(fd_);
}

PosixFile::PosixFile(PosixFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

uint64_t PosixFile::Size() const {
  struct stat info;
  if (fstat(fd_, &info) != 0)
    Fail("Помилка читання файлу", path_, errno);
  return static_cast<uint64_t>(info.st_size);
}

std::string PosixFile::ReadAt(uint64_t offset, size_t size) const {
  std::string bytes(size, '\0');
  if (ReadUpTo(offset, bytes.data(), size) < size)
    throw Error("Файл \"" + path_ + "\" коротший, ніж очікувалось.");
  return bytes;
}

size_t PosixFile::ReadUpTo(uint64_t offset, char* buffer, size_t size) const {
  size_t done = 0;
  while (done < size) {
    ssize_t got = pread(fd_, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      Fail("Помилка читання файлу", path_, errno);
    if (got == 0)
      break;
    done += static_cast<size_t>(got);
  }
  return done;
}

void PosixFile::WriteAt(uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR)
      continue;
    if (put < 0)
      Fail("Помилка запису у файл", path_, errno);
    bytes.remove_prefix(static_cast<size_t>(put));
    offset += static_cast<uint64_t>(put);
  }
}

void PosixFile::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = write(fd_, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR)
      continue;
    if (put < 0)
      Fail("Помилка запису у файл", path_, errno);
    bytes.remove_prefix(static_cast<size_t>(put));
  }
}

void PosixFile::AppendFrom(const PosixFile& source, uint64_t offset, uint64_t size,
                           const std::function<void()>& after_chunk) {
  while (size > 0) {
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(size, kChunk));
    Append(source.ReadAt(offset, chunk));
    offset += chunk;
    size -= chunk;
    if (after_chunk)
      after_chunk();
  }
}

void PosixFile::Sync() {
  if (fsync(fd_) != 0)
    Fail("Помилка запису у файл", path_, errno);
}

void PosixFile::Close() {
  if (close(std::exchange(fd_, -1)) != 0)
    Fail("Помилка запису у файл", path_, errno);
}

std::string ReadFileBytes(const std::string& path) {
  PosixFile file(path, O_RDONLY);
  return file.ReadAt(0, static_cast<size_t>(file.Size()));
}

DurableFile::DurableFile(std::string target, mode_t mode)
    : target_(std::move(target)), mode_(mode), file_(OpenTarget(target_, temporary_)) {}

DurableFile::~DurableFile() {
  if (!committed_ && !temporary_.empty())
    unlink(temporary_.c_str());
}

void DurableFile::SetFinalMode() {
  mode_t mode = mode_;
  if (mode_ == kUserFileMode) {
    struct stat old;
    if (stat(target_.c_str(), &old) == 0) {
      mode = old.st_mode & 07777;
      // Only root may give a file away; anyone else's replacement is theirs, as with cp.
      if (fchown(file_.Descriptor(), old.st_uid, old.st_gid) != 0 && errno != EPERM)
        Fail("Помилка запису у файл", target_, errno);
    } else {
      const mode_t mask = umask(0);
      umask(mask);
      mode = 0666 & ~mask;
    }
  }
  if (fchmod(file_.Descriptor(), mode) != 0)
    Fail("Помилка запису у файл", target_, errno);
}

void DurableFile::Commit(FileSync sync) {
  // Written through: no mode of ours, nothing to flush (a device or FIFO refuses fsync), no rename.
  if (temporary_.empty()) {
    committed_ = true;
    return;
  }
  SetFinalMode();
  if (sync != FileSync::Temporary)
    file_.Sync();
  if (rename(temporary_.c_str(), target_.c_str()) != 0) {
    Fail("Неможливо зберегти файл", target_, errno);
  }
  committed_ = true;
  // The rename itself survives a crash only once its folder is flushed too.
  if (sync == FileSync::Durable)
    SyncFolderOf(target_);
}

void SyncFolderOf(const std::string& path) {
  int folder = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
}

void SyncToDisk(const std::string& path) {
  PosixFile(path, O_RDONLY | O_CLOEXEC).Sync();
  PosixFile(FolderOf(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC).Sync();
}

void CopyFileDurably(const std::string& source, const std::string& target, mode_t mode,
                     FileSync sync) {
  PosixFile input(source, O_RDONLY | O_CLOEXEC);
  DurableFile output(target, mode);
  output.File().AppendFrom(input, 0, input.Size());
  output.Commit(sync);
}

}  // namespace korvex
