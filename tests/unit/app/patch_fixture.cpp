/*
 * Writes a minimal valid patch with its parameter file and wraps the two tools that tests run on
 * it, the packer and unzip. The entry list recorded while writing is in the same sorted order that
 * the archive listing returns, so the two can be compared directly.
 */
#include "patch_fixture.h"

#include <algorithm>
#include <sstream>

namespace korvex::test {

PatchSources WritePatchSources(const TempFolder& temp) {
  PatchSources sources;
  sources.folder = temp.File("patch");
  temp.Write("patch/init.ini",
             "<?xml version=\"1.0\"?>\n<PATCH><PROGRAM_NAME>ORVA</PROGRAM_NAME><TYPE>3</TYPE>"
             "<VERSION><RANGE><BEGIN>1.0.0.0</BEGIN><END>1.0.0.1</END></RANGE></VERSION>"
             "<PROG_VER_PARAM_NAME>PROGRAM_VERSION_ORVA</PROG_VER_PARAM_NAME></PATCH>\n");
  temp.Write("patch/Upd1.0.0.1/010_tables.sql", "create table t (id integer);\n");
  temp.Write("patch/Upd1.0.0.1/020_data.sql", "insert into t values (1);\n");
  // In byte order, so "U" comes before "i". The folder is an entry too.
  sources.entries = {"Upd1.0.0.1/", "Upd1.0.0.1/010_tables.sql", "Upd1.0.0.1/020_data.sql",
                     "init.ini"};
  // "#13#10" stands for a line break inside one INI value; the caption is printed as two lines.
  sources.params = temp.Write("params.ini", std::string("[Form]\n"
                                                        "FormCaption=Оновлення 1.0.0.1#13#10"
                                                        "Друга лінія\n"
                                                        "SchemeLogin=brantel\n"
                                                        "SchemePassword=004217\n"
                                                        "DatabaseEngine=postgresql\n"
                                                        "PackagePassword=") +
                                                kPackagePassword + "\n");
  return sources;
}

// The status is left to the caller to check, as many tests expect a failure.
ProgramResult RunPack(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {KORVEX_PACK};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv);
}

std::vector<std::string> ListedEntries(const std::string& archive) {
  ProgramResult listing = RunProgram({"unzip", "-l", archive});
  std::vector<std::string> names;
  std::vector<std::string> lines = Lines(listing.out);
  // Entries sit between the two dashed rules; the name is the fourth column.
  auto rule = [](const std::string& line) { return line.starts_with("---------"); };
  auto first = std::find_if(lines.begin(), lines.end(), rule);
  // A failed listing has no rule and gives an empty list.
  if (first == lines.end())
    return names;
  // Stopping at the second rule keeps the totals line out.
  for (auto line = first + 1; line != lines.end() && !rule(*line); ++line) {
    std::istringstream columns(*line);
    std::string length, date, time, name;
    // Reads up to white space, so entry names must not contain any.
    columns >> length >> date >> time >> name;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace korvex::test
