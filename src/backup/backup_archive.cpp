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
#include "platform/file_io.h"

namespace korvex {
namespace {

// Info-ZIP's "ux" extra field: version 1, then uid and gid of four bytes each.
constexpr zip_uint16_t kUnixOwnerField = 0x7875;
constexpr size_t kReadPiece = 1 << 20;

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

std::string ErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

std::string OwnerField(uid_t uid, gid_t gid) {
  std::string field = {1, 4};
  for (int i = 0; i < 4; ++i)
    field += static_cast<char>((uid >> (8 * i)) & 0xFF);
  field += static_cast<char>(4);
  for (int i = 0; i < 4; ++i)
    field += static_cast<char>((gid >> (8 * i)) & 0xFF);
  return field;
}

uint32_t LittleEndian(const zip_uint8_t* bytes, size_t size) {
  uint32_t value = 0;
  for (size_t i = 0; i < size && i < 4; ++i)
    value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  return value;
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
// them, as pigz does: each chunk is primed with the 32 KiB before it, ends with a sync flush (the
// last one of a file finishes the stream), and the chunks' CRCs are joined with crc32_combine, so
// the concatenation is the file's one standard deflate stream. At most `window` chunks are held at
// a time, so memory does not grow with the files.
class TParallelDeflate {
 public:
  struct File {
    std::string path;
    uint64_t size = 0;
  };

  TParallelDeflate(const std::vector<File>& files, size_t threads)
      : files_(files), crcs_(files.size(), 0), window_(2 * threads + 4) {
    for (size_t f = 0; f < files_.size(); ++f) {
      uint64_t offset = 0;
      do {
        uint64_t length = std::min<uint64_t>(kChunk, files_[f].size - offset);
        chunks_.push_back({f, offset, length, offset + length >= files_[f].size});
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
    ++cursor_;
    changed_.notify_all();
    return std::move(result.bytes);
  }

  uint32_t Crc(size_t f) const { return crcs_[f]; }

 private:
  static constexpr uint64_t kChunk = 1 << 20;
  static constexpr uint64_t kDictionary = 32 << 10;

  struct Chunk {
    size_t file;
    uint64_t offset;
    uint64_t length;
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
    PosixFile file(files_[chunk.file].path, O_RDONLY | O_CLOEXEC);
    uint64_t primed = std::min(chunk.offset, kDictionary);
    std::string raw =
        file.ReadAt(chunk.offset - primed, static_cast<size_t>(primed + chunk.length));
    z_stream stream{};
    if (deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw Error("zlib: deflateInit2");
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
    int code = deflate(&stream, chunk.last ? Z_FINISH : Z_SYNC_FLUSH);
    if (code != (chunk.last ? Z_STREAM_END : Z_OK) || stream.avail_in != 0)
      throw Error("zlib: deflate " + files_[chunk.file].path);
    result.bytes.resize(result.bytes.size() - stream.avail_out);
    // Held until libzip takes it: only the deflated bytes count against the window.
    result.bytes.shrink_to_fit();
    return result;
  }

  std::vector<File> files_;
  std::vector<Chunk> chunks_;
  std::vector<uint32_t> crcs_;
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
// compressing it again and takes the CRC and size from the final stat.
struct TDeflatedSource {
  TParallelDeflate* pool = nullptr;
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
        "Не вдалося створити архів " + Quoted(handle_->path) + " (" + ErrorText(code) + ")",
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
  size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 16);
  TParallelDeflate pool(files, threads);
  for (size_t i = 0; i < handle_->files.size(); ++i) {
    const Handle::PendingFile& file = handle_->files[i];
    auto* state = new TDeflatedSource;
    state->pool = &pool;
    state->file = i;
    state->size = files[i].size;
    state->mtime = file.info.st_mtime;
    zip_error_init(&state->error);
    zip_source_t* source = zip_source_function(handle_->archive, &TDeflatedSource::Callback, state);
    if (source == nullptr) {
      zip_error_fini(&state->error);
      delete state;
    }
    handle_->Describe(handle_->AddSource(file.name, source), file.name, file.info, std::nullopt);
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
    handle_->Fail("Не вдалося записати архів " + Quoted(handle_->path));
  }
  handle_->archive = nullptr;
  chmod(handle_->path.c_str(), 0600);
  PosixFile(handle_->path, O_RDONLY).Sync();
}

struct TBackupArchiveReader::Handle {
  ~Handle() {
    if (archive != nullptr)
      zip_discard(archive);
  }
  zip_t* archive = nullptr;
  std::string path;
};

TBackupArchiveReader::TBackupArchiveReader(const std::string& path)
    : handle_(std::make_unique<Handle>()) {
  handle_->path = path;
  int code = 0;
  handle_->archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (handle_->archive == nullptr) {
    auto kind =
        code == ZIP_ER_NOZIP ? EBackupArchive::Kind::NotAZip : EBackupArchive::Kind::Incomplete;
    throw EBackupArchive("Не вдалося відкрити архів " + Quoted(path) + " (" + ErrorText(code) + ")",
                         kind);
  }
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
        entry.uid = LittleEndian(owner + 2, uid_size);
        entry.gid = LittleEndian(owner + 3 + uid_size, owner[2 + uid_size]);
        entry.has_owner = true;
      }
    }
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
  const std::string& name = entries_.at(index).name;
  auto fail = [&](int code) {
    auto kind =
        code == ZIP_ER_CRC ? EBackupArchive::Kind::BadCrc : EBackupArchive::Kind::Incomplete;
    throw EBackupArchive("Не вдалося прочитати файл " + Quoted(name) + " архіву " +
                             Quoted(handle_->path) + " (" + ErrorText(code) + ")",
                         kind);
  };
  zip_file_t* file = zip_fopen_index(handle_->archive, index, 0);
  if (file == nullptr)
    fail(zip_error_code_zip(zip_get_error(handle_->archive)));
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> guard(file, zip_fclose);
  std::vector<char> buffer(kReadPiece);
  uint64_t total = 0;
  for (;;) {
    zip_int64_t count = zip_fread(file, buffer.data(), buffer.size());
    if (count < 0)
      fail(zip_error_code_zip(zip_file_get_error(file)));
    if (count == 0)
      break;
    total += static_cast<uint64_t>(count);
    sink(buffer.data(), static_cast<size_t>(count));
  }
  // A stored size that the data does not reach is a cut entry, even when its CRC matches.
  if (total != entries_[index].size)
    fail(ZIP_ER_INCONS);
}

std::string TBackupArchiveReader::ReadAll(size_t index) const {
  std::string content;
  Read(index, [&content](const char* data, size_t size) { content.append(data, size); });
  return content;
}

}  // namespace korvex
