/*
 * Builds a patch archive from a folder on disk. PackPatchFolder first lists and sorts the whole
 * tree, then writes the entries in that order, choosing store or deflate for each file from its
 * first bytes. The trailing "/" of an item name is what tells a folder from a file throughout.
 */
#include "package/patch_packer.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "package/zip_archive.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

struct PackItem {
  std::string name;  // entry name, "/" separators, folders ending with "/"
  fs::path source;
  bool top_level_file = false;
};

// Plain byte order puts "a/" ahead of "a/x", because a prefix sorts first, so a folder precedes
// its contents.
bool PacksBefore(const PackItem& a, const PackItem& b) {
  if (a.top_level_file != b.top_level_file)
    return a.top_level_file;
  return a.name < b.name;
}

std::vector<PackItem> ListFolder(const fs::path& root) {
  std::vector<PackItem> items;
  std::error_code error;
  // The error-code forms do not throw here. A failed step also ends the iteration, so without the
  // check after the loop a partial listing would pass for a complete one.
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    std::string name = fs::relative(it->path(), root).generic_string();
    if (it->is_directory()) {
      items.push_back({name + "/", it->path(), false});
    } else if (it->is_regular_file()) {
      items.push_back({name, it->path(), name.find('/') == std::string::npos});
    } else {
      throw Error("Файл \"" + it->path().string() + "\" патча не є звичайним файлом чи папкою");
    }
  }
  if (error) {
    throw Error("Не вдалося прочитати папку патча \"" + root.string() + "\" (" + error.message() +
                ")");
  }
  // Directory iteration has no specified order; sorting makes the entry order depend on the names
  // alone.
  std::sort(items.begin(), items.end(), PacksBefore);
  return items;
}

// Formats that are compressed already (BLOB items and report archives are ZIP files): deflating
// them again saves nothing and costs time at both ends.
bool IsCompressedAlready(const fs::path& file) {
  // Lengths are given explicitly for each signature. One literal is split because the hex escape
  // would otherwise swallow the digit after it.
  static constexpr std::array<std::string_view, 6> kMagic = {
      std::string_view("PK\x03\x04", 4),
      std::string_view("PK\x05\x06", 4),
      std::string_view("\x1F\x8B", 2),
      std::string_view("BZh", 3),
      std::string_view("\xFD"
                       "7zXZ",
                       5),
      std::string_view("\x28\xB5\x2F\xFD", 4)};
  // Must hold at least the longest signature, now 5 bytes.
  char head[5] = {};
  std::ifstream stream(file, std::ios::binary);
  stream.read(head, sizeof(head));
  // A file shorter than the buffer is compared only by the bytes really read; an empty one matches
  // nothing and is deflated.
  const std::string_view start(head, static_cast<size_t>(stream.gcount()));
  return std::any_of(kMagic.begin(), kMagic.end(),
                     [start](std::string_view magic) { return start.starts_with(magic); });
}

}  // namespace

void PackPatchFolder(const std::string& folder, const std::string& zip_path,
                     const std::string& password) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    throw Error("Папку патча \"" + folder + "\" не знайдено");
  }
  // Listed before the writer is created, so a folder that cannot be read, or one with a pipe in
  // it, fails before any output is begun.
  std::vector<PackItem> items = ListFolder(folder);
  ZipWriter writer(zip_path, ZipWriter::Mode::Create);
  writer.SetPassword(password);
  for (const PackItem& item : items) {
    if (item.name.back() == '/') {
      writer.AddDirectory(item.name);
    } else {
      writer.AddFile(item.name, item.source.string(),
                     IsCompressedAlready(item.source) ? ZipWriter::Compression::Store
                                                      : ZipWriter::Compression::Deflate);
    }
  }
  // Reached only when every entry was added; an exception in the loop skips it.
  writer.Close();
}

}  // namespace korvex
