#include "backup/backup_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "package/zip_close_watch.h"
#include "package/zip_error_text.h"
#include "platform/file_io.h"

namespace korvex {
namespace {

// Info-ZIP's "ux" extra field: version 1, then uid and gid of four bytes each.
constexpr zip_uint16_t kUnixOwnerField = 0x7875;
constexpr size_t kReadPiece = 1 << 20;
constexpr uint64_t kChunk = 1 << 20;

// A file larger than one segment is deflated as segments that each inflate on their own (the
// first chunk of a segment is not primed), so a restore can spread one 1 GB relation file over
// all its readers. The central directory records the layout in our own extra field ("KV"):
// version 1, the segment size (8 bytes), then each segment's deflated length (4 bytes). Other
// tools skip the field and read the one standard deflate stream that the segments make up.
// Measured on a pgbench cluster of 2.7 GB: the unprimed chunks cost 0.4% of the archive (163.9 MB
// against 163.3 MB primed throughout), while its 1 GB table file no longer holds one reader for
// the whole of a restore.
constexpr zip_uint16_t kSegmentField = 0x564b;
constexpr uint64_t kSegment = 16 << 20;
// Keeps the field within the 64 KiB that all extra fields of an entry share.
constexpr uint64_t kMaxSegments = 15000;

uint64_t SegmentSizeOf(uint64_t file_size) {
  uint64_t segment = kSegment;
  while (file_size > segment * kMaxSegments)
    segment *= 2;
  return segment;
}

size_t WorkerCount() {
  return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 16);
}

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// zlib's own words for a call that failed: the stream's message, else its return code's.
std::string ZlibText(const z_stream& stream, int code) {
  return std::string("zlib: ") + (stream.msg != nullptr ? stream.msg : zError(code));
}

std::string DeflateFailure(const std::string& path, const z_stream& stream, int code) {
  return "Не вдалося стиснути файл " + Quoted(path) + " (" + ZlibText(stream, code) + ")";
}

uint64_t LittleEndian(const zip_uint8_t* bytes, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size && i < 8; ++i)
    value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return value;
}

