/*
 * Helps end-to-end tests pack a patch folder into an installer, run it against a test PostgreSQL
 * database and read back what it did. ProductSetup prepares the database, a registry file and a
 * temporary folder, and Start hands them to the installer through environment variables. An
 * installer therefore has to be built before Run or Start, and the database, temporary folder and
 * log archive are inspected afterwards. SilentServer stands in for a database that accepts a
 * connection but never answers.
 */
#include "e2e_installer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <thread>

#include "db/dialect.h"
#include "package/zip_archive.h"
#include "platform/text.h"

namespace korvex::test {

namespace {

constexpr const char* kPackagePassword = "Q7X0N8C5O6D1L6K1A1J5J4J5K4T0B3";

// Report archives stay readable in the fixtures as folders; the patch carries them zipped.
void ZipReportFolders(const std::string& staged) {
  // The folders are collected first because the second loop deletes and replaces them, which must
  // not happen under a running recursive iterator.
  std::vector<std::filesystem::path> folders;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(staged)) {
    if (entry.is_directory() && entry.path().extension() == ".rbz")
      folders.push_back(entry.path());
  }
  for (const std::filesystem::path& folder : folders) {
    // The folder still occupies the final name, so the archive is written beside it: x.rbz is
    // packed into x.rbz.zip, then removed, and the archive is renamed to x.rbz.
    const std::string archive = folder.string() + ".zip";
    ZipWriter writer(archive, ZipWriter::Mode::Create);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) {
        // Entry names are relative to the folder and use forward slashes, so x.rbz/a/b.txt is
        // stored as a/b.txt. Empty subfolders leave no entry.
        writer.AddFile(std::filesystem::relative(entry.path(), folder).generic_string(),
                       entry.path().string());
      }
    }
    writer.Close();
    std::filesystem::remove_all(folder);
    std::filesystem::rename(archive, folder);
  }
}

}  // namespace

std::vector<std::string> ProgressTexts(const std::string& output) {
  // The whole line has to match: "12:34:56>> Copying" yields "Copying", and a line without the
  // time stamp is dropped.
  static const std::regex timed("\\d\\d:\\d\\d:\\d\\d>> (.*)");
  std::vector<std::string> texts;
  for (const std::string& line : Lines(output)) {
    std::smatch match;
    if (std::regex_match(line, match, timed))
      texts.push_back(match[1].str());
  }
  return texts;
}

