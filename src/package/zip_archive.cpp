#include "package/zip_archive.h"

#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <list>
#include <optional>

#include "package/zip_close_watch.h"
#include "package/zip_crypto.h"
#include "package/zip_error_text.h"
#include "package/zip_layout.h"
#include "platform/file_io.h"

namespace korvex {
namespace {

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

std::string SystemDetail() {
  return std::strerror(errno);
}

// Flushes a file, and the folder that names it, to disk.
ZipEntry MakeEntry(const zip_stat_t& stat) {
  ZipEntry entry;
  entry.name = stat.name;
  std::string full = entry.name;
  std::replace(full.begin(), full.end(), '/', '\\');
  size_t cut = full.rfind('\\');
  cut = cut == std::string::npos ? 0 : cut + 1;
  entry.folder = full.substr(0, cut);
  entry.file_name = full.substr(cut);
  entry.size = stat.size;
  entry.compressed_size = stat.comp_size;
  entry.encrypted = stat.encryption_method != ZIP_EM_NONE;
  return entry;
}

constexpr size_t kChunkSize = 1 << 16;

// Reads up to `size` bytes, fewer only at the end of the entry; libzip's error code on failure.
zip_int64_t ReadFull(zip_file_t* file, uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    zip_int64_t count = zip_fread(file, data + done, size - done);
    if (count < 0)
      return -zip_error_code_zip(zip_file_get_error(file));
    if (count == 0)
      break;
    done += static_cast<size_t>(count);
  }
  return static_cast<zip_int64_t>(done);
}

// The check byte an encrypted entry's header must end in: the CRC's high byte, or, for archives
// that write the CRC after the data (Info-ZIP's way), the high byte of the DOS modification time.
// libzip accepts either, and so do we.
bool CheckByteMatches(uint8_t check, const zip_stat_t& stat) {
  if ((stat.valid & ZIP_STAT_CRC) != 0 && check == static_cast<uint8_t>(stat.crc >> 24))
    return true;
  if ((stat.valid & ZIP_STAT_MTIME) != 0) {
    struct tm local {};
    localtime_r(&stat.mtime, &local);
    const unsigned dos_time = (local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec >> 1);
    if (check == static_cast<uint8_t>(dos_time >> 8))
      return true;
  }
  return (stat.valid & (ZIP_STAT_CRC | ZIP_STAT_MTIME)) == 0;
}

// Raw deflate decompression of one entry's data, handed on in pieces, with the CRC-32 of what it
// hands on. ISA-L inflates about twice as fast as zlib and takes the CRC in the same pass; with
// zlib the two cost a payload's scripts more than their decryption.
class Inflater {
 public:
  Inflater() { isal_inflate_init(&state_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Ready for the next entry's data.
  void Start() {
    isal_inflate_reset(&state_);
    state_.crc_flag = ISAL_GZIP_NO_HDR;  // raw deflate, the gzip CRC kept in state_.crc
  }

  // Feeds compressed bytes; false when they are not valid deflate data.
  bool Feed(uint8_t* data, size_t size, const std::function<void(std::string_view)>& sink) {
    state_.next_in = data;
    state_.avail_in = static_cast<uint32_t>(size);
    // ISA-L may take in all the input while output is still pending: go on while the last call
    // filled the buffer.
    bool full = true;
    while ((state_.avail_in > 0 || full) && !Finished()) {
      state_.next_out = out_.get();
      state_.avail_out = kChunkSize;
      if (isal_inflate(&state_) != ISAL_DECOMP_OK)
        return false;
      full = state_.avail_out == 0;
      sink(std::string_view(reinterpret_cast<const char*>(out_.get()),
                            kChunkSize - state_.avail_out));
    }
    return true;
  }
  bool Finished() const { return state_.block_state == ISAL_BLOCK_FINISH; }
  // The CRC-32 of all the bytes handed on, as zlib's crc32() computes it.
  uint32_t Crc() const { return state_.crc; }

 private:
  inflate_state state_;
  std::unique_ptr<uint8_t[]> out_ = std::make_unique_for_overwrite<uint8_t[]>(kChunkSize);
};

// What reading one encrypted entry needs beside its own state: its raw bytes' buffer and an
// inflater, about 200 KB. A reader keeps those of the entries it read for the next ones: made and
// dropped per entry, they cost a patch of many small items more than reading them (the memory
// goes back to the system between entries and faults in again).
struct Workspace {
  std::unique_ptr<uint8_t[]> raw = std::make_unique_for_overwrite<uint8_t[]>(kChunkSize);
  Inflater inflater;
};

}  // namespace

struct ZipReader::Handle {
  Handle() { spare.reserve(TraditionalDecryptor::kMaxTogether); }
  ~Handle() {
    if (archive != nullptr)
      zip_discard(archive);
  }
  std::unique_ptr<Workspace> Borrow() const {
    if (spare.empty())
      return std::make_unique<Workspace>();
    std::unique_ptr<Workspace> workspace = std::move(spare.back());
    spare.pop_back();
    return workspace;
  }
  // Kept for the next entry, as many as are read side by side; never throws.
  void GiveBack(std::unique_ptr<Workspace> workspace) const noexcept {
    if (spare.size() < spare.capacity())
      spare.push_back(std::move(workspace));
  }
  // "файл "a/b.sql" архіву "/tmp/p.zip"": which entry of which archive a message is about.
  std::string Describe(const ZipEntry& entry) const {
    std::string text = "файл " + Quoted(entry.name);
    if (!label.empty())
      text += " архіву" + Named();
    return text;
  }
  // " "label"" after a word that names the archive; nothing for an unnamed one.
  std::string Named() const { return label.empty() ? "" : " " + Quoted(label); }
  [[noreturn]] void FailReading(const ZipEntry& entry, int code) const {
    std::string what = Describe(entry);
    // Data that libzip inflates itself fails as a zlib error, whose words lose zlib's detail
    // ("Zlib error: "); our own inflation says the same damage as compressed data invalid, and
    // so do these.
    std::string detail =
        " (" + ZipErrorText(code == ZIP_ER_ZLIB ? ZIP_ER_COMPRESSED_DATA : code) + ")";
    switch (code) {
      case ZIP_ER_WRONGPASSWD:
        throw ZipError("Невірний пароль: " + what + detail);
      case ZIP_ER_NOPASSWD:
        throw ZipError("Не задано пароль: " + what + " зашифровано" + detail);
      case ZIP_ER_CRC:
      case ZIP_ER_ZLIB:
      case ZIP_ER_COMPRESSED_DATA:
      case ZIP_ER_EOF:
      case ZIP_ER_INCONS:
        // Traditional encryption tells a wrong password apart only by one check byte, so a wrong
        // password sometimes shows up as damaged data instead.
        throw ZipError("Пошкоджено " + what + (entry.encrypted ? " або пароль невірний" : "") +
                       detail);
      default:
        throw ZipError("Не вдалося прочитати " + what + detail);
    }
  }