void AppendLittleEndian(std::string& out, uint64_t value, size_t size) {
  for (size_t i = 0; i < size; ++i)
    out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string OwnerField(uid_t uid, gid_t gid) {
  std::string field = {1, 4};
  AppendLittleEndian(field, uid, 4);
  field += static_cast<char>(4);
  AppendLittleEndian(field, gid, 4);
  return field;
}

// While libzip writes its temporary file nobody else may read it: it holds the whole database.
class PrivateFilesScope {
 public:
  PrivateFilesScope() : previous_(umask(077)) {}
  ~PrivateFilesScope() { umask(previous_); }
  PrivateFilesScope(const PrivateFilesScope&) = delete;
  PrivateFilesScope& operator=(const PrivateFilesScope&) = delete;

 private:
  mode_t previous_;
};

// Deflates the files of an archive on worker threads in 1 MiB chunks, in the order libzip asks for
// them, as pigz does: each chunk is primed with the 32 KiB before it (except the first of a
// segment), ends with a sync flush (the last one of a file finishes the stream), and the chunks'
// CRCs are joined with crc32_combine, so the concatenation is the file's one standard deflate
// stream. At most `window` chunks are held at a time, so memory does not grow with the files.
class TParallelDeflate {
 public:
  struct File {
    std::string path;
    uint64_t size = 0;
  };

  TParallelDeflate(const std::vector<File>& files, size_t threads)
      : files_(files), crcs_(files.size(), 0), segments_(files.size()), window_(2 * threads + 4) {
    for (size_t f = 0; f < files_.size(); ++f) {
      uint64_t segment = SegmentSizeOf(files_[f].size);
      uint64_t offset = 0;
      do {
        uint64_t length = std::min<uint64_t>(kChunk, files_[f].size - offset);
        chunks_.push_back(
            {f, offset, length, offset % segment != 0, offset + length >= files_[f].size});
        offset += length;
      } while (offset < files_[f].size);
    }
    for (size_t i = 0; i < threads; ++i)
      workers_.emplace_back([this] { Work(); });
  }

  ~TParallelDeflate() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_)
      worker.join();
  }
  TParallelDeflate(const TParallelDeflate&) = delete;
  TParallelDeflate& operator=(const TParallelDeflate&) = delete;

  // The next deflated piece of file `f`; empty once the file is complete. Rethrows a worker's
  // error.
  std::string Next(size_t f) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (cursor_ >= chunks_.size() || chunks_[cursor_].file != f)
      return {};
    changed_.wait(lock, [&] { return failure_ || done_.contains(cursor_); });
    if (failure_)
      std::rethrow_exception(failure_);
    Result result = std::move(done_[cursor_]);
    done_.erase(cursor_);
    const Chunk& chunk = chunks_[cursor_];
    crcs_[f] = chunk.offset == 0
                   ? result.crc
                   : crc32_combine(crcs_[f], result.crc, static_cast<z_off_t>(chunk.length));
    if (!chunk.primed)
      segments_[f].push_back(0);
    segments_[f].back() += result.bytes.size();
    ++cursor_;
    changed_.notify_all();
    return std::move(result.bytes);
  }

  uint32_t Crc(size_t f) const { return crcs_[f]; }

  // A worker's error as the archive's failure: libzip only hears that a read failed, the user
  // is told which file and why.
  void RethrowFailure() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failure_)
      return;
    try {
      std::rethrow_exception(failure_);
    } catch (const std::exception& error) {
      throw EBackupArchive(error.what(), EBackupArchive::Kind::Failed);
    }
  }

  // The segment field of a file handed over whole; empty for a file of one segment.
  std::string SegmentField(size_t f) const {
    if (segments_[f].size() < 2)
      return {};
    std::string field(1, '\1');
    AppendLittleEndian(field, SegmentSizeOf(files_[f].size), 8);
    for (uint64_t length : segments_[f])
      AppendLittleEndian(field, length, 4);
    return field;
  }

 private:
  static constexpr uint64_t kDictionary = 32 << 10;

  struct Chunk {
    size_t file;
    uint64_t offset;
    uint64_t length;
    bool primed;
    bool last;
  };
  struct Result {
    std::string bytes;
    uint32_t crc = 0;
  };

  void Work() {
    for (;;) {
      size_t index;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] {
          return stop_ || failure_ || (next_ < chunks_.size() && next_ < cursor_ + window_);
        });
        if (stop_ || failure_ || next_ >= chunks_.size())
          return;
        index = next_++;
      }
      try {
        Result result = Deflate(chunks_[index]);
        std::lock_guard<std::mutex> lock(mutex_);
        done_[index] = std::move(result);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_)
          failure_ = std::current_exception();
      }
      changed_.notify_all();
    }
  }

  Result Deflate(const Chunk& chunk) const {
    const std::string& path = files_[chunk.file].path;
    PosixFile file(path, O_RDONLY | O_CLOEXEC);
    uint64_t primed = chunk.primed ? std::min(chunk.offset, kDictionary) : 0;
    std::string raw =
        file.ReadAt(chunk.offset - primed, static_cast<size_t>(primed + chunk.length));
    z_stream stream{};
    int code = deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (code != Z_OK)
      throw Error(DeflateFailure(path, stream, code));
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, deflateEnd);
    auto* bytes = reinterpret_cast<Bytef*>(raw.data());
    if (primed > 0)
      deflateSetDictionary(&stream, bytes, static_cast<uInt>(primed));
    Result result;
    result.crc = static_cast<uint32_t>(crc32(0, bytes + primed, static_cast<uInt>(chunk.length)));
    result.bytes.resize(deflateBound(&stream, static_cast<uLong>(chunk.length)) + 16);
    stream.next_in = bytes + primed;
    stream.avail_in = static_cast<uInt>(chunk.length);
    stream.next_out = reinterpret_cast<Bytef*>(result.bytes.data());
    stream.avail_out = static_cast<uInt>(result.bytes.size());
    code = deflate(&stream, chunk.last ? Z_FINISH : Z_SYNC_FLUSH);
    if (code != (chunk.last ? Z_STREAM_END : Z_OK))
      throw Error(DeflateFailure(path, stream, code));
    if (stream.avail_in != 0)
      throw Error(DeflateFailure(path, stream, Z_BUF_ERROR));
    result.bytes.resize(result.bytes.size() - stream.avail_out);
    // Held until libzip takes it: only the deflated bytes count against the window.
    result.bytes.shrink_to_fit();
    return result;
  }

  std::vector<File> files_;
  std::vector<Chunk> chunks_;
  std::vector<uint32_t> crcs_;
  std::vector<std::vector<uint64_t>> segments_;  // deflated lengths, as far as handed over
  size_t window_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<size_t, Result> done_;
  size_t next_ = 0;    // the next chunk a worker takes
  size_t cursor_ = 0;  // the next chunk libzip reads
  bool stop_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> workers_;
};

