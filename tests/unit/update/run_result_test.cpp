// LOG.json on a full disk: an earlier result stays as it was, nothing is left beside it, and the
// run is not disturbed (the writer never raises).
#include "update/run_result.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <iterator>

#include "../../support/file_size_limit.h"
#include "../../support/temp_folder.h"

namespace korvex {
namespace {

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
