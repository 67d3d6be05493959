// ZIP archives over libzip: reading (with a password for traditionally encrypted entries, CRC
// checked when an entry is read to its end) and writing (deflate, optional traditional encryption).
// Every archive the program touches goes through here: the patch, BLOB and report items, the run
// log archive, and backups. Objects are not thread-safe; each is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"
#include "platform/file_io.h"

namespace korvex {

// A damaged archive, a wrong password, an entry that cannot be read or written.
class ZipError : public Error {
 public:
  using Error::Error;
};

struct ZipEntry {
  std::string name;       // as stored, "/" separators
  std::string folder;     // folder part with "\\" separators, ending with "\\"; empty at the top
  std::string file_name;  // empty for a folder entry
  uint64_t size = 0;      // uncompressed
  uint64_t compressed_size = 0;
  bool encrypted = false;
};

class ZipReader {
 public:
  // Throws ZipError with a clear message when the archive cannot be opened.
  static std::unique_ptr<ZipReader> OpenFile(const std::string& path);
  // Over bytes held in memory (the reader keeps its own copy); `label` names the archive in
  // messages (the item it came from), as a path names a file.
  static std::unique_ptr<ZipReader> OpenMemory(std::string bytes, std::string label = {});
  // A second reader of this reader's archive file with its password, for another thread; ZipError
  // as OpenFile, or when the file no longer holds the same entries. Error for an archive in memory.
  std::unique_ptr<ZipReader> OpenAgain() const;
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // True for an entry name that would leave the folder it is unpacked into: an absolute name
  // ("/" or "\\" first) or one with a ".." component ("/" and "\\" both count as separators).
  static bool IsUnsafeEntryName(std::string_view name);

  // The password (bytes) for encrypted entries.
  void SetPassword(std::string password);
  size_t Count() const { return entries_.size(); }
  const ZipEntry& Entry(size_t index) const { return entries_.at(index); }
  const std::vector<ZipEntry>& Entries() const { return entries_; }

  // The whole entry in memory. ZipError on a wrong password, damaged data or a CRC mismatch.
  std::string Extract(size_t index) const;
  // Streams an entry to a sink in pieces; the same errors.
  void ExtractTo(size_t index, const std::function<void(std::string_view)>& sink) const;
  // Streams several entries, each in order, to `sink` with its index; `done` (optional) follows
  // the last piece of each. Traditionally encrypted entries are read a few at a time and decrypted
  // side by side, which is several times faster than one after another, so pieces of different
  // entries interleave. The same errors as ExtractTo, for the first entry that fails.
  void ExtractEach(const std::vector<size_t>& indices,
                   const std::function<void(size_t, std::string_view)>& sink,
                   const std::function<void(size_t)>& done = {}) const;
  // Writes the entry to `path` (mode 0600) through a temporary file beside it that is flushed
  // (unless Temporary) and renamed in place, so `path` is either the whole entry or untouched.
  // Error naming the file when it cannot be written.
  void ExtractToFile(size_t index, const std::string& path,
                     FileSync sync = FileSync::Durable) const;
  // The archive's file; empty for an archive in memory.
  const std::string& Path() const;

 private:
  struct Handle;
  explicit ZipReader(std::unique_ptr<Handle> handle);
  // One traditionally encrypted entry being read through our own decryption, which is several
  // times faster than libzip's.
  class EncryptedStream;
  bool DecryptsItself(size_t index) const;
  std::unique_ptr<Handle> handle_;
  std::vector<ZipEntry> entries_;
};

class ZipWriter {
 public:
  enum class Mode { Create, Append };  // Create replaces an existing file; Append may make one
  // Nothing is written before Close. ZipError when an archive to append to cannot be opened.
  ZipWriter(const std::string& path, Mode mode);
  ~ZipWriter();  // discards what was not committed by Close; the file on disk stays as it was
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Traditional PKWARE encryption with this password for entries added afterwards; empty: none.
  void SetPassword(std::string password);
  // Deflate level 1..9 for entries added afterwards (default 9).
  void SetCompressionLevel(int level);
  void AddDirectory(const std::string& name);  // "a/b/"
  // Store keeps an entry's bytes as they are: for data that is compressed already, where deflate
  // would only cost time.
  enum class Compression { Deflate, Store };
  // The file is read during Close; it must be a readable file now (Error naming it otherwise).
  void AddFile(const std::string& name, const std::string& source_path,
               Compression compression = Compression::Deflate);
  void AddBuffer(const std::string& name, std::string bytes);
  // The content of an entry in pieces: pieces(i, piece) points `piece` at the i-th and answers
  // false past the last. They are asked for during Close, in order and one at a time, from 0 twice
  // (once for the entry's size, once for its bytes), so the content is never held whole; a piece
  // stays valid until the next call, and the same index gives the same bytes each time. What
  // `pieces` throws, Close throws.
  using Pieces = std::function<bool(size_t index, std::string_view& piece)>;
  void AddPieces(const std::string& name, Pieces pieces);
  // Writes the archive to a temporary file, renames it in place and, unless `sync` is Temporary,
  // flushes it to disk. The callback gets progress 0.0..1.0 and answers false to cancel; a
  // cancelled or failed Close throws ZipError and leaves the file on disk as it was (a false
  // answered to the final 1.0 comes after the archive is complete and changes nothing). The writer
  // takes no entries afterwards. An archive without entries is written as a valid empty archive.
  void Close(const std::function<bool(double)>& progress = {}, FileSync sync = FileSync::Durable);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

}  // namespace korvex
