// korvex-pack: makes a patch installer, a copy of `korvex` with the patch archive, its parameters
// and optionally the verifier library and version information appended as payload blocks.
//
//   korvex-pack --patch DIR|ZIP --params INI --output FILE [--verifier LIB] [--base KORVEX]
//               [--product-name T] [--file-version 1.2.3.4] [--company-name T] [--sign SECRET_KEY]
//   korvex-pack --new-key FILE
//
// --sign adds a minisign signature over every block (platform/patch_signature.h); --new-key makes
// a password-protected minisign key pair, FILE and FILE.pub. Passwords are read from the terminal
// without echo, or as one line of standard input when that is no terminal.
//
// Every input is checked before anything is written; the installer appears only when complete.
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "engine/patch_check.h"
#include "package/patch_packer.h"
#include "package/patch_params.h"
#include "package/zip_archive.h"
#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "platform/minisign.h"
#include "platform/password.h"
#include "platform/patch_signature.h"
#include "platform/payload.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/versions.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// Printed by itself on standard error after a UsageError, and ahead of kHelp on standard output
// for --help. An option added to ParseOptions has to be added by hand here and in kHelp.
constexpr const char* kUsage =
    "usage: korvex-pack --patch DIR|ZIP --params INI --output FILE [--verifier LIB]\n"
    "                   [--base KORVEX] [--product-name T] [--file-version 1.2.3.4]\n"
    "                   [--company-name T] [--sign SECRET_KEY]\n"
    "       korvex-pack --new-key FILE\n";

constexpr const char* kHelp =
    "\n"
    "Makes a patch installer: a copy of korvex carrying the patch and its parameters.\n"
    "\n"
    "  --patch DIR|ZIP       the patch folder (zipped and encrypted with the password derived\n"
    "                        from PackagePassword), or an archive already encrypted so\n"
    "  --params INI          the parameters, section [Form] (UTF-8 or Windows-1251)\n"
    "  --output FILE         the installer to write\n"
    "  --verifier LIB        an update-handler library the installer carries (IsNeedVerify = 1)\n"
    "  --base KORVEX         the installer program to copy (default: korvex beside korvex-pack)\n"
    "  --product-name T, --file-version 1.2.3.4, --company-name T\n"
    "                        the installer's version information, shown by -help\n"
    "  --sign SECRET_KEY     signs every block with this minisign secret key (its password is\n"
    "                        asked when the key has one)\n"
    "  --new-key FILE        makes a minisign key pair, FILE and FILE.pub, protected by a\n"
    "                        password, and prints the public key line for the registry\n"
    "\n"
    "The patch is checked first: its description (the first .ini file, an XML document) and its\n"
    "keys, the version folders against the description's range, and DatabaseEngine. Any fault\n"
    "is reported and nothing is written.\n";

// Bad input: reported with its message and a non-zero exit, nothing written.
class PackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A mistake in the command line rather than in the input files. Main catches it ahead of its base
// classes, prints kUsage after the message and exits with 2 instead of 1.
class UsageError : public PackError {
 public:
  using PackError::PackError;
};

// In the plain strings, empty means not given. The version fields are optional so that an option
// given with an empty value still counts as given: --product-name "" makes Pack demand
// --file-version.
struct Options {
  std::string patch;
  std::string params;
  std::string output;
  std::string verifier;
  std::string base;
  std::string sign;
  std::optional<std::string> product_name;
  std::optional<std::string> file_version;
  std::optional<std::string> company_name;
};