  // Where the entries' stored bytes lie, read once the directory is known (ReadLayout); empty when
  // the layout did not read or disagrees with libzip's directory: libzip reads the bytes then.
  void ReadLayout() {
    std::optional<std::vector<ZipLayoutEntry>> read;
    try {
      if (!path.empty())
        file.emplace(path, O_RDONLY | O_CLOEXEC);
      const uint64_t size = file ? file->Size() : bytes.size();
      read = ReadZipLayout(
          [this](uint64_t offset, void* out, size_t count) {
            return ReadRaw(offset, static_cast<uint8_t*>(out), count) == count;
          },
          size);
    } catch (const std::exception&) {
      file.reset();
      return;
    }
    const auto same = [](const ZipLayoutEntry& entry, const zip_stat_t& stat) {
      return entry.name == stat.name && entry.compressed_size == stat.comp_size;
    };
    if (read && std::equal(read->begin(), read->end(), stats.begin(), stats.end(), same))
      layout = std::move(*read);
  }
  // Up to `count` stored bytes from `offset`, fewer only where the archive ends; raises when the
  // file cannot be read.
  size_t ReadRaw(uint64_t offset, uint8_t* out, size_t count) const {
    if (file)
      return file->ReadUpTo(offset, reinterpret_cast<char*>(out), count);
    if (offset >= bytes.size())
      return 0;
    count = std::min<size_t>(count, bytes.size() - offset);
    std::memcpy(out, bytes.data() + offset, count);
    return count;
  }

