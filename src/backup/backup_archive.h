// The backup archive on disk: a standard ZIP (libzip) whose entries carry what a database cluster
// needs back besides the bytes: the unix mode in the external attributes, the owner in Info-ZIP's
// "ux" extra field, folders as "name/" entries and symbolic links as link entries holding their
// target, so `unzip -X` puts back the same tree. Not thread-safe; one owner per object.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace korvex {

// The archive cannot be opened, read or written. `kind` tells the damage report what went wrong.
class EBackupArchive : public Error {
 public:
  enum class Kind { NotAZip, Incomplete, BadCrc, Failed };
  EBackupArchive(const std::string& message, Kind kind) : Error(message), kind_(kind) {}
  Kind GetKind() const { return kind_; }

 private:
  Kind kind_;
};

struct TBackupEntry {
  enum class Kind { File, Folder, Link };
  std::string name;  // "/" separators; a folder without its trailing "/"
  Kind kind = Kind::File;
  uint64_t size = 0;  // uncompressed
  mode_t mode = 0;    // permission bits
  uid_t uid = 0;
  gid_t gid = 0;
  bool has_owner = false;
};

class TBackupArchiveWriter {
 public:
  // Nothing is written before Close.
  explicit TBackupArchiveWriter(std::string path);
  ~TBackupArchiveWriter();
  TBackupArchiveWriter(const TBackupArchiveWriter&) = delete;
  TBackupArchiveWriter& operator=(const TBackupArchiveWriter&) = delete;

  void AddFolder(const std::string& name, const struct stat& info);
  void AddLink(const std::string& name, const std::string& target, const struct stat& info);
  // The file is read during Close.
  void AddFile(const std::string& name, const std::string& path, const struct stat& info);
  void AddBuffer(const std::string& name, std::string bytes);
  // Writes the archive (mode 0600: it holds the whole database) under a temporary name beside it,
  // renames it into place and flushes it to disk. `progress` gets 0.0..1.0 and answers false to
  // cancel; an exception it throws cancels too and is rethrown. A cancelled or failed Close throws
  // (EBackupArchive unless the callback threw) and leaves no file behind.
  void Close(const std::function<bool(double)>& progress);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

// Where TBackupArchiveReader::ReadInParallel puts the entries it reads. Its calls come from the
// reader threads, for different pieces at once; one piece is read by one thread, in order.
class IArchiveReadTarget {
 public:
  // Takes the bytes of one piece of an entry.
  class Piece {
   public:
    virtual ~Piece() = default;
    virtual void Write(const char* data, size_t size) = 0;
  };
  virtual ~IArchiveReadTarget() = default;
  // The piece of entry `index` that starts at byte `offset`.
  virtual std::unique_ptr<Piece> Open(size_t index, uint64_t offset) = 0;
  // Every piece of entry `index` was written and the entry's checksum matches.
  virtual void Finished(size_t index) = 0;
};

class TBackupArchiveReader {
 public:
  // Opens with the consistency check of the central directory; EBackupArchive when the file is
  // not a ZIP archive or is cut short.
  explicit TBackupArchiveReader(const std::string& path);
  ~TBackupArchiveReader();
  TBackupArchiveReader(const TBackupArchiveReader&) = delete;
  TBackupArchiveReader& operator=(const TBackupArchiveReader&) = delete;

  const std::vector<TBackupEntry>& Entries() const { return entries_; }
  uint64_t TotalSize() const;
  // Streams an entry in pieces; EBackupArchive (BadCrc for a checksum mismatch) when it cannot be
  // read to its end. A link entry yields its target.
  void Read(size_t index, const std::function<void(const char*, size_t)>& sink) const;
  std::string ReadAll(size_t index) const;
  // Reads `indexes` into `target` on several readers, each with its own open archive; pieces
  // (whole entries, and the segments of large files) go to the next free reader, largest first.
  // `progress` is called on this thread with the bytes read so far and answers false to stop; an
  // exception it throws stops the readers too and is rethrown. The first damaged entry stops the
  // readers and goes to `damaged` on this thread; the answer is then false. An error that the
  // target raises is rethrown once the readers have ended.
  bool ReadInParallel(const std::vector<size_t>& indexes, IArchiveReadTarget& target,
                      const std::function<bool(uint64_t done, uint64_t total)>& progress,
                      const std::function<void(size_t, const EBackupArchive&)>& damaged) const;

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::vector<TBackupEntry> entries_;
};

}  // namespace korvex
