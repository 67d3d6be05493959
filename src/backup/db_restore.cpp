/*
 * Puts a cluster back from a backup archive in two steps on one object. IsPrepare opens the
 * archive, checks its description against its entries, finds the target (a live server or stopped
 * files), settles the mode and creates the matching implementor. IsExecute locks the target's
 * home, tests the archive, stops the server, lets the implementor unpack and starts the server
 * again. The implementors differ in where a file lands and where a link leads: one answers from
 * the archive, the other from the generator. An unpacking that does not finish leaves the server
 * stopped.
 */
#include "backup/db_restore.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "backup/backup_engine.h"
#include "backup/backup_errors.h"
#include "backup/db_backup.h"
#include "db/dialect.h"
#include "db/main_data_module.h"
#include "db/session.h"
#include "package/zip_archive.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/interruption.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/versions.h"

namespace korvex {
namespace {

constexpr const char* kPrepareFailed =
    "Підготовка до відновлення з резервної копії закінчилась з помилками";
constexpr const char* kBadSections = "Невірно сформовані секції файлу налаштування архіву";
constexpr const char* kWaitForServer = "Дочекайтесь відновлення роботи сервера.";
constexpr const char* kNotOpened =
    "Базу відновлено, але підключитися до неї не вдається. Найпоширеніші причини:\r\n - "
    "використано непридатну для відновлення резервну копію;\r\n - некоректна робота сервера БД "
    "(імовірно, потрібне перевстановлення).\r\nМожливі подальші дії:\r\n - спробувати відновити "
    "базу з цієї резервної копії ще раз;\r\n - взяти іншу резервну копію;\r\n - звернутися до "
    "служби підтримки.";

std::string StructureError(const std::string& what, const std::string& name) {
  return "Архів не є резервною копією цього кластера: " + what + " \"" + name + "\"";
}

// IsUnsafeEntryName judges relative names, so the leading "/" is required here and cut off before
// the rest is passed on.
bool IsSafeAbsolutePath(const std::string& path) {
  return path.starts_with("/") && !ZipReader::IsUnsafeEntryName(path.substr(1));
}

[[noreturn]] void FailOn(const std::string& what, const std::string& path) {
  throw Error("Не вдалося " + what + " " + path + ": " + std::strerror(errno));
}

void SetOwnerAndMode(const std::string& path, const TBackupEntry& entry) {
  // Only root may give a file to another owner, so other users skip this step. lchown acts on a
  // link itself; chmod would follow it and change the folder behind it, which is why links are
  // left out below. The owner comes first because changing it can clear the set-id bits of the
  // mode.
  if (geteuid() == 0 && entry.has_owner && lchown(path.c_str(), entry.uid, entry.gid) != 0)
    FailOn("змінити власника", path);
  if (entry.kind != TBackupEntry::Kind::Link && chmod(path.c_str(), entry.mode) != 0)
    FailOn("змінити права", path);
}

// A file's folder that is gone (a data file's disk folder, removed with its files) is made again,
// owned as the file is so that its server may write there.
void MakeFolders(const std::string& folder, const TBackupEntry& file) {
  struct stat info;
  if (lstat(folder.c_str(), &info) == 0)
    return;
  // The recursion stops at the nearest ancestor that exists, at the latest "/", and then creates
  // downwards, a parent before its child. Only folders made here get an owner and a mode; existing
  // ones stay as they are.
  MakeFolders(std::filesystem::path(folder).parent_path().string(), file);
  if (mkdir(folder.c_str(), 0750) != 0 && errno != EEXIST)
    FailOn("створити папку", folder);
  TBackupEntry made = file;
  made.kind = TBackupEntry::Kind::Folder;
  made.mode = 0750;
  SetOwnerAndMode(folder, made);
}

// Syncing a file does not secure its name in the folder; that takes an fsync of the folder itself.
void SyncFolder(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    FailOn("відкрити", path);
  int result = fsync(fd);
  close(fd);
  if (result != 0)
    FailOn("записати на диск", path);
}

}  // namespace

// The bar runs through validation (5 to 25), unpacking (25 to 95) and restart (95), matching the
// fixed values IsExecute sets between the stages. Half of the validation gives 50 * 20 / 100 + 5 =
// 15, half of the unpacking 50 * 70 / 100 + 25 = 60.
int TcSimpleDBRestoreImp::TotalPosition(int stage, int percent) {
  switch (stage) {
    case kStageInitialization:
      return 0;
    case kStageArchiving:
      return percent * 70 / 100 + 25;
    case kStageValidation:
      return percent * 20 / 100 + 5;
    case kStageRestart:
      return 95;
    default:
      throw AssertionError("Розробнику, не додали етап виконання, який не враховується\r\n");
  }
}

TcSimpleDBRestoreImp::TcSimpleDBRestoreImp(TcDBRestore& restore) : restore_(restore) {
  for (const std::string& line : restore_.information_->FileMap) {
    // Folders of group 4 end with "/", the others do not. Both are brought to one form, so that
    // FinalPath can join folder and name with a single slash.
    std::string folder = FileMapFolder(line);
    while (folder.size() > 1 && folder.back() == '/')
      folder.pop_back();
    folders_[FileMapName(line)] = folder;
  }
}

std::string TcSimpleDBRestoreImp::Home() const {
  return restore_.information_->OracleHome;
}

std::string TcSimpleDBRestoreImp::FinalPath(const std::string& name) const {
  // at() throws for a name the description lacks. CheckStructure has already refused archives with
  // such files, and the description itself is left out of the files to place.
  return folders_.at(name) + "/" + name;
}

// A link's target is stored as the content of its entry. The empty answer for any other kind is
// what makes Place treat the entry as a folder.
std::string TcSimpleDBRestoreImp::LinkTarget(size_t index) const {
  const TBackupArchiveReader& zip = *restore_.zip_;
  return zip.Entries()[index].kind == TBackupEntry::Kind::Link ? zip.ReadAll(index) : std::string();
}

std::string TcDBRestoreImp::FinalPath(const std::string& name) const {
  return generator_.FinalPath(name);
}

std::string TcDBRestoreImp::LinkTarget(size_t index) const {
  return generator_.LinkTarget(restore_.zip_->Entries()[index].name);
}

bool TcSimpleDBRestoreImp::Unpack() {
  try {
    // The order matters: the placement tells RemoveStaleItems what may stay, and the removal
    // clears the way for PutBack. Removal deletes whatever the placement does not account for, so
    // it runs only when the engine owns the home.
    TPlacement placement = Place();
    if (restore_.Engine().OwnsHome())
      RemoveStaleItems(placement);
    PutBack(placement);
  } catch (const EUserCanceled&) {
    // A cancel goes on to IsExecute, which logs it as the user's choice. Other errors are shown
    // here and become false. Either way the restore counts as unfinished.
    throw;
  } catch (const std::exception& error) {
    restore_.AppParams().ShowError(error.what());
    return false;
  }
  return true;
}

// Maps each archive name to what must stand at the target, which may differ from what the archive
// holds: a link for which LinkTarget answers "" is placed as a folder. The description is left
// out, as it is not part of the cluster.
TcSimpleDBRestoreImp::TPlacement TcSimpleDBRestoreImp::Place() const {
  const TBackupArchiveReader& zip = *restore_.zip_;
  TPlacement placement;
  for (size_t i = 0; i < zip.Entries().size(); ++i) {
    const TBackupEntry& entry = zip.Entries()[i];
    if (entry.kind == TBackupEntry::Kind::File) {
      if (entry.name != kDescriptionName)
        placement[entry.name] = {TBackupEntry::Kind::File, {}};
      continue;
    }
    std::string target = LinkTarget(i);
    placement[entry.name] = {target.empty() ? TBackupEntry::Kind::Folder : TBackupEntry::Kind::Link,
                             target};
  }
  return placement;
}

namespace {

// readlink does not terminate its result, so the returned length cuts the buffer. A failure gives
// "", which equals no placed link's target because Place turns empty targets into folders; the
// link then counts as a different one.
std::string LinkOf(const std::string& path) {
  std::string target(4096, '\0');
  ssize_t length = readlink(path.c_str(), target.data(), target.size());
  return length < 0 ? std::string() : target.substr(0, static_cast<size_t>(length));
}

}  // namespace

// Files, links and folders of the data directory that the archive does not hold would corrupt
// the restored cluster (stale relation files, WAL of a later state): they go first. A link is
// followed only when it leads where the restored one will; any other is removed itself, never
// followed, so nothing outside the cluster's own places is touched; behind a link the archive
// does not hold only what the cluster itself put there goes with it.
void TcSimpleDBRestoreImp::RemoveStaleItems(const TPlacement& placement) {
  const std::string major = restore_.information_->MajorVersion();
  std::function<void(const std::string&, const std::string&)> prune =
      [&](const std::string& folder, const std::string& prefix) {
        // The names are collected before anything is deleted, because the loop below removes items
        // of the very folder being listed.
        std::error_code error;
        std::vector<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(folder, error))
          names.push_back(item.path().filename().string());
        if (error)
          throw Error("Не вдалося прочитати " + folder + ": " + error.message());
        for (const std::string& base : names) {
          std::string name = prefix + base;
          std::string path = folder + "/" + base;
          struct stat info;
          // lstat shows a link as a link; stat would report the folder behind it, and the walk
          // would follow links it must remove.
          if (lstat(path.c_str(), &info) != 0)
            FailOn("прочитати", path);
          auto found = placement.find(name);
          std::optional<TBackupEntry::Kind> kind;
          if (found != placement.end())
            kind = found->second.kind;
          // An item stays only if its kind on disk fits too. A regular file where the archive has
          // a folder, or a folder where it has a file, falls through to the removal, which leaves
          // the place free for PutBack. IsKept spares only regular files.
          if (S_ISDIR(info.st_mode) && kind == TBackupEntry::Kind::Folder) {
            prune(path, name + "/");
          } else if (S_ISLNK(info.st_mode) && kind == TBackupEntry::Kind::Link &&
                     LinkOf(path) == found->second.link_target) {
            prune(path, name + "/");
          } else if (!(S_ISREG(info.st_mode) &&
                       (kind == TBackupEntry::Kind::File || IsKept(name)))) {
            // Only a link unknown to the archive is asked about leftovers; one that merely leads
            // elsewhere loses just itself. This must precede the removal of the link, since LinkOf
            // still has to read it. An already missing leftover is no error for remove_all.
            if (S_ISLNK(info.st_mode) && !kind) {
              for (const std::string& leftover :
                   restore_.Engine().LeftoversBehindLink(name, LinkOf(path), major)) {
                std::filesystem::remove_all(leftover, error);
                if (error)
                  throw Error("Не вдалося видалити " + leftover + ": " + error.message());
              }
            }
            // remove_all deletes a link without following it, and a folder with all its content.
            std::filesystem::remove_all(path, error);
            if (error)
              throw Error("Не вдалося видалити " + path + ": " + error.message());
          }
        }
      };
  prune(Home(), "");
}