  zip_t* archive = nullptr;
  std::vector<zip_stat_t> stats;  // per entry, for the checks of our own decryption
  std::vector<ZipLayoutEntry> layout;
  std::optional<PosixFile> file;  // the archive's own descriptor, for the layout's reads
  std::string path;               // empty for an archive in memory
  std::string label;              // how messages name the archive: its path, or what it came from
  std::string bytes;              // the archive in memory, kept alive for libzip's buffer source
  std::string password;
  // For the entries read next. A reader is used by one thread at a time, as libzip's archive is.
  mutable std::vector<std::unique_ptr<Workspace>> spare;
};

ZipReader::ZipReader(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {
  zip_int64_t count = zip_get_num_entries(handle_->archive, 0);
  entries_.reserve(static_cast<size_t>(count));
  handle_->stats.reserve(static_cast<size_t>(count));
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    if (zip_stat_index(handle_->archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0) {
      throw ZipError("Архів" + handle_->Named() + " пошкоджено (" + zip_strerror(handle_->archive) +
                     ")");
    }
    entries_.push_back(MakeEntry(stat));
    handle_->stats.push_back(stat);
  }
  handle_->ReadLayout();
}

ZipReader::~ZipReader() = default;

std::unique_ptr<ZipReader> ZipReader::OpenFile(const std::string& path) {
  auto handle = std::make_unique<Handle>();
  handle->path = path;
  handle->label = path;
  int code = 0;
  handle->archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (handle->archive == nullptr) {
    std::string detail = ZipErrorText(code);
    if (code == ZIP_ER_OPEN || code == ZIP_ER_READ)
      detail += ": " + SystemDetail();
    throw ZipError("Не вдалося відкрити архів " + Quoted(path) + " (" + detail + ")");
  }
  return std::unique_ptr<ZipReader>(new ZipReader(std::move(handle)));
}

std::unique_ptr<ZipReader> ZipReader::OpenMemory(std::string bytes, std::string label) {
  auto handle = std::make_unique<Handle>();
  handle->bytes = std::move(bytes);
  handle->label = std::move(label);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source =
      zip_source_buffer_create(handle->bytes.data(), handle->bytes.size(), 0, &error);
  if (source != nullptr) {
    handle->archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (handle->archive == nullptr)
      zip_source_free(source);
  }
  std::string detail = zip_error_strerror(&error);
  zip_error_fini(&error);
  if (handle->archive == nullptr)
    throw ZipError("Не вдалося відкрити архів" + handle->Named() + " (" + detail + ")");
  return std::unique_ptr<ZipReader>(new ZipReader(std::move(handle)));
}

std::unique_ptr<ZipReader> ZipReader::OpenAgain() const {
  Check(!handle_->path.empty());
  std::unique_ptr<ZipReader> reader = OpenFile(handle_->path);
  // A file replaced meanwhile would hand out other bytes under the same indices.
  const auto same = [](const zip_stat_t& a, const zip_stat_t& b) {
    return std::strcmp(a.name, b.name) == 0 && a.size == b.size && a.comp_size == b.comp_size &&
           a.crc == b.crc;
  };
  if (!std::equal(handle_->stats.begin(), handle_->stats.end(), reader->handle_->stats.begin(),
                  reader->handle_->stats.end(), same)) {
    throw ZipError("Архів " + Quoted(handle_->label) + " змінився під час читання");
  }
  reader->SetPassword(handle_->password);
  return reader;
}

bool ZipReader::IsUnsafeEntryName(std::string_view name) {
  if (!name.empty() && (name.front() == '/' || name.front() == '\\'))
    return true;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos)
      end = name.size();
    if (name.substr(start, end - start) == "..")
      return true;
    start = end + 1;
  }
  return false;
}

void ZipReader::SetPassword(std::string password) {
  handle_->password = std::move(password);
}

bool ZipReader::DecryptsItself(size_t index) const {
  const zip_stat_t& stat = handle_->stats.at(index);
  constexpr zip_uint64_t kNeeded = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
  return stat.encryption_method == ZIP_EM_TRAD_PKWARE && !handle_->password.empty() &&
         (stat.valid & kNeeded) == kNeeded &&
         (stat.comp_method == ZIP_CM_STORE || stat.comp_method == ZIP_CM_DEFLATE);
}

// libzip reads the raw bytes as stored; the decryption, inflation and CRC check are ours. Read()
// fills the buffer with the next raw bytes, the caller decrypts them with Decryptor(), and Pass()
// hands them on; after the last, Finish() checks the entry.
class ZipReader::EncryptedStream {
 public:
  using Sink = std::function<void(std::string_view)>;

