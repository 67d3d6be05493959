#include "backup/backup_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <exception>
#include <list>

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

}  // namespace

struct TBackupArchiveWriter::Handle {
  ~Handle() {
    if (archive != nullptr)
      zip_discard(archive);
  }
  [[noreturn]] void Fail(const std::string& what) const {
    throw EBackupArchive(what + " (" + zip_strerror(archive) + ")", EBackupArchive::Kind::Failed);
  }
  void Describe(zip_int64_t index, const std::string& name, const struct stat& info,
                bool compress) {
    if (index < 0)
      Fail("Не вдалося додати " + Quoted(name) + " до архіву " + Quoted(path));
    auto entry = static_cast<zip_uint64_t>(index);
    std::string owner = OwnerField(info.st_uid, info.st_gid);
    // Cluster files compress well at the fastest level, and the server is down while they do.
    if (zip_set_file_compression(archive, entry, compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                 compress ? 1 : 0) != 0 ||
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
  std::function<bool(double)> progress;
  bool cancelled = false;
  std::exception_ptr callback_error;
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
  zip_source_t* source = zip_source_file(handle_->archive, path.c_str(), 0, -1);
  handle_->Describe(handle_->AddSource(name, source), name, info, true);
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
  handle_->progress = progress;
  // Exceptions must not cross libzip's C frames: a throwing callback cancels and is rethrown.
  auto on_progress = [](zip_t*, double done, void* state) {
    auto* handle = static_cast<Handle*>(state);
    if (handle->cancelled || !handle->progress)
      return;
    try {
      handle->cancelled = !handle->progress(done);
    } catch (...) {
      handle->callback_error = std::current_exception();
      handle->cancelled = true;
    }
  };
  auto on_cancel = [](zip_t*, void* state) {
    return static_cast<Handle*>(state)->cancelled ? 1 : 0;
  };
  zip_register_progress_callback_with_state(handle_->archive, 0.001, on_progress, nullptr,
                                            handle_.get());
  zip_register_cancel_callback_with_state(handle_->archive, on_cancel, nullptr, handle_.get());
  int result = 0;
  {
    PrivateFilesScope private_files;
    result = zip_close(handle_->archive);
  }
  if (result != 0) {
    // libzip has removed its temporary file; nothing of the archive is left on disk.
    if (handle_->callback_error)
      std::rethrow_exception(handle_->callback_error);
    if (handle_->cancelled) {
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
