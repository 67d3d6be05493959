// A private temporary folder removed with everything in it when the guard ends.
#pragma once

#include <string>

namespace korvex::test {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path_; }
  // Path of a name inside the folder.
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Writes `bytes` to a file inside the folder (folders on the way created) and answers its path.
  std::string Write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
// Writes `bytes` to `path`, replacing it.
void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace korvex::test