  EncryptedStream(const ZipReader& reader, size_t index, Sink sink)
      : handle_(*reader.handle_),
        entry_(reader.Entry(index)),
        stat_(handle_.stats[index]),
        sink_(std::move(sink)),
        decryptor_(handle_.password),
        file_(nullptr, zip_fclose) {
    if (!handle_.layout.empty()) {
      position_ = handle_.layout[index].data_offset;
    } else {
      file_.reset(zip_fopen_index(handle_.archive, index, ZIP_FL_ENCRYPTED));
      if (file_ == nullptr) {
        int code = zip_error_code_zip(zip_get_error(handle_.archive));
        zip_error_clear(handle_.archive);
        handle_.FailReading(entry_, code);
      }
    }
    uint8_t header[TraditionalDecryptor::kHeaderSize];
    // An entry too short for its header is damaged; read from the layout, the bytes after it
    // would be taken for the rest of its header.
    // An entry too short for its header is damaged; read from the layout, the bytes after it
    // would be taken for the rest of its header.
    if (stat_.comp_size < sizeof(header) || ReadStored(header, sizeof(header)) != sizeof(header))
      handle_.FailReading(entry_, ZIP_ER_EOF);
    if (!CheckByteMatches(decryptor_.DecryptHeader(header), stat_))
      handle_.FailReading(entry_, ZIP_ER_WRONGPASSWD);
    // libzip takes a stored entry's raw bytes for its plain ones and fails their CRC once asked to
    // read past them: read exactly the stored bytes.
    remaining_ = stat_.comp_size - std::min<uint64_t>(stat_.comp_size, sizeof(header));
    if (stat_.comp_method == ZIP_CM_DEFLATE) {
      inflater_ = &workspace_->inflater;
      inflater_->Start();
    }
  }
  ~EncryptedStream() { handle_.GiveBack(std::move(workspace_)); }
  EncryptedStream(const EncryptedStream&) = delete;
  EncryptedStream& operator=(const EncryptedStream&) = delete;

  // False once the entry's raw bytes are all read.
  bool Read() {
    chunk_ = 0;
    if (remaining_ == 0)
      return false;
    chunk_ = ReadStored(Raw(), std::min<uint64_t>(remaining_, kChunkSize));
    remaining_ -= chunk_;
    return true;
  }
  TraditionalDecryptor::Piece Piece() { return {&decryptor_, Raw(), chunk_}; }

  void Pass() {
    if (inflater_ == nullptr) {
      PassPlain(std::string_view(reinterpret_cast<const char*>(Raw()), chunk_));
    } else if (!inflater_->Feed(Raw(), chunk_,
                                [this](std::string_view piece) { PassPlain(piece); })) {
      handle_.FailReading(entry_, ZIP_ER_COMPRESSED_DATA);
    }
  }

  void Finish() {
    if (inflater_ != nullptr && !inflater_->Finished())
      handle_.FailReading(entry_, ZIP_ER_COMPRESSED_DATA);
    if (size_ != stat_.size)
      handle_.FailReading(entry_, ZIP_ER_INCONS);
    const uint32_t crc = inflater_ == nullptr ? decryptor_.DataCrc(size_) : inflater_->Crc();
    if ((stat_.valid & ZIP_STAT_CRC) != 0 && crc != stat_.crc)
      handle_.FailReading(entry_, ZIP_ER_CRC);
  }

 private:
  // The next stored bytes, straight from the archive where its layout is known, else through
  // libzip; a read that fails, or ends before the entry's stored size, is damage.
  size_t ReadStored(uint8_t* out, size_t size) {
    zip_int64_t count = 0;
    if (file_ == nullptr) {
      try {
        count = static_cast<zip_int64_t>(handle_.ReadRaw(position_, out, size));
      } catch (const std::exception&) {
        count = -ZIP_ER_READ;
      }
      position_ += static_cast<uint64_t>(std::max<zip_int64_t>(count, 0));
    } else {
      count = ReadFull(file_.get(), out, size);
    }
    if (count < 0)
      handle_.FailReading(entry_, static_cast<int>(-count));
    if (count == 0)
      handle_.FailReading(entry_, ZIP_ER_EOF);
    return static_cast<size_t>(count);
  }
  // The CRC comes from the inflater, or for a stored entry from the decryption's keys at the end
  // (DataCrc).
  void PassPlain(std::string_view piece) {
    size_ += piece.size();
    sink_(piece);
  }
  uint8_t* Raw() const { return workspace_->raw.get(); }