Options ParseOptions(const std::vector<std::string>& args) {
  Options options;
  // Both tables hold addresses of fields in the local options, so the loop below fills the struct
  // directly. A new option needs a field and an entry in one of them.
  const std::map<std::string, std::string*> plain = {
      {"--patch", &options.patch},   {"--params", &options.params},
      {"--output", &options.output}, {"--verifier", &options.verifier},
      {"--base", &options.base},     {"--sign", &options.sign}};
  const std::map<std::string, std::optional<std::string>*> version = {
      {"--product-name", &options.product_name},
      {"--file-version", &options.file_version},
      {"--company-name", &options.company_name}};
  // Arguments are taken strictly in pairs, so whatever follows a name is its value, even if it
  // starts with "--". With "--patch --params x", patch becomes "--params" and x is then reported
  // as an option without a value. A repeated option keeps its last value.
  for (size_t i = 0; i < args.size(); i += 2) {
    const std::string& name = args[i];
    if (i + 1 >= args.size())
      throw UsageError("option " + name + " needs a value");
    if (auto found = plain.find(name); found != plain.end()) {
      *found->second = args[i + 1];
    } else if (auto field = version.find(name); field != version.end()) {
      *field->second = args[i + 1];
    } else {
      throw UsageError("unknown option " + name);
    }
  }
  for (const auto& [name, value] :
       {std::pair{"--patch", &options.patch}, std::pair{"--params", &options.params},
        std::pair{"--output", &options.output}}) {
    // An empty value given on the command line is refused just as an absent option is. The first
    // one missing, in the order listed, is the one named.
    if (value->empty())
      throw UsageError(std::string("option ") + name + " is required");
  }
  return options;
}

std::string ReadWholeFile(const std::string& path, const std::string& what) {
  std::error_code error;
  // The error_code overload turns a failed lookup into false, so a missing path ends in the
  // PackError below with its `what`, not in a filesystem exception.
  if (!fs::is_regular_file(path, error))
    throw PackError("cannot read the " + what + " " + path);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  // For an empty file this sets the fail bit on bytes, not on in, so the check below passes and an
  // empty string is returned. The check catches a file that could not be opened.
  bytes << in.rdbuf();
  if (!in)
    throw PackError("cannot read the " + what + " " + path);
  return bytes.str();
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Closing flushes the buffer, so a write that fails at the last moment, as on a full disk, shows
  // in the stream's state. Testing before the close could miss it.
  out.close();
  if (!out)
    throw PackError("cannot write the temporary file " + path);
}

bool HasNonAscii(std::string_view bytes) {
  // The bytes are read as unsigned char because plain char may be signed, and then no value would
  // reach 0x80.
  for (unsigned char c : bytes) {
    if (c >= 0x80)
      return true;
  }
  return false;
}

// Refuses a character Windows-1251 cannot hold, naming the line's key and the character.
void CheckCp1251(const std::string& path, std::string_view utf8) {
  // The text is checked line by line so that the message can name the parameter at fault.
  for (const std::string& line : Split(utf8, '\n')) {
    for (char32_t code : CodePoints(line)) {
      const std::string character = Utf8Char(code);
      // ASCII passes at once. Any other character is converted to Windows-1251 and back: "ї"
      // returns as itself, while one without a place in that code page does not and is refused.
      if (code < 0x80 || Cp1251ToUtf8(Utf8ToCp1251(character)) == character)
        continue;
      // On a line without "=", find gives npos and substr takes the whole line, so the message
      // then shows the full trimmed line as the key.
      std::string key = Trim(line.substr(0, line.find('=')));
      throw PackError("the parameter file " + path + ": " + key + " holds \"" + character +
                      "\", which Windows-1251 cannot hold");
    }
  }
}

// The parameters as the block carries them (Windows-1251) and as text to check them by. Vendors
// edit the file in UTF-8 on Linux; a file that is valid UTF-8 with non-ASCII text is converted, any
// other file is taken as Windows-1251 already.
struct ParamsText {
  std::string cp1251;
  std::string utf8;
  // Tells Pack which file to append: the user's own when false, or a scratch file written from
  // cp1251 when true.
  bool converted = false;
};

ParamsText ReadParams(const std::string& path) {
  std::string bytes = ReadWholeFile(path, "parameter file");
  ParamsText text;
  // Pure ASCII is the same in both encodings, so it takes this branch and needs no scratch file. A
  // byte order mark counts as non-ASCII, so a file that has one is converted even if the rest is
  // ASCII.
  if (!(IsValidUtf8(bytes) && HasNonAscii(bytes))) {
    text.cp1251 = bytes;
    text.utf8 = Cp1251ToUtf8(bytes);
    return text;
  }
  // The mark has to go before CheckCp1251, which would refuse it as a character Windows-1251
  // lacks.
  bytes = std::string(WithoutUtf8Bom(bytes));
  text.utf8 = bytes;
  CheckCp1251(path, bytes);
  text.cp1251 = Utf8ToCp1251(bytes);
  text.converted = true;
  return text;
}

