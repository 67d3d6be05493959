#include "package/patch_packer.h"

#include <algorithm>
#include <filesystem>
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

bool PacksBefore(const PackItem& a, const PackItem& b) {
  if (a.top_level_file != b.top_level_file)
    return a.top_level_file;
  return a.name < b.name;
}

std::vector<PackItem> ListFolder(const fs::path& root) {
  std::vector<PackItem> items;
  std::error_code error;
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
  std::sort(items.begin(), items.end(), PacksBefore);
  return items;
}

}  // namespace

void PackPatchFolder(const std::string& folder, const std::string& zip_path,
                     const std::string& password) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    throw Error("Папку патча \"" + folder + "\" не знайдено");
  }
  std::vector<PackItem> items = ListFolder(folder);
  ZipWriter writer(zip_path, ZipWriter::Mode::Create);
  writer.SetPassword(password);
  for (const PackItem& item : items) {
    if (item.name.back() == '/') {
      writer.AddDirectory(item.name);
    } else {
      writer.AddFile(item.name, item.source.string());
    }
  }
  writer.Close();
}

}  // namespace korvex
