// The text of LOG.json, key by key in its documented order, and LOG.json on a full disk: an earlier
// result stays as it was, nothing is left beside it, and the run is not disturbed (the writer never
// raises).
#include "update/run_result.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <iterator>

#include "../../support/file_size_limit.h"
#include "../../support/temp_folder.h"

namespace korvex {
namespace {

// Every field in its place and form: nulls for what is missing, numbers as numbers, quotes, line
// breaks and Cyrillic in texts, folders with and without items. Scripts read the file; a key that
// moves or changes its form breaks them.
TEST(RunResultJson, WritesEveryFieldInItsOrderAndForm) {
  TRunResult result;
  result.outcome = "failed";
  result.exit_status = 255;
  result.version_before = "1.0.0.4";
  result.version_after = "1.0.0.5";
  result.target_version = "1.0.0.6";
  const std::string error = "ORA-00001: \"ключ\"\r\n\tunique";
  result.folders.push_back(
      {"UPD1.0.0.5",
       "1.0.0.5",
       "succeeded",
       1.5,
       {{"UPD1.0.0.5\\Tables\\01_create.sql", "script", "succeeded", 0.25, {}}}});
  result.folders.push_back({"UPD1.0.0.6",
                            "1.0.0.6",
                            "failed",
                            0.000012,
                            {{"UPD1.0.0.6\\02_load.bfb", "blob", "failed", 0, error},
                             {"UPD1.0.0.6\\03_lib.dll", "library", "not_run", 0, {}}}});
  result.folders.push_back({"UPD1.0.0.7", "1.0.0.7", "not_run", 0, {}});
  result.errors = {error, "Помилка"};
  result.backup_taken = true;
  result.backup_path = "/tmp/work/UpdateBackup.bkp";
  result.log = "/home/admin/run.zip";
  EXPECT_EQ(RunResultJson(result), R"json({
  "format": 1,
  "outcome": "failed",
  "exit_status": 255,
  "message": null,
  "version_before": "1.0.0.4",
  "version_after": "1.0.0.5",
  "target_version": "1.0.0.6",
  "folders": [
    {
      "name": "UPD1.0.0.5",
      "version": "1.0.0.5",
      "status": "succeeded",
      "seconds": 1.5,
      "items": [
        {
          "name": "UPD1.0.0.5\\Tables\\01_create.sql",
          "kind": "script",
          "status": "succeeded",
          "seconds": 0.25,
          "first_error": null
        }
      ]
    },
    {
      "name": "UPD1.0.0.6",
      "version": "1.0.0.6",
      "status": "failed",
      "seconds": 1.2e-05,
      "items": [
        {
          "name": "UPD1.0.0.6\\02_load.bfb",
          "kind": "blob",
          "status": "failed",
          "seconds": 0.0,
          "first_error": "ORA-00001: \"ключ\"\r\n\tunique"
        },
        {
          "name": "UPD1.0.0.6\\03_lib.dll",
          "kind": "library",
          "status": "not_run",
          "seconds": 0.0,
          "first_error": null
        }
      ]
    },
    {
      "name": "UPD1.0.0.7",
      "version": "1.0.0.7",
      "status": "not_run",
      "seconds": 0.0,
      "items": []
    }
  ],
  "service_scripts": [],
  "errors": [
    "ORA-00001: \"ключ\"\r\n\tunique",
    "Помилка"
  ],
  "backup": {
    "taken": true,
    "restored": false,
    "path": "/tmp/work/UpdateBackup.bkp"
  },
  "log": "/home/admin/run.zip"
}
)json");
}

TEST(RunResultFile, AFullDiskLeavesAnEarlierResultAsItWasAndNothingBeside) {
  test::TempFolder folder;
  const std::string file = folder.Write("run-log.zip.json", "earlier");
  TRunResult result;
  result.outcome = "failed";
  result.exit_status = 255;
  result.errors.assign(20, std::string(200, 'e'));
  {
    const test::ScopedFileSizeLimit full(1000);
    EXPECT_NO_THROW(WriteRunResult(result, file));
  }
  EXPECT_EQ(test::ReadFile(file), "earlier");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                          std::filesystem::directory_iterator()),
            1);

  WriteRunResult(result, file);
  nlohmann::json written = nlohmann::json::parse(test::ReadFile(file));
  EXPECT_EQ(written["outcome"], "failed");
  EXPECT_EQ(written["errors"].size(), 20u);
}

}  // namespace
}  // namespace korvex