  const Handle& handle_;
  const ZipEntry& entry_;
  const zip_stat_t& stat_;
  Sink sink_;
  TraditionalDecryptor decryptor_;
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file_;  // without the layout only
  uint64_t position_ = 0;                                   // the next stored byte, with it
  std::unique_ptr<Workspace> workspace_ = handle_.Borrow();
  Inflater* inflater_ = nullptr;  // the workspace's, for a deflated entry
  size_t chunk_ = 0;
  uint64_t remaining_ = 0;
  uint64_t size_ = 0;
};

void ZipReader::ExtractTo(size_t index, const std::function<void(std::string_view)>& sink) const {
  if (DecryptsItself(index)) {
    EncryptedStream stream(*this, index, sink);
    while (stream.Read()) {
      const TraditionalDecryptor::Piece piece = stream.Piece();
      piece.decryptor->Decrypt(piece.data, piece.size);
      stream.Pass();
    }
    stream.Finish();
    return;
  }
  const ZipEntry& entry = Entry(index);
  const char* password = handle_->password.empty() ? nullptr : handle_->password.c_str();
  zip_file_t* file = zip_fopen_index_encrypted(handle_->archive, index, 0, password);
  if (file == nullptr) {
    int code = zip_error_code_zip(zip_get_error(handle_->archive));
    zip_error_clear(handle_->archive);
    handle_->FailReading(entry, code);
  }
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> guard(file, zip_fclose);
  // libzip checks the CRC when the data is read to its end, so the loop must reach it.
  std::string buffer(kChunkSize, '\0');
  for (;;) {
    zip_int64_t count = zip_fread(file, buffer.data(), buffer.size());
    if (count < 0)
      handle_->FailReading(entry, zip_error_code_zip(zip_file_get_error(file)));
    if (count == 0)
      break;
    sink(std::string_view(buffer.data(), static_cast<size_t>(count)));
  }
  int code = zip_fclose(guard.release());
  if (code != 0)
    handle_->FailReading(entry, code);
}

void ZipReader::ExtractEach(const std::vector<size_t>& indices,
                            const std::function<void(size_t, std::string_view)>& sink,
                            const std::function<void(size_t)>& done) const {
  struct Open {
    size_t index;
    std::unique_ptr<EncryptedStream> stream;
  };
  std::vector<Open> open;
  std::vector<TraditionalDecryptor::Piece> pieces;
  size_t next = 0;
  while (next < indices.size() || !open.empty()) {
    while (open.size() < TraditionalDecryptor::kMaxTogether && next < indices.size()) {
      const size_t index = indices[next++];
      auto to_sink = [&sink, index](std::string_view piece) { sink(index, piece); };
      if (DecryptsItself(index)) {
        open.push_back({index, std::make_unique<EncryptedStream>(*this, index, to_sink)});
        continue;
      }
      ExtractTo(index, to_sink);
      if (done)
        done(index);
    }
    pieces.clear();
    for (auto it = open.begin(); it != open.end();) {
      if (it->stream->Read()) {
        pieces.push_back(it->stream->Piece());
        ++it;
        continue;
      }
      it->stream->Finish();
      if (done)
        done(it->index);
      it = open.erase(it);
    }
    TraditionalDecryptor::DecryptTogether(pieces);
    for (Open& entry : open)
      entry.stream->Pass();
  }
}

std::string ZipReader::Extract(size_t index) const {
  std::string content;
  // The stored size is only a hint: a damaged directory must not make us reserve gigabytes.
  content.reserve(static_cast<size_t>(std::min<uint64_t>(Entry(index).size, 1 << 26)));
  ExtractTo(index, [&content](std::string_view piece) { content.append(piece); });
  return content;
}

void ZipReader::ExtractToFile(size_t index, const std::string& path, FileSync sync) const {
  DurableFile file(path, 0600);
  ExtractTo(index, [&file](std::string_view piece) { file.File().Append(piece); });
  file.Commit(sync);
}

const std::string& ZipReader::Path() const {
  return handle_->path;
}

struct ZipWriter::Handle {
  ~Handle() {
    if (archive != nullptr)
      zip_discard(archive);
  }
  [[noreturn]] void Fail(const std::string& what) const {
    throw ZipError(what + " (" + zip_strerror(archive) + ")");
  }
  // Adds a file entry from a libzip source, which the archive owns from then on.
  void Add(const std::string& name, zip_source_t* source,
           Compression compression = Compression::Deflate) {
    if (source == nullptr)
      Fail("Не вдалося додати " + Quoted(name) + " до архіву " + Quoted(path));
    zip_int64_t index = zip_file_add(archive, name.c_str(), source, 0);
    if (index < 0) {
      zip_source_free(source);
      // A second entry of the same name would hide the first from every reader.
      if (zip_error_code_zip(zip_get_error(archive)) == ZIP_ER_EXISTS) {
        throw ZipError("Файл " + Quoted(name) + " уже є в архіві " + Quoted(path));
      }
      Fail("Не вдалося додати " + Quoted(name) + " до архіву " + Quoted(path));
    }
    auto entry = static_cast<zip_uint64_t>(index);
    const zip_int32_t method = compression == Compression::Store ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
    if (zip_set_file_compression(archive, entry, method, level) != 0 ||
        (!password.empty() &&
         zip_file_set_encryption(archive, entry, ZIP_EM_TRAD_PKWARE, password.c_str()) != 0)) {
      Fail("Не вдалося додати " + Quoted(name) + " до архіву " + Quoted(path));
    }
  }
  void CheckOpen() const { Check(archive != nullptr, "Архів уже закрито"); }
  void RethrowSourceFailure() const {
    if (source_failure)
      std::rethrow_exception(source_failure);
  }