// A libzip source that hands over one file's deflated data as it is: libzip stores it without
// compressing it again and takes the CRC and size from the final stat. That stat comes after the
// last byte and before the central directory is written, so it also records the segment layout
// there (a field of the central directory only: the local header already written keeps its size).
struct TDeflatedSource {
  TParallelDeflate* pool = nullptr;
  zip_t* archive = nullptr;
  zip_uint64_t entry = 0;
  bool described = false;
  size_t file = 0;
  uint64_t size = 0;
  time_t mtime = 0;
  std::string pending;
  size_t position = 0;
  bool finished = false;
  zip_error_t error;

  static zip_int64_t Callback(void* state, void* data, zip_uint64_t length,
                              zip_source_cmd_t command) {
    auto* self = static_cast<TDeflatedSource*>(state);
    switch (command) {
      case ZIP_SOURCE_OPEN:
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_READ:
        try {
          while (self->position == self->pending.size() && !self->finished) {
            self->pending = self->pool->Next(self->file);
            self->position = 0;
            self->finished = self->pending.empty();
          }
        } catch (const std::exception&) {
          zip_error_set(&self->error, ZIP_ER_READ, EIO);
          return -1;
        }
        {
          size_t count = std::min<size_t>(length, self->pending.size() - self->position);
          std::memcpy(data, self->pending.data() + self->position, count);
          self->position += count;
          return static_cast<zip_int64_t>(count);
        }
      case ZIP_SOURCE_STAT: {
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        stat->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_MTIME;
        stat->size = self->size;
        stat->comp_method = ZIP_CM_DEFLATE;
        stat->mtime = self->mtime;
        if (self->finished) {
          stat->valid |= ZIP_STAT_CRC;
          stat->crc = self->pool->Crc(self->file);
          if (!self->described && !self->DescribeSegments())
            return -1;
        }
        return sizeof(*stat);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&self->error, data, length);
      case ZIP_SOURCE_FREE:
        zip_error_fini(&self->error);
        delete self;
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
      default:
        zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  bool DescribeSegments() {
    described = true;
    std::string field = pool->SegmentField(file);
    if (field.empty())
      return true;
    if (zip_file_extra_field_set(archive, entry, kSegmentField, ZIP_EXTRA_FIELD_NEW,
                                 reinterpret_cast<const zip_uint8_t*>(field.data()),
                                 static_cast<zip_uint16_t>(field.size()), ZIP_FL_CENTRAL) < 0) {
      zip_error_set(&error, zip_error_code_zip(zip_get_error(archive)), 0);
      return false;
    }
    return true;
  }
};

}  // namespace

struct TBackupArchiveWriter::Handle {
  ~Handle() {
    if (archive != nullptr)
      zip_discard(archive);
  }
  [[noreturn]] void Fail(const std::string& what) const {
    throw EBackupArchive(what + " (" + zip_strerror(archive) + ")", EBackupArchive::Kind::Failed);
  }
  // `compress`: deflate here (true) or store (false); data deflated already keeps its method.
  void Describe(zip_int64_t index, const std::string& name, const struct stat& info,
                std::optional<bool> compress) {
    if (index < 0)
      Fail("Не вдалося додати " + Quoted(name) + " до архіву " + Quoted(path));
    auto entry = static_cast<zip_uint64_t>(index);
    std::string owner = OwnerField(info.st_uid, info.st_gid);
    // Cluster files compress well at the fastest level, and the server is down while they do.
    if ((compress &&
         zip_set_file_compression(archive, entry, *compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                  *compress ? 1 : 0) != 0) ||
        zip_file_set_external_attributes(archive, entry, 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(info.st_mode & 0xFFFF) << 16) !=
            0 ||
        zip_file_extra_field_set(archive, entry, kUnixOwnerField, ZIP_EXTRA_FIELD_NEW,
                                 reinterpret_cast<const zip_uint8_t*>(owner.data()),
                                 static_cast<zip_uint16_t>(owner.size()),
                                 ZIP_FL_LOCAL | ZIP_FL_CENTRAL) < 0) {
      Fail("Не вдалося додати " + Quoted(name) + " до архіву " + Quoted(path));
    }
  }
  zip_int64_t AddSource(const std::string& name, zip_source_t* source) {
    if (source == nullptr)
      Fail("Не вдалося додати " + Quoted(name) + " до архіву " + Quoted(path));
    zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0)
      zip_source_free(source);
    return index;
  }

