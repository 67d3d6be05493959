// Small archives for the package tests: written with the program's own ZipWriter into a temporary
// folder, and Info-ZIP's unzip run on them as the independent reader.
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <string>
#include <utility>
#include <vector>

#include "package/zip_archive.h"

namespace korvex::test {

// Entry name and content; a name ending with "/" is a folder entry.
using ArchiveContent = std::vector<std::pair<std::string, std::string>>;

inline void WriteArchive(const std::string& path, const ArchiveContent& content,
                         const std::string& password = {}) {
  ZipWriter writer(path, ZipWriter::Mode::Create);
  writer.SetPassword(password);
  for (const auto& [name, bytes] : content) {
    if (name.ends_with('/')) {
      writer.AddDirectory(name);
    } else {
      writer.AddBuffer(name, bytes);
    }
  }
  writer.Close();
}

struct CommandResult {
  int exit_code = -1;
  std::string output;
};

// Runs a shell command line and collects its standard output.
inline CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return result;
  char buffer[4096];
  size_t count;
  while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    result.output.append(buffer, count);
  int status = pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A shell word that stands for `text` exactly.
inline std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace korvex::test