// Checks the condition about every 50 ms on the caller's thread for up to 60 seconds. The limit is
// tested only between calls, so a condition that blocks can exceed it.
bool WaitFor(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Polls /proc until the process is gone or is a zombie, which counts as ended even though its
// parent has not reaped it. With seconds at 0 it returns false without looking.
bool EndsWithin(pid_t pid, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    // Not a child of ours: its parent may have reaped it already.
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    if (!file)
      return true;
    const std::string stat{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // The program name stands in parentheses and may itself contain spaces or ")", so the last ")"
    // is the reliable mark. In "42 (a) b) Z 1" the state letter is two characters after it.
    const size_t name_end = stat.rfind(')');
    if (name_end != std::string::npos && stat.compare(name_end + 2, 1, "Z") == 0)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

namespace {
// Only forms the socket file name and PGPORT; no TCP port is opened.
constexpr const char* kSilentPort = "5999";
}  // namespace

// Listens on a Unix socket named the way libpq expects for a host that is a directory. libpq takes
// PGHOST as a directory only when it starts with a slash, so the folder should be an absolute
// path.
SilentServer::SilentServer(const std::string& folder) : folder_(folder) {
  std::filesystem::create_directories(folder);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = folder + "/.s.PGSQL." + kSilentPort;
  // Equality is refused too, because the copy below includes the terminating zero.
  if (socket_path.size() >= sizeof address.sun_path)
    throw std::runtime_error("socket path too long: " + socket_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  // Close-on-exec keeps programs started by the test from inheriting the listener and holding it
  // open.
  listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0 ||
      bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 4) != 0) {
    throw std::runtime_error("cannot listen on " + socket_path);
  }
}

SilentServer::~SilentServer() {
  if (logon_ >= 0)
    close(logon_);
  if (listener_ >= 0)
    close(listener_);
}

// Passed to ProductSetup::Start, these values win over the real cluster's host and port, since
// Start only fills in missing variables.
std::map<std::string, std::string> SilentServer::Environment() const {
  return {{"PGHOST", folder_}, {"PGPORT", kSilentPort}};
}

// Waits up to 60 seconds for a client, then holds its connection without reading or replying, so
// the client stays waiting in its logon. A timeout and a poll error both give false.
bool SilentServer::TakeLogon() {
  pollfd waiting{listener_, POLLIN, 0};
  if (poll(&waiting, 1, 60000) != 1)
    return false;
  logon_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  return logon_ >= 0;
}

ProductSetup::ProductSetup(const std::string& version, bool report_tables, const PgCluster& cluster)
    : database_(
          TestDatabase::Options{
              .product_schema = true, .report_schema = report_tables, .connect = false},
          cluster),
      registry_(folder_.File("registry.ini")),
      temporary_(folder_.File("temp")),
      pack_(KORVEX_PACK),
      base_(KORVEX_EXECUTABLE) {
  std::filesystem::create_directories(temporary_);
  database_.Admin("insert into dict_setting values ('PROGRAM_VERSION_ORVA', " +
                  db::QuoteLiteral(version) + ")");
  std::filesystem::create_directories(folder_.File("server"));
  WriteFile(registry_, "[SOFTWARE\\Lumera\\InstalledComponents\\SERVER]\nPATH=" +
                           folder_.File("server") + "\n");
}

// No row gives nullopt. Several rows fail the test, but the first value is still returned.
std::optional<std::string> ProductSetup::Setting(const std::string& setting_id) {
  std::vector<db::Row> rows = database_.AdminRows(
      "select setting_value from dict_setting where setting_id = " + db::QuoteLiteral(setting_id));
  if (rows.empty())
    return std::nullopt;
  EXPECT_EQ(rows.size(), 1u) << "several rows of " << setting_id;
  return rows.front().front();
}

// The match is case-sensitive and covers all schemas; exactly one table of that name must exist
// for true.
bool ProductSetup::HasTable(const std::string& table) {
  return database_.AdminValue("select count(*) from pg_tables where tablename = " +
                              db::QuoteLiteral(table)) == "1";
}

std::string ProductSetup::BuildInstaller(const std::string& fixture, const std::string& verifier,
                                         const std::string& engine) {
  return BuildInstallerFrom(std::string(KORVEX_SOURCE_DIR) + "/tests/fixtures/patches/" + fixture,
                            verifier, engine);
}

// Works on a copy, since the description is rewritten and report folders become archives. The
// counter keeps builds apart: the first uses installer1-patch, installer1.ini and installer1. A
// failed pack throws with the packer's output.
std::string ProductSetup::BuildInstallerFrom(const std::string& folder, const std::string& verifier,
                                             const std::string& engine) {
  std::string name = "installer" + std::to_string(++installers_);
  std::string staged = folder_.File(name + "-patch");
  std::filesystem::copy(folder, staged, std::filesystem::copy_options::recursive);
  std::string description = ReadFile(staged + "/init.ini");
  // The role belongs to this test's database, so a fixture can only carry a placeholder for it.
  description = ReplacePlaceholders(description, {"@TARGET_USER@"}, {database_.Role()});
  WriteFile(staged + "/init.ini", description);
  ZipReportFolders(staged);

  std::string params = folder_.File(name + ".ini");
  // IsNeedVerify is 1 exactly when PackCommand also adds --verifier, and the DatabaseEngine line
  // is left out when no engine is given.
  WriteFile(params,
            "[Form]\nFormCaption = \"Тестовий продукт: модифікація\"\n"
            "VersionCaption = \"Модифікація#13#10для перевірки\"\n"
            "VersionDetail = \"Перевірка встановлення\"\n"
            "ProgName = Тестовий продукт\n"
            "SchemeLogin = " +
                database_.Role() +
                "\n"
                "SchemePassword = " +
                database_.Password() +
                "\n"
                "PackagePassword = " +
                kPackagePassword +
                "\n"
                "IsNeedVerify = " +
                (verifier.empty() ? "0" : "1") + "\n" +
                (engine.empty() ? std::string() : "DatabaseEngine = " + engine + "\n"));
  std::string installer = folder_.File(name);
  ProgramResult packed = RunProgram(PackCommand(pack_, staged, params, installer, base_, verifier));
  if (packed.status != 0) {
    throw std::runtime_error("korvex-pack failed: " + packed.out + packed.err);
  }
  return installer;
}

std::vector<std::string> PackCommand(const std::string& pack, const std::string& patch,
                                     const std::string& params, const std::string& installer,
                                     const std::string& base, const std::string& verifier) {
  std::vector<std::string> command = {pack,       "--patch", patch,    "--params", params,
                                      "--output", installer, "--base", base};
  if (!verifier.empty()) {
    command.push_back("--verifier");
    command.push_back(verifier);
  }
  return command;
}

// Switches the packer and the base program together, so both come from the same build. Affects
// only installers built afterwards.
void ProductSetup::PackWith(const std::string& build) {
  pack_ = build + "/src/app/korvex-pack";
  base_ = build + "/src/app/korvex";
}

ProgramResult ProductSetup::Run(const std::string& installer,
                                const std::vector<std::string>& arguments,
                                std::map<std::string, std::string> environment) {
  return Start(installer, arguments, std::move(environment))->Wait();
}

std::unique_ptr<StartedProgram> ProductSetup::Start(
    const std::string& installer, const std::vector<std::string>& arguments,
    std::map<std::string, std::string> environment) {
  std::vector<std::string> argv = {installer};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // try_emplace keeps a value the caller supplied, so a test can override any of these defaults.
  environment.try_emplace("PGHOST", database_.Cluster().host);
  environment.try_emplace("PGPORT", database_.Cluster().port);
  environment.try_emplace("PGDATABASE", database_.Name());
  environment.try_emplace("KORVEX_REGISTRY", registry_);
  environment.try_emplace("TEMP", temporary_);
  return std::make_unique<StartedProgram>(argv, environment);
}

// Lists only the top level of the folder passed as TEMP, in no particular order.
std::vector<std::string> ProductSetup::TemporaryLeftovers() const {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(temporary_)) {
    names.push_back(item.path().filename().string());
  }
  return names;
}

// Strips the 14-digit prefix from each entry name: "12345678901234run.log" becomes "run.log". A
// name without it fails the test and is returned whole.
std::vector<std::string> RunLogEntries(const std::string& archive) {
  static const std::regex timed("\\d{14}(.+)");
  std::vector<std::string> names;
  std::unique_ptr<ZipReader> reader = ZipReader::OpenFile(archive);
  for (const ZipEntry& entry : reader->Entries()) {
    std::smatch match;
    EXPECT_TRUE(std::regex_match(entry.name, match, timed)) << entry.name;
    names.push_back(match.size() > 1 ? match[1].str() : entry.name);
  }
  return names;
}

std::string RunLogEntry(const std::string& archive, const std::string& name) {
  std::unique_ptr<ZipReader> reader = ZipReader::OpenFile(archive);
  for (size_t i = 0; i < reader->Count(); ++i) {
    const std::string& entry = reader->Entry(i).name;
    // The length check makes the match exact after the 14-character prefix, so asking for
    // "run.log" does not find "old-run.log".
    if (entry.size() == 14 + name.size() && entry.compare(14, name.size(), name) == 0) {
      return Cp1251ToUtf8(reader->Extract(i));
    }
  }
  // The failure is non-fatal: the caller goes on with an empty string.
  ADD_FAILURE() << "no entry " << name << " in " << archive;
  return {};
}

}  // namespace korvex::test