  zip_t* archive = nullptr;
  std::string path;
  std::list<std::string> buffers;  // kept until the archive is written
  struct PendingFile {
    std::string name;
    std::string path;
    struct stat info;
  };
  std::vector<PendingFile> files;  // deflated on worker threads during Close
};

TBackupArchiveWriter::TBackupArchiveWriter(std::string path) : handle_(std::make_unique<Handle>()) {
  handle_->path = std::move(path);
  int code = 0;
  handle_->archive = zip_open(handle_->path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (handle_->archive == nullptr) {
    throw EBackupArchive(
        "Не вдалося створити архів " + Quoted(handle_->path) + " (" + ZipErrorText(code) + ")",
        EBackupArchive::Kind::Failed);
  }
}

TBackupArchiveWriter::~TBackupArchiveWriter() = default;

void TBackupArchiveWriter::AddFolder(const std::string& name, const struct stat& info) {
  handle_->Describe(zip_dir_add(handle_->archive, name.c_str(), ZIP_FL_ENC_UTF_8), name, info,
                    false);
}

void TBackupArchiveWriter::AddLink(const std::string& name, const std::string& target,
                                   const struct stat& info) {
  const std::string& kept = handle_->buffers.emplace_back(target);
  zip_source_t* source = zip_source_buffer(handle_->archive, kept.data(), kept.size(), 0);
  handle_->Describe(handle_->AddSource(name, source), name, info, false);
}

void TBackupArchiveWriter::AddFile(const std::string& name, const std::string& path,
                                   const struct stat& info) {
  handle_->files.push_back({name, path, info});
}

void TBackupArchiveWriter::AddBuffer(const std::string& name, std::string bytes) {
  const std::string& kept = handle_->buffers.emplace_back(std::move(bytes));
  zip_source_t* source = zip_source_buffer(handle_->archive, kept.data(), kept.size(), 0);
  struct stat info {};
  info.st_mode = S_IFREG | 0600;
  info.st_uid = geteuid();
  info.st_gid = getegid();
  handle_->Describe(handle_->AddSource(name, source), name, info, true);
}

void TBackupArchiveWriter::Close(const std::function<bool(double)>& progress) {
  Check(handle_->archive != nullptr, "Архів уже закрито");
  std::vector<TParallelDeflate::File> files;
  for (const Handle::PendingFile& file : handle_->files) {
    struct stat now;
    if (stat(file.path.c_str(), &now) != 0 || !S_ISREG(now.st_mode)) {
      throw EBackupArchive("Файл " + Quoted(file.path) + " не вдалося прочитати",
                           EBackupArchive::Kind::Failed);
    }
    files.push_back({file.path, static_cast<uint64_t>(now.st_size)});
  }
  TParallelDeflate pool(files, WorkerCount());
  for (size_t i = 0; i < handle_->files.size(); ++i) {
    const Handle::PendingFile& file = handle_->files[i];
    auto* state = new TDeflatedSource;
    state->pool = &pool;
    state->archive = handle_->archive;
    state->file = i;
    state->size = files[i].size;
    state->mtime = file.info.st_mtime;
    zip_error_init(&state->error);
    zip_source_t* source = zip_source_function(handle_->archive, &TDeflatedSource::Callback, state);
    if (source == nullptr) {
      zip_error_fini(&state->error);
      delete state;
    }
    zip_int64_t entry = handle_->AddSource(file.name, source);
    if (entry >= 0)
      state->entry = static_cast<zip_uint64_t>(entry);
    handle_->Describe(entry, file.name, file.info, std::nullopt);
  }
  ZipCloseWatch watch(handle_->archive, progress, 0.001);
  int result = 0;
  {
    PrivateFilesScope private_files;
    result = zip_close(handle_->archive);
  }
  if (result != 0) {
    // libzip has removed its temporary file; nothing of the archive is left on disk.
    watch.RethrowCallbackError();
    if (watch.Cancelled()) {
      throw EBackupArchive("Запис архіву " + Quoted(handle_->path) + " скасовано",
                           EBackupArchive::Kind::Failed);
    }
    pool.RethrowFailure();
    handle_->Fail("Не вдалося записати архів " + Quoted(handle_->path));
  }
  handle_->archive = nullptr;
  try {
    chmod(handle_->path.c_str(), 0600);
    // libzip renamed its temporary file into place: the folder holds the archive's name.
    SyncToDisk(handle_->path);
  } catch (...) {
    // An archive that may not be on disk is no archive.
    unlink(handle_->path.c_str());
    throw;
  }
}

namespace {

zip_t* OpenArchive(const std::string& path, int flags) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), flags, &code);
  if (archive == nullptr) {
    auto kind =
        code == ZIP_ER_NOZIP ? EBackupArchive::Kind::NotAZip : EBackupArchive::Kind::Incomplete;
    throw EBackupArchive(
        "Не вдалося відкрити архів " + Quoted(path) + " (" + ZipErrorText(code) + ")", kind);
  }
  return archive;
}

