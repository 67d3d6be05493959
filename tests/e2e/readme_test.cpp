// The README's walk-through "Your first patch", run as written: every shell block of that section,
// in order, in one bash with -e, against the test cluster. What the README promises is checked in
// the database and in what the commands printed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../support/pg_test.h"
#include "../support/program_run.h"
#include "../support/temp_folder.h"

namespace korvex::test {
namespace {

using ::testing::HasSubstr;

// The shell blocks of the README section that starts with `heading`, joined in order.
std::string ShellBlocksOf(const std::string& readme, const std::string& heading) {
  std::size_t begin = readme.find("\n" + heading + "\n");
  if (begin == std::string::npos)
    throw std::runtime_error("README has no section " + heading);
  std::size_t end = readme.find("\n## ", begin + 1);
  std::string section = readme.substr(begin, end == std::string::npos ? end : end - begin);
  std::string script;
  std::size_t pos = 0;
  while ((pos = section.find("```sh\n", pos)) != std::string::npos) {
    pos += 6;
    std::size_t close = section.find("\n```", pos);
    script += section.substr(pos, close - pos + 1);
    pos = close;
  }
  return script;
}

// The walk-through makes the login and the database "shop"; they go before and after the test.
class ShopDatabase {
 public:
  ShopDatabase() { Drop(); }
  ~ShopDatabase() { Drop(); }
  PgAdmin& Admin() { return admin_; }

 private:
  void Drop() {
    admin_.Exec("drop database if exists shop with (force)");
    admin_.Exec("drop role if exists shop");
  }
  PgAdmin admin_{SharedCluster()};
};

TEST(ReadmeTest, YourFirstPatchRunsAsWritten) {
  const std::string script =
      ShellBlocksOf(ReadFile(KORVEX_SOURCE_DIR "/README.md"), "## Your first patch");
  ASSERT_THAT(script, HasSubstr("korvex-pack --patch my-patch"));
  ShopDatabase shop;
  TempFolder folder;
  const PgCluster& cluster = SharedCluster();
  const std::string tools = std::filesystem::path(KORVEX_PACK).parent_path().string();
  ProgramResult run = RunProgram({"bash", "-euo", "pipefail", "-c", "cd \"$1\" && eval \"$2\"",
                                  "readme", folder.Path(), script},
                                 {{"PATH", tools + ":" + std::getenv("PATH")},
                                  {"PGHOST", cluster.host},
                                  {"PGPORT", cluster.port},
                                  {"PGDATABASE", ""},
                                  {"KORVEX_REGISTRY", ""}});
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  EXPECT_THAT(run.out, HasSubstr("stopped: exit status 255"));
  EXPECT_THAT(run.out, HasSubstr("installed: exit status 0\n1.0.0.6\n"));
  EXPECT_THAT(run.out, HasSubstr("UPD1.0.0.6.txt"));
  EXPECT_THAT(run.out, HasSubstr("insert into orders values (1, 1, '21.12.2026')\n1 row inserted"));
  EXPECT_THAT(run.out, HasSubstr("failed: exit status 255"));
  EXPECT_THAT(run.out, HasSubstr("invalid input syntax for type numeric: \"ten\" (рядок 2)"));
  EXPECT_THAT(run.out, HasSubstr("Модифікація пройшла з помилками"));
  // Once a key is trusted, the signed installer gives its patch and the unsigned one does not.
  EXPECT_TRUE(std::filesystem::exists(folder.File("signed.pdt")));
  EXPECT_THAT(run.out, HasSubstr("unsigned, refused: exit status "));
  EXPECT_FALSE(std::filesystem::exists(folder.File("unsigned.pdt")));

  PgAdmin product(cluster, "shop");
  // A folder whose item failed still records its version, and the rest of the script ran.
  EXPECT_EQ(product.Value("select setting_value from dict_setting "
                          "where setting_id = 'PROGRAM_VERSION_ORVA'"),
            "1.0.0.7");
  EXPECT_EQ(product.Value("select count(*) from pg_indexes where indexname = 'customer_name'"),
            "1");
  EXPECT_EQ(product.Value("select to_char(placed, 'YYYY-MM-DD') from orders"), "2026-12-21");
  EXPECT_EQ(product.Value("select name from customer"), "Перший клієнт");
}

// Input from a pipe that stays open is not a person at a terminal: the console ends at once instead
// of waiting for a line from it (timeout answers 124 when it would have waited).
TEST(ReadmeTest, TheConsoleWaitsForEnterOnlyAtATerminal) {
  ProgramResult run =
      RunProgram({"bash", "-c", "timeout 10 \"$0\" -help < <(sleep 60)", KORVEX_EXECUTABLE});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("[Enter]"));
}

}  // namespace
}  // namespace korvex::test