  zip_t* archive = nullptr;
  std::string path;
  std::string password;
  zip_uint32_t level = 9;
  std::list<std::string> buffers;     // contents of AddBuffer entries, alive until the archive ends
  std::exception_ptr source_failure;  // what an AddPieces entry's pieces threw inside zip_close
};

namespace {

// A libzip source over ZipWriter::Pieces, which libzip reads from during zip_close. It owns itself:
// libzip frees it with ZIP_SOURCE_FREE.
class PieceSource {
 public:
  PieceSource(ZipWriter::Pieces pieces, std::exception_ptr& failure)
      : pieces_(std::move(pieces)), failure_(failure) {
    zip_error_init(&error_);
  }
  ~PieceSource() { zip_error_fini(&error_); }
  PieceSource(const PieceSource&) = delete;
  PieceSource& operator=(const PieceSource&) = delete;

  static zip_int64_t Callback(void* state, void* data, zip_uint64_t length,
                              zip_source_cmd_t command) {
    auto* self = static_cast<PieceSource*>(state);
    if (command == ZIP_SOURCE_FREE) {
      delete self;
      return 0;
    }
    // No exception may cross libzip's C frames: it waits in the writer until zip_close is over.
    try {
      return self->Run(data, length, command);
    } catch (...) {
      self->failure_ = std::current_exception();
      zip_error_set(&self->error_, ZIP_ER_INTERNAL, 0);
      return -1;
    }
  }

 private:
  zip_int64_t Run(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
      case ZIP_SOURCE_OPEN:
        Size();  // before reading: the size pass moves the pieces back to the start
        next_ = 0;
        piece_ = {};
        ended_ = false;
        return 0;
      case ZIP_SOURCE_READ:
        return static_cast<zip_int64_t>(Read(static_cast<char*>(data), length));
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error_);
        if (stat == nullptr)
          return -1;
        zip_stat_init(stat);
        stat->size = Size();
        stat->mtime = time(nullptr);
        stat->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(*stat);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, length);
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
      default:
        zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  size_t Read(char* out, size_t length) {
    size_t done = 0;
    while (done < length) {
      if (piece_.empty()) {
        // Past the last piece, libzip may still ask for more: the end is remembered, not asked
        // for again.
        ended_ = ended_ || !pieces_(next_, piece_);
        if (ended_) {
          piece_ = {};
          break;
        }
        ++next_;
        continue;
      }
      const size_t count = std::min(length - done, piece_.size());
      std::memcpy(out + done, piece_.data(), count);
      done += count;
      piece_.remove_prefix(count);
    }
    return done;
  }

  uint64_t Size() {
    if (!size_) {
      uint64_t size = 0;
      std::string_view piece;
      for (size_t i = 0; pieces_(i, piece); ++i)
        size += piece.size();
      size_ = size;
    }
    return *size_;
  }