using ArchiveGuard = std::unique_ptr<zip_t, void (*)(zip_t*)>;
using FileGuard = std::unique_ptr<zip_file_t, int (*)(zip_file_t*)>;

// Thrown inside a reader to end it when another failed or the caller stopped.
struct StopReading {};

}  // namespace

struct TBackupArchiveReader::Handle {
  // Where each segment's deflated data starts within the entry, the last value where it ends;
  // empty for an entry read as one stream.
  struct Layout {
    uint64_t segment = 0;
    std::vector<uint64_t> starts;
    uint32_t crc = 0;
  };

  ~Handle() {
    if (archive != nullptr)
      zip_discard(archive);
  }

  [[noreturn]] void Fail(const std::string& name, int code) const {
    auto kind =
        code == ZIP_ER_CRC ? EBackupArchive::Kind::BadCrc : EBackupArchive::Kind::Incomplete;
    throw EBackupArchive(ReadFailure(name, ZipErrorText(code)), kind);
  }

  std::string ReadFailure(const std::string& name, const std::string& detail) const {
    return "Не вдалося прочитати файл " + Quoted(name) + " архіву " + Quoted(path) + " (" + detail +
           ")";
  }

  // The layout the segment field describes, when it fits the entry; anything else is read as one
  // stream, which libzip checks against the entry's CRC as any archive.
  static Layout ReadLayout(zip_t* archive, zip_uint64_t index, const zip_stat_t& info) {
    zip_uint16_t length = 0;
    const zip_uint8_t* field =
        zip_file_extra_field_get_by_id(archive, index, kSegmentField, 0, &length, ZIP_FL_CENTRAL);
    if (field == nullptr || info.comp_method != ZIP_CM_DEFLATE || length < 9 || field[0] != 1 ||
        (length - 9) % 4 != 0)
      return {};
    Layout layout;
    layout.segment = LittleEndian(field + 1, 8);
    size_t count = (length - 9u) / 4;
    if (layout.segment == 0 || count < 2 ||
        count != (info.size + layout.segment - 1) / layout.segment)
      return {};
    layout.starts.push_back(0);
    for (size_t s = 0; s < count; ++s)
      layout.starts.push_back(layout.starts.back() + LittleEndian(field + 9 + 4 * s, 4));
    if (layout.starts.back() != info.comp_size)
      return {};
    layout.crc = info.crc;
    return layout;
  }

