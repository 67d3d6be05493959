// RBZ items in a build without the report archive loader.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "executors_fixture.h"

namespace korvex {
namespace {

using RbzExecutorTest = ExecutorTest;

// Report archives need the report loader, which this build lacks: the item must fail the run.
TEST_F(RbzExecutorTest, AReportArchiveIsRefusedByName) {
  TcRbzExecutor executor;
  EXPECT_FALSE(Run(executor, ItemStream::Kind::Bytes, "PK\x05\x06", "UPD1.0.0.5\\040_reports.rbz"));
  EXPECT_EQ(Script().Errors,
            std::vector<std::string>{
                "/**********************************************************/\r\n"
                "/* UPD1.0.0.5\\040_reports.rbz */\r\n"
                "Архіви звітів ще не підтримуються цією збіркою програми; звіти не експортовано\r\n"
                "/**********************************************************/\r\n"});
}

}  // namespace
}  // namespace korvex