  ZipWriter::Pieces pieces_;
  std::exception_ptr& failure_;
  zip_error_t error_;
  size_t next_ = 0;         // the index of the piece after piece_
  std::string_view piece_;  // what is left of the piece being read
  bool ended_ = false;      // the pieces have answered false
  std::optional<uint64_t> size_;
};

}  // namespace

ZipWriter::ZipWriter(const std::string& path, Mode mode) : handle_(std::make_unique<Handle>()) {
  handle_->path = path;
  int flags = ZIP_CREATE | (mode == Mode::Create ? ZIP_TRUNCATE : 0);
  int code = 0;
  handle_->archive = zip_open(path.c_str(), flags, &code);
  if (handle_->archive == nullptr) {
    throw ZipError("Не вдалося відкрити архів " + Quoted(path) + " (" + ZipErrorText(code) + ")");
  }
}

ZipWriter::~ZipWriter() = default;

void ZipWriter::SetPassword(std::string password) {
  handle_->password = std::move(password);
}

void ZipWriter::SetCompressionLevel(int level) {
  Check(level >= 1 && level <= 9);
  handle_->level = static_cast<zip_uint32_t>(level);
}

void ZipWriter::AddDirectory(const std::string& name) {
  handle_->CheckOpen();
  if (zip_dir_add(handle_->archive, name.c_str(), 0) < 0) {
    handle_->Fail("Не вдалося додати папку " + Quoted(name) + " до архіву " +
                  Quoted(handle_->path));
  }
}

void ZipWriter::AddFile(const std::string& name, const std::string& source_path,
                        Compression compression) {
  handle_->CheckOpen();
  // libzip opens the file only while it writes; a missing file should fail here, by its name.
  PosixFile probe(source_path, O_RDONLY);
  struct stat info;
  if (fstat(probe.Descriptor(), &info) != 0 || !S_ISREG(info.st_mode)) {
    throw ZipError("Файл " + Quoted(source_path) + " не є звичайним файлом");
  }
  handle_->Add(name, zip_source_file(handle_->archive, source_path.c_str(), 0, -1), compression);
}

void ZipWriter::AddBuffer(const std::string& name, std::string bytes) {
  handle_->CheckOpen();
  const std::string& kept = handle_->buffers.emplace_back(std::move(bytes));
  handle_->Add(name, zip_source_buffer(handle_->archive, kept.data(), kept.size(), 0));
}

void ZipWriter::AddPieces(const std::string& name, Pieces pieces) {
  handle_->CheckOpen();
  auto* state = new PieceSource(std::move(pieces), handle_->source_failure);
  zip_source_t* source = zip_source_function(handle_->archive, PieceSource::Callback, state);
  if (source == nullptr)
    delete state;
  handle_->Add(name, source);
}

namespace {

// libzip writes nothing for an archive without entries (it even removes the file); a caller who
// asked for an archive gets a valid empty one: the end-of-central-directory record alone.
void WriteEmptyArchive(const std::string& path, FileSync sync) {
  DurableFile file(path, 0644);
  file.File().Append(std::string_view("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22));
  file.Commit(sync);
}

}  // namespace

void ZipWriter::Close(const std::function<bool(double)>& progress, FileSync sync) {
  handle_->CheckOpen();
  if (zip_get_num_entries(handle_->archive, 0) == 0) {
    zip_discard(handle_->archive);
    handle_->archive = nullptr;
    if (progress)
      progress(1.0);
    WriteEmptyArchive(handle_->path, sync);
    return;
  }
  ZipCloseWatch watch(handle_->archive, progress, 0.01);
  if (zip_close(handle_->archive) != 0) {
    // libzip has removed its temporary file; the archive on disk is as it was.
    watch.RethrowCallbackError();
    handle_->RethrowSourceFailure();
    if (watch.Cancelled())
      throw ZipError("Запис архіву " + Quoted(handle_->path) + " скасовано");
    handle_->Fail("Не вдалося записати архів " + Quoted(handle_->path));
  }
  handle_->archive = nullptr;
  if (sync == FileSync::Durable)
    SyncToDisk(handle_->path);
  else if (sync == FileSync::FolderLater)
    PosixFile(handle_->path, O_RDONLY | O_CLOEXEC).Sync();
}

}  // namespace korvex