  // Reads entry `index` from `own` as one stream; libzip checks its CRC at the end.
  void ReadStream(zip_t* own, size_t index, const TBackupEntry& entry,
                  const std::function<void(const char*, size_t)>& sink) const {
    FileGuard file(zip_fopen_index(own, index, 0), zip_fclose);
    if (!file)
      Fail(entry.name, zip_error_code_zip(zip_get_error(own)));
    std::vector<char> buffer(kReadPiece);
    uint64_t total = 0;
    for (;;) {
      zip_int64_t count = zip_fread(file.get(), buffer.data(), buffer.size());
      if (count < 0)
        Fail(entry.name, zip_error_code_zip(zip_file_get_error(file.get())));
      if (count == 0)
        break;
      total += static_cast<uint64_t>(count);
      sink(buffer.data(), static_cast<size_t>(count));
    }
    // A stored size that the data does not reach is a cut entry, even when its CRC matches.
    if (total != entry.size)
      Fail(entry.name, ZIP_ER_INCONS);
  }

  // Reads one segment of a large file from `own` (a reader's own archive) and answers its CRC. The
  // segment must inflate on its own to exactly its size and end where the next one starts; only
  // the last one finishes the stream.
  uint32_t ReadSegment(zip_t* own, size_t index, const TBackupEntry& entry, size_t segment,
                       IArchiveReadTarget::Piece& out,
                       const std::function<void(size_t)>& moved) const {
    const Layout& layout = layouts[index];
    bool last = segment + 2 == layout.starts.size();
    uint64_t size = std::min(layout.segment, entry.size - segment * layout.segment);
    FileGuard file(zip_fopen_index(own, index, ZIP_FL_COMPRESSED), zip_fclose);
    if (!file)
      Fail(entry.name, zip_error_code_zip(zip_get_error(own)));
    if (zip_fseek(file.get(), static_cast<zip_int64_t>(layout.starts[segment]), SEEK_SET) != 0)
      Fail(entry.name, zip_error_code_zip(zip_file_get_error(file.get())));
    z_stream stream{};
    int code = inflateInit2(&stream, -15);
    // Not damage: zlib could not start (no memory).
    if (code != Z_OK)
      throw Error(ReadFailure(entry.name, ZlibText(stream, code)));
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, inflateEnd);
    std::vector<char> in(kReadPiece);
    std::vector<char> buffer(kReadPiece);
    uint64_t left = layout.starts[segment + 1] - layout.starts[segment];
    uint64_t produced = 0;
    auto crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
    bool ended = false;
    while (left > 0 && !ended) {
      zip_int64_t got = zip_fread(file.get(), in.data(), std::min<uint64_t>(in.size(), left));
      if (got <= 0)
        Fail(entry.name, got < 0 ? zip_error_code_zip(zip_file_get_error(file.get())) : ZIP_ER_EOF);
      left -= static_cast<uint64_t>(got);
      stream.next_in = reinterpret_cast<Bytef*>(in.data());
      stream.avail_in = static_cast<uInt>(got);
      do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = static_cast<uInt>(buffer.size());
        code = inflate(&stream, Z_NO_FLUSH);
        if (code == Z_STREAM_END) {
          ended = true;
        } else if (code != Z_OK && code != Z_BUF_ERROR) {
          throw EBackupArchive(ReadFailure(entry.name, ZlibText(stream, code)),
                               EBackupArchive::Kind::Incomplete);
        }
        size_t count = buffer.size() - stream.avail_out;
        produced += count;
        if (produced > size)
          Fail(entry.name, ZIP_ER_INCONS);
        crc = static_cast<uint32_t>(
            crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(count)));
        out.Write(buffer.data(), count);
        moved(count);
      } while (stream.avail_out == 0 && !ended);
    }
    if (produced != size || ended != last || left != 0 || stream.avail_in != 0)
      Fail(entry.name, ZIP_ER_INCONS);
    return crc;
  }

  zip_t* archive = nullptr;
  std::string path;
  std::vector<Layout> layouts;
};