// Four whole numbers that fit the version record's 32-bit fields.
void CheckFileVersion(const std::string& version) {
  std::vector<std::string> parts = Split(version, '.');
  bool good = parts.size() == 4;
  for (const std::string& part : parts) {
    // Digits are checked before the number is parsed, so "-3", "+3" or " 3" is refused here. Once
    // good is false it stays false, and later parts are not parsed.
    good = good && !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
    try {
      // Digits alone may still be too large for 32 bits, such as 99999999999; an Error from the
      // parser marks the version as bad and leads to the same message as other faults.
      good = good && ParseInt32(part) >= 0;
    } catch (const Error&) {
      good = false;
    }
  }
  if (!good)
    throw PackError("--file-version must be four numbers such as 1.2.3.4: " + version);
}

void CheckOutput(const std::string& output) {
  std::error_code error;
  if (fs::is_directory(output, error))
    throw PackError("the output is a folder: " + output);
  // A bare name such as "setup" has an empty parent path, so it is made absolute first and the
  // current folder is the one tested.
  fs::path folder = fs::absolute(output, error).parent_path();
  if (!fs::is_directory(folder, error) || ::access(folder.c_str(), W_OK) != 0) {
    throw PackError("cannot write the output " + output);
  }
}

// A private folder for the intermediate files (the packed archive, the converted parameters),
// removed with them however the run ends.
class ScratchFolder {
 public:
  ScratchFolder() {
    // mkdtemp replaces the six X's in place with a unique ending and creates the folder with
    // access for its owner alone. It therefore needs a writable string, and path_ is taken from it
    // afterwards.
    std::string pattern = GetTempFolder(true) + "korvex-pack-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw PackError("cannot make a temporary folder in " + GetTempFolder(false));
    }
    path_ = pattern;
  }
  ~ScratchFolder() {
    // With an error_code, remove_all reports failure without throwing. An exception leaving a
    // destructor would end the program, perhaps while another error is on its way to Main.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // A copy would delete the folder while the other object still uses it.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  // Builds a path and creates nothing; the caller writes the file.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Reports every finding of the patch check; any error refuses the patch.
void CheckPatch(const std::string& archive, const std::string& package_password,
                const IniFile& ini) {
  std::unique_ptr<ZipReader> zip = ZipReader::OpenFile(archive);  // refuses what is no ZIP archive
  // Set before the check, which may have to read encrypted entries. The password is derived in the
  // same way as when Pack zips a folder, so a ready-made archive is held to the same
  // PackagePassword.
  zip->SetPassword(ArchivePassword(package_password));
  PatchFindings findings = CheckPatchArchive(*zip);
  // Stays empty when the key is absent, which lets CheckDatabaseEngine tell a missing key from one
  // with an empty value.
  std::optional<std::string> engine;
  if (ini.HasKey(kFormSection, "DatabaseEngine"))
    engine = ini.ReadString(kFormSection, "DatabaseEngine");
  CheckDatabaseEngine(engine, findings);
  for (const std::string& warning : findings.warnings)
    std::cerr << "korvex-pack: warning: " << warning << "\n";
  if (findings.errors.empty())
    return;
  // The last error is held back and thrown, and Main prints it with the same prefix. Of three
  // errors, two are printed here and the third by Main, so none appears twice.
  for (size_t i = 0; i + 1 < findings.errors.size(); ++i)
    std::cerr << "korvex-pack: " << findings.errors[i] << "\n";
  throw PackError(findings.errors.back());
}

// Echo stays off while a password is typed at a terminal, and comes back however reading ends.
class NoEcho {
 public:
  // tcgetattr fails when standard input is no terminal; active_ is then false, and neither the
  // constructor nor the destructor touches any settings.
  NoEcho() : active_(::tcgetattr(STDIN_FILENO, &saved_) == 0) {
    if (!active_)
      return;
    termios quiet = saved_;
    // ECHO alone is cleared, so line editing still works while typing. TCSAFLUSH also discards
    // input typed before the change.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  ~NoEcho() {
    if (active_) {
      ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
      // The Enter that ended the password was not echoed, so the cursor is moved to a new line
      // here.
      std::cerr << "\n";
    }
  }
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;

 private:
  // Must stay declared before active_. Members are initialized in this order, and the initializer
  // of active_ fills saved_; the other way round, the saved settings would be zeroed again.
  termios saved_{};
  bool active_;
};

std::string ReadPassword(const std::string& prompt) {
  bool terminal = ::isatty(STDIN_FILENO) != 0;
  if (terminal)
    std::cerr << prompt << std::flush;
  // Created after the prompt and destroyed on return or throw, which puts the terminal back before
  // the caller goes on.
  NoEcho no_echo;
  std::string password;
  // End of input is an error when the password is piped in. At a terminal it yields an empty
  // password, which NewKey refuses.
  if (!std::getline(std::cin, password) && !terminal)
    throw PackError("no password on standard input");
  return password;
}

// A copy of the installer with the signature block appended: the unsigned installer is written
// first, so the signature covers exactly the blocks the installer carries.
void WriteSignedInstaller(const std::string& base, const std::string& output,
                          std::vector<PayloadSource> blocks, const std::string& key_file,
                          const ScratchFolder& scratch) {
  // The password is supplied through a callback, so the prompt appears when the key parser asks
  // for it and not before.
  MinisignSecretKey key = ParseSecretKeyFile(ReadWholeFile(key_file, "secret key"), [&] {
    return ReadPassword("Password of " + key_file + ": ");
  });
  std::string unsigned_installer = scratch.File("unsigned");
  WriteInstaller(base, unsigned_installer, blocks);
  // The comment holds tab-separated fields. The output's folder is dropped, so "/tmp/out/setup" is
  // recorded as "file:setup".
  std::string comment = "timestamp:" + std::to_string(::time(nullptr)) +
                        "\tfile:" + fs::path(output).filename().string() + "\thashed";
  std::string signature_file = scratch.File("PatchSignature");
  WriteWholeFile(signature_file, SignDigest(key, PayloadDigest(Payload::OfFile(unsigned_installer)),
                                            std::string(kSignatureComment), comment));
  // Added after the digest is taken, since a signature cannot cover itself. The second
  // WriteInstaller call gets the same base and the same blocks in the same order, with this one
  // last; a change between the two calls would make the signature wrong.
  blocks.push_back({std::string(kPatchSignatureBlock), signature_file});
  WriteInstaller(base, output, blocks);
}

int NewKey(const std::string& file) {
  // Checked before the password is asked for, so nobody types one for a file that cannot be
  // written.
  CheckOutput(file);
  std::string password = ReadPassword("Password for the new key: ");
  if (password.empty())
    throw PackError("the secret key needs a password");
  // The repeat is asked for at a terminal only. Piped input supplies a single line, and a second
  // read would fail.
  if (::isatty(STDIN_FILENO) && ReadPassword("Password (again): ") != password)
    throw PackError("the passwords differ");
  MinisignKeyPair pair = GenerateKeyPair(password);
  std::string public_file = file + ".pub";
  WriteWholeFile(public_file, FormatPublicKeyFile(pair.public_key));
  // Mode 0600 lets the owner alone read and write the secret key. The public file is written
  // first, so a failure there throws before any secret key is on disk.
  DurableFile secret(file, 0600);
  secret.File().Append(pair.secret_key_file);
  secret.Commit();
  // The result goes to standard output while prompts and errors go to standard error, so the key
  // line can be captured separately.
  std::cout << "korvex-pack: wrote the secret key " << file << " and the public key " << public_file
            << "\n"
            << "Trusted key line for the registry (PublicKeyN): " << PublicKeyLine(pair.public_key)
            << "\n";
  return 0;
}

int Pack(const Options& options) {
  std::error_code error;
  bool folder = fs::is_directory(options.patch, error);
  if (!folder && !fs::is_regular_file(options.patch, error)) {
    throw PackError("patch folder or archive not found: " + options.patch);
  }
  ParamsText params = ReadParams(options.params);
  IniFile ini = IniFile::Parse(params.utf8);
  if (!ini.HasSection(kFormSection)) {
    throw PackError("the parameter file " + options.params + " has no [Form] section");
  }
  std::string package_password = ini.ReadString(kFormSection, "PackagePassword");
  // A folder is about to be encrypted and needs the password. For a ready-made archive an empty
  // one is passed on to CheckPatch.
  if (folder && package_password.empty()) {
    throw PackError("PackagePassword of the [Form] section is empty: the archive needs it");
  }
  // Tests whether the options were given, not whether their values are empty.
  bool version_info = options.product_name || options.file_version || options.company_name;
  // From here on version_info implies that file_version is set, which the dereference further down
  // relies on.
  if (version_info && !options.file_version) {
    throw PackError("--product-name and --company-name need --file-version");
  }
  if (options.file_version)
    CheckFileVersion(*options.file_version);
  if (!options.verifier.empty() && !fs::is_regular_file(options.verifier, error)) {
    throw PackError("verifier library not found: " + options.verifier);
  }
  std::string base = options.base.empty() ? ExecutableFolder() + "korvex" : options.base;
  if (!fs::is_regular_file(base, error))
    throw PackError("installer base not found: " + base);
  if (!options.sign.empty() && !fs::is_regular_file(options.sign, error))
    throw PackError("secret key not found: " + options.sign);
  CheckOutput(options.output);

  // Lives until Pack returns. The blocks name files by path, some of them in this folder, so it
  // must outlast the calls that write the installer.
  ScratchFolder scratch;
  std::vector<PayloadSource> blocks;
  std::string archive = options.patch;
  if (folder) {
    archive = scratch.File("patch.pdt");
    PackPatchFolder(options.patch, archive, ArchivePassword(package_password));
  }
  // Runs on the archive that will be appended, whether just packed or given by the user, and
  // before any write to the output.
  CheckPatch(archive, package_password, ini);
  blocks.push_back({std::string(kPatchBlock), archive});
  std::string params_file = options.params;
  if (params.converted) {
    params_file = scratch.File("PatchParams.ini");
    WriteWholeFile(params_file, params.cp1251);
  }
  blocks.push_back({std::string(kPatchParamsBlock), params_file});
  if (!options.verifier.empty()) {
    blocks.push_back({std::string(kPatchVerifierBlock), options.verifier});
  }
  if (version_info) {
    TFileVersionInfo info;
    info.ProductName = options.product_name.value_or("");
    info.FileVersion = *options.file_version;
    info.CompanyName = options.company_name.value_or("");
    std::string info_file = scratch.File("VersionInfo");
    WriteWholeFile(info_file, FormatVersionInfoBlock(info));
    blocks.push_back({std::string(kVersionInfoBlock), info_file});
  }
  if (options.sign.empty()) {
    WriteInstaller(base, options.output, blocks);
  } else {
    WriteSignedInstaller(base, options.output, blocks, options.sign, scratch);
  }
  std::cout << "korvex-pack: wrote " << options.output << "\n";
  return 0;
}

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Help is recognized only as the sole argument; beside others, --help is treated like any
  // unknown option.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage << kHelp;
    return 0;
  }
  try {
    // Recognized in first place only. Elsewhere ParseOptions meets --new-key as an unknown option,
    // so making a key cannot be combined with packing.
    if (!args.empty() && args[0] == "--new-key") {
      if (args.size() != 2)
        throw UsageError("--new-key takes the secret key file alone");
      return NewKey(args[1]);
    }
    return Pack(ParseOptions(args));
  } catch (const UsageError& error) {
    std::cerr << "korvex-pack: " << error.what() << "\n" << kUsage;
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "korvex-pack: " << error.what() << "\n";
    return 1;
  }
}

}  // namespace
}  // namespace korvex

int main(int argc, char** argv) {
  return korvex::Main(argc, argv);
}