// Builds folders and links first, then writes the files into them, and syncs the folders last,
// when every name created on the way is in place.
void TcSimpleDBRestoreImp::PutBack(const TPlacement& placement) {
  const TBackupArchiveReader& zip = *restore_.zip_;
  const std::string home = Home();
  std::vector<size_t> tree;  // folders and links, a parent before its children
  std::vector<size_t> files;
  for (size_t i = 0; i < zip.Entries().size(); ++i) {
    const TBackupEntry& entry = zip.Entries()[i];
    if (entry.kind != TBackupEntry::Kind::File)
      tree.push_back(i);
    else if (entry.name != kDescriptionName)
      files.push_back(i);
  }
  // A parent's name is a prefix of its children's names and so sorts first: "pg_tblspc" comes
  // before "pg_tblspc/16384". Without this, mkdir or symlink could meet a missing parent.
  std::sort(tree.begin(), tree.end(),
            [&zip](size_t a, size_t b) { return zip.Entries()[a].name < zip.Entries()[b].name; });
  // Folders whose entries may have changed. A set, so that a folder holding thousands of files is
  // synced once.
  std::set<std::string> touched = {home};
  for (size_t i : tree) {
    const TBackupEntry& entry = zip.Entries()[i];
    const TPlacedItem& placed = placement.at(entry.name);
    std::string path = home + "/" + entry.name;
    struct stat info;
    bool exists = lstat(path.c_str(), &info) == 0;
    // Owner and mode come from the archive, the kind from the placement, so that SetOwnerAndMode
    // leaves out chmod for what lands as a link.
    TBackupEntry landed = entry;
    landed.kind = placed.kind;
    if (placed.kind == TBackupEntry::Kind::Folder) {
      // A file or link in the folder's place is removed. The error of the removal is not examined:
      // if something still stands there, mkdir fails and FailOn reports it.
      if (exists && !S_ISDIR(info.st_mode)) {
        std::error_code error;
        std::filesystem::remove(path, error);
        exists = false;
      }
      // Created closed to everybody else; the archive's mode follows in SetOwnerAndMode.
      if (!exists && mkdir(path.c_str(), 0700) != 0)
        FailOn("створити папку", path);
    } else {
      const std::string& target = placed.link_target;
      // A link that already leads to the right place is not recreated. Anything else at this path
      // is removed first, since symlink does not replace an existing name.
      if (!exists || !S_ISLNK(info.st_mode) || LinkOf(path) != target) {
        std::error_code error;
        std::filesystem::remove_all(path, error);
        if (symlink(target.c_str(), path.c_str()) != 0)
          FailOn("створити посилання", path);
      }
      // The folder the link leads to (another disk, a tablespace location) may be gone too.
      std::error_code error;
      if (!std::filesystem::exists(target, error)) {
        std::filesystem::create_directories(target, error);
        if (error)
          throw Error("Не вдалося створити папку " + target + ": " + error.message());
        // The new folder takes the owner recorded for the link, as the archive entry describes
        // only the link. A folder that already exists behind the link keeps its owner and mode.
        TBackupEntry folder = entry;
        folder.kind = TBackupEntry::Kind::Folder;
        folder.mode = 0700;
        SetOwnerAndMode(target, folder);
      }
      touched.insert(target);
    }
    // A link that lands as the target's own plain folder keeps that folder's owner and mode.
    if (entry.kind == placed.kind || placed.kind == TBackupEntry::Kind::Link)
      SetOwnerAndMode(path, landed);
    touched.insert(std::filesystem::path(path).parent_path().string());
  }
  std::vector<size_t> written;
  // Indexed by archive entry, not by position in the list of files, because the readers name a
  // file by its entry index. Entries that are not written keep an empty path.
  std::vector<std::string> paths(zip.Entries().size());
  for (size_t i : files) {
    paths[i] = FinalPath(zip.Entries()[i].name);
    // An empty path means that the file has no place in the target's layout: it is neither written
    // nor given a folder.
    if (paths[i].empty())
      continue;
    written.push_back(i);
    std::string folder = std::filesystem::path(paths[i]).parent_path().string();
    MakeFolders(folder, zip.Entries()[i]);
    touched.insert(folder);
  }
  WriteFiles(written, paths);
  // Must follow WriteFiles, which creates the missing files: an earlier sync would not cover their
  // names.
  for (const std::string& folder : touched)
    SyncFolder(folder);
}