TBackupArchiveReader::TBackupArchiveReader(const std::string& path)
    : handle_(std::make_unique<Handle>()) {
  handle_->path = path;
  handle_->archive = OpenArchive(path, ZIP_RDONLY | ZIP_CHECKCONS);
  zip_int64_t count = zip_get_num_entries(handle_->archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t info;
    if (zip_stat_index(handle_->archive, index, 0, &info) != 0) {
      throw EBackupArchive("Архів " + Quoted(path) + " пошкоджено",
                           EBackupArchive::Kind::Incomplete);
    }
    TBackupEntry entry;
    entry.name = info.name;
    entry.size = info.size;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(handle_->archive, index, 0, &opsys, &attributes);
    mode_t mode = opsys == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
    if (!entry.name.empty() && entry.name.back() == '/') {
      entry.kind = TBackupEntry::Kind::Folder;
      entry.name.pop_back();
    } else if (S_ISLNK(mode)) {
      entry.kind = TBackupEntry::Kind::Link;
    }
    entry.mode = mode & 07777;
    zip_uint16_t length = 0;
    const zip_uint8_t* owner = zip_file_extra_field_get_by_id(
        handle_->archive, index, kUnixOwnerField, 0, &length, ZIP_FL_CENTRAL);
    if (owner != nullptr && length >= 3 && owner[0] == 1) {
      size_t uid_size = owner[1];
      if (length >= 2 + uid_size + 1 && length >= 3 + uid_size + owner[2 + uid_size]) {
        entry.uid = static_cast<uid_t>(LittleEndian(owner + 2, uid_size));
        entry.gid = static_cast<gid_t>(LittleEndian(owner + 3 + uid_size, owner[2 + uid_size]));
        entry.has_owner = true;
      }
    }
    handle_->layouts.push_back(entry.kind == TBackupEntry::Kind::File
                                   ? Handle::ReadLayout(handle_->archive, index, info)
                                   : Handle::Layout{});
    entries_.push_back(std::move(entry));
  }
}

TBackupArchiveReader::~TBackupArchiveReader() = default;

uint64_t TBackupArchiveReader::TotalSize() const {
  uint64_t total = 0;
  for (const TBackupEntry& entry : entries_)
    total += entry.size;
  return total;
}

void TBackupArchiveReader::Read(size_t index,
                                const std::function<void(const char*, size_t)>& sink) const {
  handle_->ReadStream(handle_->archive, index, entries_.at(index), sink);
}

std::string TBackupArchiveReader::ReadAll(size_t index) const {
  std::string content;
  Read(index, [&content](const char* data, size_t size) { content.append(data, size); });
  return content;
}

bool TBackupArchiveReader::ReadInParallel(
    const std::vector<size_t>& indexes, IArchiveReadTarget& target,
    const std::function<bool(uint64_t, uint64_t)>& progress,
    const std::function<void(size_t, const EBackupArchive&)>& damaged) const {
  struct Piece {
    size_t index;
    size_t segment;
    uint64_t size;
  };
  std::vector<Piece> pieces;
  std::vector<size_t> left(entries_.size(), 0);
  std::vector<std::vector<uint32_t>> crcs(entries_.size());
  uint64_t total = 0;
  for (size_t index : indexes) {
    const Handle::Layout& layout = handle_->layouts.at(index);
    uint64_t size = entries_[index].size;
    total += size;
    size_t count = layout.starts.empty() ? 1 : layout.starts.size() - 1;
    for (size_t s = 0; s < count; ++s)
      pieces.push_back(
          {index, s, count == 1 ? size : std::min(layout.segment, size - s * layout.segment)});
    left[index] = count;
    crcs[index].resize(count);
  }
  // Largest first, so that no reader is left with a big piece while the others idle.
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const Piece& a, const Piece& b) { return a.size > b.size; });

  std::mutex mutex;
  std::condition_variable ended;
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> done{0};
  std::atomic<bool> stop{false};
  size_t running = std::min(WorkerCount(), std::max<size_t>(pieces.size(), 1));
  std::exception_ptr failure;
  std::optional<std::pair<size_t, EBackupArchive>> damage;
  auto read = [&] {
    try {
      ArchiveGuard own(OpenArchive(handle_->path, ZIP_RDONLY), zip_discard);
      auto moved = [&](size_t size) {
        done += size;
        if (stop)
          throw StopReading{};
      };
      for (size_t i = next++; i < pieces.size() && !stop; i = next++) {
        const Piece& piece = pieces[i];
        const TBackupEntry& entry = entries_[piece.index];
        try {
          std::unique_ptr<IArchiveReadTarget::Piece> out =
              target.Open(piece.index, piece.segment * handle_->layouts[piece.index].segment);
          uint32_t crc = 0;
          if (handle_->layouts[piece.index].starts.empty()) {
            handle_->ReadStream(own.get(), piece.index, entry, [&](const char* data, size_t size) {
              out->Write(data, size);
              moved(size);
            });
          } else {
            crc = handle_->ReadSegment(own.get(), piece.index, entry, piece.segment, *out, moved);
          }
          out.reset();
          bool last = false;
          {
            std::lock_guard<std::mutex> lock(mutex);
            crcs[piece.index][piece.segment] = crc;
            last = --left[piece.index] == 0;
          }
          if (!last)
            continue;
          const Handle::Layout& layout = handle_->layouts[piece.index];
          if (!layout.starts.empty()) {
            uint32_t joined = crcs[piece.index][0];
            for (size_t s = 1; s < crcs[piece.index].size(); ++s) {
              uint64_t size = std::min(layout.segment, entry.size - s * layout.segment);
              joined = static_cast<uint32_t>(
                  crc32_combine(joined, crcs[piece.index][s], static_cast<z_off_t>(size)));
            }
            if (joined != layout.crc)
              handle_->Fail(entry.name, ZIP_ER_CRC);
          }
          target.Finished(piece.index);
        } catch (const EBackupArchive& error) {
          std::lock_guard<std::mutex> lock(mutex);
          if (!damage && !failure)
            damage.emplace(piece.index, error);
          stop = true;
        }
      }
    } catch (const StopReading&) {
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex);
      if (!failure)
        failure = std::current_exception();
      stop = true;
    }
    std::lock_guard<std::mutex> lock(mutex);
    --running;
    ended.notify_all();
  };
  std::vector<std::thread> readers;
  for (size_t i = running; i > 0; --i)
    readers.emplace_back(read);
  std::exception_ptr cancel;
  auto report = [&] {
    try {
      if (!progress(done, total))
        stop = true;
    } catch (...) {
      cancel = std::current_exception();
      stop = true;
    }
  };
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (!ended.wait_for(lock, std::chrono::milliseconds(20), [&] { return running == 0; })) {
      if (stop)
        continue;
      lock.unlock();
      report();
      lock.lock();
    }
  }
  for (std::thread& reader : readers)
    reader.join();
  if (failure)
    std::rethrow_exception(failure);
  if (cancel)
    std::rethrow_exception(cancel);
  if (damage) {
    damaged(damage->first, damage->second);
    return false;
  }
  if (!stop)
    report();
  if (cancel)
    std::rethrow_exception(cancel);
  return !stop;
}

}  // namespace korvex