namespace {

// Puts the entries back in their places. A restore after a failed patch finds most of the cluster
// as the archive holds it, and the disk, not the cores, bounds writing: so each page is compared
// with what the file holds and only pages that differ are written. A file is created where it is
// missing, cut to its size, given its owner and mode once complete, and synced: every file is on
// disk before the server may start on it. A file no reader reached is left as it was.
class TFileTarget : public IArchiveReadTarget {
 public:
  TFileTarget(const TBackupArchiveReader& zip, const std::vector<std::string>& paths)
      : zip_(zip), paths_(paths) {}

  // Each piece opens the file for itself and writes from its own offset, so pieces of one file
  // share no position.
  std::unique_ptr<Piece> Open(size_t index, uint64_t offset) override {
    return std::make_unique<FilePiece>(paths_[index], offset);
  }

  void Finished(size_t index) override {
    const TBackupEntry& entry = zip_.Entries()[index];
    PosixFile file(paths_[index], O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    if (fstat(file.Descriptor(), &info) != 0)
      FailOn("прочитати", file.Path());
    int fd = file.Descriptor();
    // Writing the pieces never shortens a file. If the archive holds 16384 bytes and the disk file
    // had 24576, the last 8192 bytes would survive as stale content without this cut.
    if (static_cast<uint64_t>(info.st_size) != entry.size &&
        ftruncate(fd, static_cast<off_t>(entry.size)) != 0)
      FailOn("записати", file.Path());
    // Changing nothing keeps the inode clean, so its sync need not wait for the journal.
    bool owner =
        geteuid() == 0 && entry.has_owner && (info.st_uid != entry.uid || info.st_gid != entry.gid);
    if (owner && fchown(fd, entry.uid, entry.gid) != 0)
      FailOn("змінити власника", file.Path());
    // The mask drops the file type bits of st_mode, leaving the permission and set-id bits that
    // the entry's mode is compared with. This follows the change of owner, which can clear set-id
    // bits.
    if ((info.st_mode & 07777) != entry.mode && fchmod(fd, entry.mode) != 0)
      FailOn("змінити права", file.Path());
    file.Sync();
    file.Close();
  }

 private:
  // A PostgreSQL page: the unit a server changes.
  static constexpr size_t kPage = 8192;

  class FilePiece : public Piece {
   public:
    // No O_TRUNC: it would wipe the pages to compare with and the work of other pieces of the same
    // file. O_NOFOLLOW makes the open fail if a link stands in the file's place, instead of
    // writing to where it leads.
    FilePiece(const std::string& path, uint64_t offset)
        : file_(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC), offset_(offset) {}
    void Write(const char* data, size_t size) override {
      held_.resize(size);
      // A file that is new or shorter than the archive's gives fewer bytes than asked for. Same
      // uses this count, so leftover buffer content is never compared.
      size_t have = file_.ReadUpTo(offset_, held_.data(), size);
      // Neighbouring pages that differ are joined into one write. With 24576 bytes of which only
      // the first 8192 match, the first pass skips one page, then the run grows from 8192 to 24576
      // and is written by a single call of 16384 bytes. Pages are counted from the start of this
      // block; the last may be shorter.
      for (size_t at = 0; at < size;) {
        size_t length = std::min(kPage, size - at);
        size_t run = at;
        while (run < size && !Same(data, run, std::min(kPage, size - run), have))
          run += std::min(kPage, size - run);
        if (run > at) {
          file_.WriteAt(offset_ + at, std::string_view(data + at, run - at));
          // Starts writing back now, so the sync at the end waits for little; only a hint: the
          // sync reports any error.
          sync_file_range(file_.Descriptor(), static_cast<off_t>(offset_ + at),
                          static_cast<off_t>(run - at), SYNC_FILE_RANGE_WRITE);
          at = run;
        } else {
          at += length;
        }
      }
      offset_ += size;
    }

   private:
    bool Same(const char* data, size_t at, size_t length, size_t have) const {
      // A page reaching beyond what the file held counts as different, even if its beginning
      // matches, and is written.
      return at + length <= have && std::memcmp(data + at, held_.data() + at, length) == 0;
    }

    PosixFile file_;
    uint64_t offset_;
    std::vector<char> held_;
  };

  const TBackupArchiveReader& zip_;
  const std::vector<std::string>& paths_;
};

}  // namespace

// Progress and cancel stay on this thread while the readers put the files back.
void TcSimpleDBRestoreImp::WriteFiles(const std::vector<size_t>& files,
                                      const std::vector<std::string>& paths) {
  const TBackupArchiveReader& zip = *restore_.zip_;
  TFileTarget target(zip, paths);
  int shown = -1;
  // Damage found by the readers is only recorded in the callback and thrown after ReadInParallel
  // has returned. If several errors arrive, the last one is reported.
  std::optional<EBackupArchive> damage;
  zip.ReadInParallel(
      files, target,
      [&](uint64_t done, uint64_t total) {
        restore_.ReportProgress(done, total, shown);
        return true;
      },
      [&](size_t, const EBackupArchive& error) { damage = error; });
  if (damage)
    throw *damage;
}

TcDBRestore::~TcDBRestore() = default;

// Records the home of a moved restore before its first file is touched, so that a repeated restore
// can find the half-written cluster when the server no longer answers. A restore in place needs no
// note, because the archive names the same home.
bool TcDBRestore::NoteTarget() {
  if (mode_ != kRestoreMoved)
    return true;
  try {
    DurableFile note(TargetNoteName());
    note.File().Append(TargetHome() + "\n");
    note.Commit();
  } catch (const Error& error) {
    AppParams().ShowError(error.what());
    return false;
  }
  return true;
}

// A missing or unreadable note, or one without an acceptable absolute path, gives "", and
// DecideMode falls back to the archive's home. Trim takes off the line end NoteTarget added.
std::string TcDBRestore::NotedTarget() const {
  std::error_code error;
  if (!std::filesystem::is_regular_file(TargetNoteName(), error))
    return {};
  try {
    std::string home = Trim(ReadFileBytes(TargetNoteName()));
    return IsSafeAbsolutePath(home) ? home : std::string();
  } catch (const Error&) {
    return {};
  }
}

std::string TcDBRestore::TargetHome() const {
  // A generator exists only in the moved mode; otherwise the archive's home is the target's too.
  return generator_ ? generator_->TargetHome() : information_->OracleHome;
}

bool TcDBRestore::CheckArchiveFileName(const std::string& name) {
  std::error_code error;
  return std::filesystem::is_regular_file(name, error);
}

int TcDBRestore::TotalPosition(int stage, int percent) {
  // During the preparation there is no implementor yet, and the total stays at 0.
  return implementor_ ? implementor_->TotalPosition(stage, percent) : 0;
}

int TcDBRestore::DetailPosition(int stage, int percent) {
  return implementor_ ? implementor_->DetailPosition(stage, percent) : percent;
}

bool TcDBRestore::ValidateArchive() {
  return TestArchive(*zip_);
}

bool TcDBRestore::IsPrepare(const std::string& archive_file_name) {
  IApplicationParams& sink = AppParams();
  sink.LogMessage("Підготовка до процессу відновлення з резервної копії розпочата");
  // Withdrawn before any check, so that a failed preparation cannot leave an earlier success for
  // IsExecute to rely on.
  prepared_ = false;
  mode_ = kNotRestorable;
  // Both lean on the descriptions this preparation replaces.
  implementor_.reset();
  generator_.reset();
  return Prepare(
      [&] {
        sink.LogMessage("Перевірка коректності імені архіву");
        if (!CheckArchiveFileName(archive_file_name)) {
          sink.ShowError("Вказаного файлу не існує");
          return false;
        }
        sink.LogMessage("Перевірка коректності імені архіву успішно пройдена");
        SetArchiveFileName(archive_file_name);
        sink.LogMessage("Перевірка наявності серверу БД");
        if (!IsServerInstalled()) {
          sink.ShowError("На даному комп'ютері не встановлений сервер БД");
          return false;
        }
        sink.LogMessage("Сервер знайдено за шляхом: " + server_path_);
        sink.LogMessage("Ініціалізація архіву");
        try {
          zip_ = std::make_unique<TBackupArchiveReader>(ArchiveFileName());
        } catch (const EBackupArchive& error) {
          sink.ShowError(error.what());
          return false;
        }
        sink.LogMessage("Ініціалізіція параметрів розархівування");
        if (!ReadDescription()) {
          sink.ShowError("Не вдалося завантажити параметри розархівування");
          return false;
        }
        sink.LogMessage("Ініціалізація параметрів розархівування успішна");
        if (!DecideMode())
          return false;
        // Needs the mode, the description and the generator, so it comes after DecideMode. The
        // object counts as prepared only once the implementor exists.
        InstanceDBRestoreImplementator();
        handler_.Clear();
        prepared_ = true;
        GetOwnSession(false).Disconnect();
        return true;
      },
      "Підготовка до відновлення з резервної копії успішно завершена", kPrepareFailed);
}

bool TcDBRestore::ReadDescription() {
  Check(!ArchiveFileName().empty(), "Розробнику. Hе визначено ім'я файлу бекапу");
  file_map_from_archive_.clear();
  try {
    std::optional<size_t> found;
    for (size_t i = 0; i < zip_->Entries().size(); ++i) {
      const std::string& name = zip_->Entries()[i].name;
      if (zip_->Entries()[i].kind != TBackupEntry::Kind::File)
        continue;
      // Any file entry ending in ".inf" counts as a description, and there must be exactly one:
      // with two, the parameters would depend on the order of the entries.
      if (SameText(name, kDescriptionName) ||
          (name.size() > 4 && SameText(name.substr(name.size() - 4), ".inf"))) {
        if (found)
          throw EBadBackupStructure("Разработчику. Архив включает несколько файлов .inf");
        found = i;
      }
    }
    if (!found)
      throw EBadBackupStructure("Разработчику. Архив не содержит файла .inf");
    description_ = IniFile::Parse(zip_->ReadAll(*found));
    const IniFile& ini = description_;
    const char* section = kDescriptionSection;
    long long size = ini.ReadInteger(section, "Size(MByte)", 0);
    // A non-negative value is taken as megabytes as it stands. A negative one is lifted by 2^32
    // and converted by MegabytesOf: -2147483648 becomes 2147483648 before the conversion.
    size_mb_ = static_cast<uint32_t>(
        size < 0 ? MegabytesOf(static_cast<uint64_t>(size + 4294967296LL)) : size);
    comment_ = ini.ReadString(section, "Comment");
    date_ = ini.ReadString(section, "Date");
    time_ = ini.ReadString(section, "Time");
    program_version_ = ini.ReadString(section, "Version");
    std::string xe = ini.ReadString(section, "IsOraXE", "-1");
    // Only a value that parses to zero gives false. A missing or empty key is read as "-1", and
    // text that is no number leaves the preset true.
    bool is_xe = true;
    try {
      is_xe = ParseInteger(xe.empty() ? "-1" : xe) != 0;
    } catch (const ConversionError&) {
    }
    std::string home = ini.ReadString(section, "OracleHome");
    if (home.empty())
      throw EBadArchivIniFile("В архіві відсутні секції \"ORACLE HOME\" та \"Диск архіву\"");
    std::string sid = ini.ReadString(section, "OracleSID");
    if (sid.empty())
      throw EBadArchivIniFile(kBadSections);
    std::string host = ini.ReadString(section, "Localhost");
    std::string version = ini.ReadString(section, "OraVersion");
    // The sections are named after the groups, "0" to "4". The key "base/1/2" with the value
    // "/data" in section "0" gives the line "base/1/2=/data,0", the form FileMapFolder and
    // FileMapName take apart.
    for (int group = kDataFiles; group <= kParameterFiles; ++group) {
      std::string name = std::to_string(group);
      for (const std::string& key : ini.Keys(name))
        file_map_from_archive_.push_back(key + "=" + ini.ReadString(name, key) + "," + name);
    }
    if (file_map_from_archive_.empty())
      throw EBadArchivIniFile(kBadSections);
    // Host and version get substitutes because TcStaticDBInformation rejects empty values; home,
    // identity and file list have none and were checked above.
    auto information = std::make_unique<TcStaticDBInformation>(
        file_map_from_archive_, host.empty() ? "ORVANT" : host,
        version.empty() ? "10.0.1" : version, home, sid);
    information->IsXE = is_xe;
    information_ = std::move(information);
    if (!IsServerVersionSupported(information_->Version, information_->IsXE))
      throw EBadArchivIniFile("Недопустима версія серверних файлів архіву");
    // Comes last because it reads information_ and adds the archive's links to it.
    CheckStructure();
  } catch (const EBadArchivIniFile& error) {
    AppParams().ShowError(error.what());
    return false;
  } catch (const EBadBackupStructure& error) {
    AppParams().ShowError(error.what());
    return false;
  } catch (const std::exception& error) {
    AppParams().ShowError(error.what());
    // Faults of the archive's content end the preparation with false. Any other error is shown and
    // passed on, out of the steps given to Prepare.
    throw;
  }
  return true;
}

// The archive must hold exactly the files its description names, under names that stay inside
// the cluster's folders, so that nothing outside the cluster is ever written.
void TcDBRestore::CheckStructure() {
  TcParentDBInformation& info = *information_;
  const BackupEngine& engine = Engine();
  if (!IsSafeAbsolutePath(info.OracleHome))
    throw EBadBackupStructure(StructureError("недопустимий каталог даних", info.OracleHome));
  std::set<std::string> described;
  for (const std::string& line : info.FileMap) {
    std::string name = FileMapName(line);
    std::string folder = FileMapFolder(line);
    while (folder.size() > 1 && folder.back() == '/')
      folder.pop_back();
    // A file outside the home needs a bare name and an acceptable folder. A configuration file
    // also needs a name the engine expects there; files of other groups pass only if the engine
    // does not own its home. So "base/1/2=/other,0" is refused for an engine that owns it.
    bool in_home = folder == info.OracleHome;
    bool config = line.ends_with("," + std::to_string(kParameterFiles));
    bool outside_ok = (config ? engine.IsOutsideConfigName(name) : !engine.OwnsHome()) &&
                      IsSafeAbsolutePath(folder) && !ZipReader::IsUnsafeEntryName(name) &&
                      name.find('/') == std::string::npos;
    if (!in_home && !outside_ok)
      throw EBadBackupStructure(StructureError("файл поза каталогом даних", folder + "/" + name));
    described.insert(name);
  }
  std::set<std::string> held;
  for (const TBackupEntry& entry : zip_->Entries()) {
    // This also covers the names of files in the home, which the loop above did not test: every
    // described name must turn up among these entries.
    if (entry.name.empty() || ZipReader::IsUnsafeEntryName(entry.name))
      throw EBadBackupStructure(StructureError("недопустиме ім'я файлу", entry.name));
    if (entry.kind == TBackupEntry::Kind::Link) {
      // The entry's index is its distance from the start of the entries, since ReadAll takes an
      // index.
      std::string target = zip_->ReadAll(static_cast<size_t>(&entry - zip_->Entries().data()));
      if (!engine.IsLinkName(entry.name) || !IsSafeAbsolutePath(target))
        throw EBadBackupStructure(StructureError("недопустиме посилання", entry.name));
      // Kept for CheckCompatibility, which compares where the links of archive and target lead.
      information_->Links[entry.name] = target;
    }
    if (entry.kind != TBackupEntry::Kind::File || entry.name == kDescriptionName)
      continue;
    if (!described.contains(entry.name))
      throw EBadBackupStructure(StructureError("файл не описаний у backup.inf", entry.name));
    held.insert(entry.name);
  }
  // The loop above found no undescribed file; this one finds described files that are absent.
  // Together they make the two sets equal.
  for (const std::string& name : described) {
    if (!held.contains(name))
      throw EBadBackupStructure(StructureError("немає файлу, описаного у backup.inf", name));
  }
}

bool TcDBRestore::DecideMode() {
  IApplicationParams& sink = AppParams();
  bool connected = false;
  if (!CheckConnectionAsked(connected))
    return false;
  target_connected_ = connected;
  if (connected) {
    auto live = std::make_unique<TcLiveDBInformation>(GetOwnSession(true), Engine(), true);
    target_config_files_ = live->ConfigFiles();
    target_information_ = std::move(live);
  } else {
    // The failed patch may be what broke the logon: the target is the cluster the archive
    // describes, identified by what its stopped files say of themselves; or the data directory
    // that a restore into another one left stopped half-way.
    const TcParentDBInformation& archive = *information_;
    std::string noted = NotedTarget();
    std::string home = noted.empty() ? archive.OracleHome : noted;
    sink.LogMessage("Сервер БД недоступний: відновлення за описом архіву в " + home);
    std::string sid = Engine().StoppedIdentity(home, archive.MajorVersion());
    std::string version = Engine().StoppedVersion(home);
    // With no version to be read from the stopped files, the archive's own is used, and the
    // comparison of major versions passes.
    if (version.empty())
      version = archive.Version;
    // In another home an unreadable identity stays empty and the restore is refused as another
    // cluster's. In the archive's own home it is replaced by the archive's, so only files that
    // state a different identity are refused there.
    if (home != archive.OracleHome) {
      // Its own files say where its links lead.
      TServerFacts facts;
      facts.identity = sid;
      facts.home = home;
      facts.version = version;
      target_information_ = std::make_unique<TcLiveDBInformation>(std::move(facts), Engine());
    } else {
      target_information_ = std::make_unique<TcStaticDBInformation>(
          archive.FileMap, GetLocalComputerName(), version, home, sid.empty() ? archive.SID : sid);
      target_information_->Links = archive.Links;
      // Stopped files do not tell the edition: it is the archive's.
      target_information_->IsXE = archive.IsXE;
    }
    for (const std::string& line : archive.FileMap) {
      if (line.ends_with("," + std::to_string(kParameterFiles)))
        target_config_files_.push_back(FileMapFolder(line) + FileMapName(line));
    }
  }
  mode_ = information_->CheckCompatibility(*target_information_, sink, generator_);
  if (mode_ == kRestoreMoved && !Engine().OwnsHome()) {
    // The moves relocate a home and the files below it; files that lie anywhere would have to be
    // renamed inside the database itself, which this build does not do.
    sink.ShowError("Архів зроблено на сервері в " + information_->OracleHome +
                   ", а сервер цього комп'ютера встановлено в " + target_information_->OracleHome +
                   ": відновлення з перенесенням файлів цієї бази даних ця збірка не виконує");
    generator_.reset();
    mode_ = kNotRestorable;
  } else if (mode_ == kRestoreMoved) {
    sink.LogMessage("Файли архіву буде розміщено за розташуванням сервера:\r\n" +
                    Join(generator_->GetScripts(), "\r\n"));
  } else if (connected && mode_ != kNotRestorable) {
    // A configuration file is only put back where the server reads it.
    for (const std::string& line : information_->FileMap) {
      if (!line.ends_with("," + std::to_string(kParameterFiles)))
        continue;
      std::string folder = FileMapFolder(line);
      std::string path = folder + (folder.ends_with("/") ? "" : "/") + FileMapName(line);
      // Files below the home belong to the data directory and need no such check.
      bool outside = !path.starts_with(information_->OracleHome + "/");
      if (outside && std::find(target_config_files_.begin(), target_config_files_.end(), path) ==
                         target_config_files_.end()) {
        sink.ShowError(StructureError("сервер не використовує файл конфігурації", path));
        mode_ = kNotRestorable;
        break;
      }
    }
  }
  bool version_passes = true;
  if (AdvParam() != nullptr) {
    std::string minimum = AdvParam()->MinimumArchiveVersion();
    // Only as many characters as the minimum has are compared: with the minimum "3.2", an archive
    // of "3.2.7" is cut to "3.2" and passes. Without AdvParam there is no minimum.
    std::string version = Trim(program_version_).substr(0, minimum.size());
    version_passes = CompareText(version, minimum) >= 0;
  }
  if (version_passes && mode_ != kNotRestorable)
    return true;
  if (!version_passes)
    sink.ShowError("Неможливе відновлення старої резервної копії на інший диск");
  return false;
}

void TcDBRestore::InstanceDBRestoreImplementator() {
  // CheckCompatibility answers 0, 2 or 3, so the value 1 does not come from it; it would be
  // handled as a restore in place.
  if (mode_ == 1 || mode_ == kRestoreInPlace) {
    implementor_ = std::make_unique<TcSimpleDBRestoreImp>(*this);
    return;
  }
  if (mode_ == kRestoreMoved && generator_) {
    implementor_ = std::make_unique<TcDBRestoreImp>(*this, *generator_);
    return;
  }
  throw AssertionError(
      "Розробнику. TcDBRestore.InstanceDBRestoreImplementator: \r\nнедопустимий режим для "
      "створення об'екту відновлення");
}

std::string TcDBRestore::PartlyRestoredText() const {
  return "Відновлення не завершено: файли бази даних відновлено лише частково. "
         "Сервер БД залишено зупиненим; архів " +
         ArchiveFileName() + " збережено, відновлення можна повторити.";
}

bool TcDBRestore::IsExecute() {
  Check(prepared_ && mode_ != kNotRestorable,
        "TcDBRestore.IsExecute визываем только после TcDBRestore.IsPrepare\r\n");
  IApplicationParams& sink = AppParams();
  IShowProgress& progress = Progress();
  sink.LogMessage("Процес відновлення з резервної копії розпочато");
  progress.StartProgress("Відновлення з резервної копії; сумарно", "");
  // The two flags are independent: result is the answer to the caller, start says whether the
  // server may run afterwards. A damaged archive or a failed note clears only result, as no file
  // was changed; a failed stop or an unfinished unpacking clears both.
  bool result = true;
  bool start = true;
  // Declared outside the try block, so the lock is held until the function returns, through the
  // restart and the test connection.
  THomeLock home_lock;
  try {
    stage_ = kStageInitialization;
    progress.SetTotalRange(0, 100, 0);
    progress.SetDetailCaption("Ініціалізація");
    sink.LogMessage("Ініціалізація");
    progress.SetDetailRange(0, 100, 50);
    DisconnectMainSession();
    progress.SetTotalRange(0, 100, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    progress.SetDetailCaption("Перевірка валідності");
    sink.LogMessage("Перевірка архіву");
    // The stage selects the branch of TotalPosition, so it is set before the work that reports
    // progress.
    stage_ = kStageValidation;
    progress.SetDetailRange(0, 100, 0);
    if (!LockHome(home_lock, TargetHome())) {
      // Another backup or restore of the cluster manages its server: this one touches nothing.
      result = false;
      // The archive is tested before the server is stopped, so damage is found while the cluster
      // is still untouched. The branch below leaves start set, which also lets the main session
      // disconnected above be restored.
      start = false;
    } else if (!CheckArchiveValidity()) {
      result = false;
      handler_.Report(sink);
      sink.ShowError("В процессі перевірки архіву відбулись помилки");
      progress.SetTotalCaption("Операцію перервано. ");
      progress.SetDetailCaption(kWaitForServer);
    } else {
      progress.SetDetailCaption("Зупинка сервера");
      sink.LogMessage("Зупинка серверу");
      progress.SetDetailRange(0, 100, 50);
      if (!StopServer()) {
        result = false;
        start = false;
      } else if (Engine().IsHeld(TargetHome())) {
        // The service says stopped, yet a server still holds the data directory.
        sink.ShowError("Сервер БД не зупинено (" + Engine().HeldText(TargetHome()) +
                       "). Файли бази даних не змінено");
        result = false;
        start = false;
      } else if (!NoteTarget()) {
        // Nothing was touched: the server starts again as it was.
        result = false;
      } else {
        progress.SetTotalRange(0, 100, 25);
        progress.SetDetailCaption("Розархівування");
        sink.LogMessage("Розпакування");
        stage_ = kStageArchiving;
        progress.SetDetailRange(0, 100, 0);
        // Set only if both Unpack and Finish succeed. A cancel leaves the assignment undone, so it
        // ends like a failure, with the server kept stopped.
        archive_valid_ = false;
        try {
          // A second signal ends the program at once, here among half-written files.
          ScopedImmediateEndNote half_done(PartlyRestoredText());
          archive_valid_ = implementor_->Unpack() && implementor_->Finish();
        } catch (const EUserCanceled&) {
          sink.LogMessage("Операцію перервано користувачем");
        }
        if (archive_valid_) {
          // The finished cluster no longer needs the note; left behind, it would steer a later
          // preparation without a connection to this home.
          std::error_code ignored;
          std::filesystem::remove(TargetNoteName(), ignored);
        } else {
          // Started on a mixed set of files the server would corrupt the cluster further.
          sink.ShowError(PartlyRestoredText());
          result = false;
          start = false;
        }
        progress.SetTotalRange(0, 100, 95);
        progress.SetDetailCaption("Відновлення роботи сервера");
        progress.SetDetailRange(0, 100, 50);
      }
    }
    if (start) {
      stage_ = kStageRestart;
      sink.LogMessage("Відновлення роботи серверу");
      bool started = StartServer();
      if (!started)
        result = false;
      sink.LogMessage("Спроба тестового підключення");
      // A server that did not start cannot answer the probe, nor take the main session back.
      if (started && db::IsDatabaseOpen(*NewSession())) {
        handler_.Report(sink);
        RestoreMainSession();
      } else {
        // Files that were put back completely still give a failed result when the database does
        // not open.
        result = false;
        sink.ShowError(kNotOpened);
      }
    }
  } catch (...) {
    // Closes the progress display on the way out of an exception too, before the caller sees it.
    progress.FinishProgress();
    throw;
  }
  progress.FinishProgress();
  if (result)
    sink.LogMessage("Відновлення з резервної копії успішно завершено");
  else
    sink.ShowError("Під час відновлення з резервної копії виникли помилки");
  return result;
}

}  // namespace korvex
