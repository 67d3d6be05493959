// The runner reading a patch: its argument checks, the description's keys and the exact message of
// every description it refuses, over small encrypted archives packed as korvex-pack packs them.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/runner_path.h"
#include "package/xml_document.h"
#include "package/zip_archive.h"
#include "platform/errors.h"
#include "runner_patch.h"

namespace korvex {
namespace {

using test::Description;
using test::PatchBuilder;

// Runners are built here over a real packed archive but a connection that has no database: its
// GetSession throws and its Connect answers false, so a description that reads well proves that
// reading needs no session. Open lends the runner raw pointers to the fixture's progress and
// connection; the runners are locals of the test bodies and so are destroyed before those members.
class RunnerDescriptionTest : public ::testing::Test {
 protected:
  // Packs a patch with `description` and one script item.
  std::string Pack(const Description& description) {
    // Describe writes init.ini into the folder of the shared builder, so a second Pack in one test
    // would overwrite the first description and the first archive.
    builder_.Describe(description).Add("UPD1.0.0.5/010_a.sql", "select 1;");
    return builder_.Pack();
  }
  std::unique_ptr<TcRunnerPath> Open(const std::string& archive,
                                     const std::string& password = test::kPatchPassword) {
    // The runner gets kPatchPassword itself, while PatchBuilder encrypts with
    // ArchivePassword(kPatchPassword). Any other password, as in RefusesAWrongPassword, makes the
    // constructor throw.
    return std::make_unique<TcRunnerPath>(&progress_, &connection_, password, archive);
  }
  // The message the runner raises while reading the patch; empty when it reads it.
  std::string ReadError(const std::string& archive) {
    // The constructor does the reading, so the runner is dropped at once. Since an empty result
    // stands for success, an expected refusal must never be an empty text. Exceptions not derived
    // from Error pass through and fail the test.
    try {
      Open(archive);
    } catch (const Error& error) {
      return error.what();
    }
    return {};
  }

  PatchBuilder builder_;
  test::RecordingProgress progress_;
  test::UnreachableConnection connection_;
};

TEST_F(RunnerDescriptionTest, ConstructorChecksItsArguments) {
  struct Case {
    std::string archive;
    std::string password;
    bool connection;
    bool progress;
    std::string message;
  };
  // One argument is bad in each row, so the message names the check that fired. No test creates
  // "patch.pdt" in the working directory, so these refusals have to come before the archive is
  // opened.
  const Case cases[] = {
      {"", "pw", true, true, "TcRunnerPath.Create: AArchivName = ''\r\n"},
      {"patch.pdt", "", true, true, "TcRunnerPath.Create: APasswod = ''\r\n"},
      {"patch.pdt", "pw", false, true,
       "TcRunnerPath.Create: not Assigned( AIParamServerConnection ) \r\n"},
      {"patch.pdt", "pw", true, false, "Assertion failure"},
  };
  for (const Case& c : cases) {
    try {
      // The flags become null pointers here; a missing connection has a message of its own, a
      // missing progress sink ends in the plain assertion text.
      TcRunnerPath runner(c.progress ? &progress_ : nullptr, c.connection ? &connection_ : nullptr,
                          c.password, c.archive);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const Error& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

TEST_F(RunnerDescriptionTest, RefusesBadDescriptionsWithTheirMessage) {
  struct Case {
    const char* label;
    Description description;
    std::string message;
  };
  // Starts from a valid description and changes just what the row is about, so the message can be
  // traced to that change.
  const auto with = [](auto change) {
    Description description;
    change(description);
    return description;
  };
  const std::string bad_version = "\" - невірний формат номера версії.\r\n";
  const Case cases[] = {
      {"two-digit part", with([](Description& d) { d.end = "1.0.0.10"; }),
       "\"1.0.0.10" + bad_version},
      {"three parts", with([](Description& d) { d.begin = "1.0.4"; }), "\"1.0.4" + bad_version},
      {"letter in a part", with([](Description& d) { d.begin = "1.0.0.a"; }),
       "\"1.0.0.a" + bad_version},
      {"no BEGIN", with([](Description& d) { d.begin.reset(); }), "\"" + bad_version},
      {"no RANGE", with([](Description& d) { d.begin.reset(), d.end.reset(); }),
       "\"" + bad_version},
      {"TYPE not a number", with([](Description& d) { d.type = "x"; }),
       "'x' не є правильним цілим числом"},
      {"no TYPE", with([](Description& d) { d.type.reset(); }), "'' не є правильним цілим числом"},
      {"TYPE 5", with([](Description& d) { d.type = "5"; }),
       "Для данного режима обновления \"5\"\r\nобработчик не предусмотрен\r\n"},
      {"TYPE -1", with([](Description& d) { d.type = "-1"; }),
       "Для данного режима обновления \"-1\"\r\nобработчик не предусмотрен\r\n"},
      {"no PROG_VER_PARAM_NAME", with([](Description& d) { d.param_name.reset(); }),
       "Не задано имя параметра, который отвечает за номер версии\r\n"},
      {"blank PROG_VER_PARAM_NAME", with([](Description& d) { d.param_name = "  "; }),
       "Не задано имя параметра, который отвечает за номер версии\r\n"},
  };
  for (const Case& c : cases) {
    // A builder of its own gives every case a fresh folder, so no file of the case before gets
    // into the archive.
    PatchBuilder builder;
    builder.Describe(c.description);
    EXPECT_EQ(ReadError(builder.Pack()), c.message) << c.label;
  }
}

TEST_F(RunnerDescriptionTest, RefusesAnEmptyDescriptionFile) {
  const std::string empty = "Файл настроек не заполнен\r\n";
  // The length 9 is given because the literal starts with a zero byte: built without it, the
  // string would be empty and repeat the first case. Reading stops at that byte, so the nine bytes
  // count as an empty description in spite of the element after it.
  const std::string cases[] = {"", std::string("\0<PATCH/>", 9)};
  for (const std::string& bytes : cases) {
    PatchBuilder builder;
    builder.Add("init.ini", bytes);
    EXPECT_EQ(ReadError(builder.Pack()), empty) << bytes.size() << " bytes";
  }
}

TEST_F(RunnerDescriptionTest, ReadsTheDescriptionUpToItsFirstZeroByte) {
  // The tail ends in an open "<", which would break the XML if it were parsed; the length 9 covers
  // the zero byte and the eight characters after it.
  builder_.Add("init.ini", Description().Bytes() + std::string("\0garbage<", 9));
  EXPECT_EQ(Open(builder_.Pack())->RangeEnd, "1.0.0.7");
}

TEST_F(RunnerDescriptionTest, RefusesAWrongPassword) {
  EXPECT_THROW(Open(Pack(Description()), "another password"), ZipError);
}

TEST_F(RunnerDescriptionTest, ReadsTheKeys) {
  struct Case {
    const char* label;
    Description description;
    std::string range_begin;
    std::string target_version;
    std::string target_user;
    std::string module;
    std::string main_module_versions;
    std::string product;
  };
  const auto with = [](auto change) {
    Description description;
    change(description);
    return description;
  };
  // The target version is END of the range. The product depends on TYPE: PROGRAM_NAME for 3,
  // MODULE for 2. The Cyrillic user goes into the archive as Windows-1251 and must come back equal
  // to the UTF-8 literal.
  const Case cases[] = {
      {"a main-program patch", Description(), "1.0.0.4", "1.0.0.7", "orva", "", "", "ORVA"},
      {"one digit in each part", with([](Description& d) { d.end = "1.0.1.0"; }), "1.0.0.4",
       "1.0.1.0", "orva", "", "", "ORVA"},
      {"values trimmed", with([](Description& d) { d.begin = " 1.0.0.4 \r\n"; }), "1.0.0.4",
       "1.0.0.7", "orva", "", "", "ORVA"},
      {"a Cyrillic user", with([](Description& d) { d.user = "оператор"; }), "1.0.0.4", "1.0.0.7",
       "оператор", "", "", "ORVA"},
      {"a module patch, blanks removed from MAIN_MODULE", with([](Description& d) {
         d.type = "2", d.module = "Sklad", d.main_module = " 1.0.0.4, 1.0.0.5 ";
       }),
       "1.0.0.4", "1.0.0.7", "orva", "Sklad", "1.0.0.4,1.0.0.5", "Sklad"},
      {"module keys ignored for a main-program patch",
       with([](Description& d) { d.module = "Sklad", d.main_module = "1.0.0.4"; }), "1.0.0.4",
       "1.0.0.7", "orva", "", "", "ORVA"},
  };
  for (const Case& c : cases) {
    PatchBuilder builder;
    builder.Describe(c.description);
    const std::unique_ptr<TcRunnerPath> runner = Open(builder.Pack());
    EXPECT_EQ(runner->RangeBegin, c.range_begin) << c.label;
    EXPECT_EQ(runner->TargetVersion(), c.target_version) << c.label;
    EXPECT_EQ(runner->TargetUser, c.target_user) << c.label;
    EXPECT_EQ(runner->ModuleName, c.module) << c.label;
    EXPECT_EQ(runner->MainModuleVersions, c.main_module_versions) << c.label;
    TParamStruct params;
    // The return value is the number of fields filled, here the one asked for.
    EXPECT_EQ(runner->FillParamStruct({kFieldProductName}, params), 1) << c.label;
    EXPECT_EQ(params.ProductName, c.product) << c.label;
  }
}

TEST_F(RunnerDescriptionTest, FillsTheChosenFieldsOnly) {
  // The description is found under another name with its extension in capitals, and IniFileName
  // below must keep that spelling.
  builder_.Add("Opis.INI", Description().Bytes()).Add("UPD1.0.0.5/010_a.sql", "select 1;");
  const std::unique_ptr<TcRunnerPath> runner = Open(builder_.Pack());

  TParamStruct untouched;
  // A marker value shows that a field left out of the set is not even cleared.
  untouched.FinalVersion = "kept";
  EXPECT_EQ(runner->FillParamStruct({}, untouched), 0);
  EXPECT_EQ(untouched.FinalVersion, "kept");
  EXPECT_EQ(untouched.Document, nullptr);

  // Everything but the installed version, which needs the database.
  TParamStruct params;
  // Asking for this field too would need the session, which the connection of this fixture refuses
  // with an exception.
  params.InstalledVersion = "kept";
  EXPECT_EQ(runner->FillParamStruct({kFieldDocument, kFieldZip, kFieldIniFileName,
                                     kFieldProductName, kFieldFinalVersion},
                                    params),
            5);
  // ASSERT, not EXPECT, because the next check dereferences the pointer.
  ASSERT_NE(params.Document, nullptr);
  EXPECT_STREQ(params.Document->document_element().name(), "PATCH");
  // Zip points to the runner's own archive, not to a copy, so the parameters must not be used
  // after the runner is gone.
  EXPECT_EQ(params.Zip, &runner->Archive());
  EXPECT_EQ(params.IniFileName, "Opis.INI");
  EXPECT_EQ(params.ProductName, "ORVA");
  EXPECT_EQ(params.FinalVersion, "1.0.0.7");
  EXPECT_EQ(params.InstalledVersion, "kept");
}

// The project code is the factory's to judge, and its refusal reaches the caller of Run.
TEST_F(RunnerDescriptionTest, RunRaisesTheFactoryRefusal) {
  Description description;
  // The constructor accepts this name, so Open succeeds and the refusal comes from Run.
  description.program_name = "orva-2";
  const std::unique_ptr<TcRunnerPath> runner = Open(Pack(description));
  try {
    runner->Run();
    ADD_FAILURE() << "an algorithm was made for orva-2";
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(), "Для типа проекта \"orva-2\" обработка не определена");
  }
  // A refusal that is thrown is not also recorded as an error of the runner.
  EXPECT_FALSE(runner->HasErrors());
}

// Patches the runner can read but never install answer false before the database is asked; a
// window without a connection is refused next.
TEST_F(RunnerDescriptionTest, RefusesConditionsItCannotCheck) {
  struct Case {
    const char* label;
    std::optional<Description> description;
    std::string message;
  };
  const auto typed = [](const char* type) {
    Description description;
    description.type = type;
    return description;
  };
  // An archive without a description, and TYPE 0 or 1, get past the constructor and fail in
  // CheckConditions; TYPE 5 and an empty description file already fail in the constructor. TYPE 2
  // and 3 pass the mode check and stop at the connection.
  const Case cases[] = {
      {"no description", std::nullopt,
       "Архів патча не містить файлу опису (*.ini): патч не може бути встановлений"},
      {"TYPE 0", typed("0"),
       "Для режиму оновлення \"0\" перевірку версії не передбачено: патч не може бути "
       "встановлений"},
      {"TYPE 1", typed("1"),
       "Для режиму оновлення \"1\" перевірку версії не передбачено: патч не може бути "
       "встановлений"},
      {"TYPE 3 without a connection", typed("3"), "Підключення до бази даних відсутнє"},
      {"TYPE 2 without a connection", typed("2"), "Підключення до бази даних відсутнє"},
  };
  for (const Case& c : cases) {
    PatchBuilder builder;
    // With nullopt no init.ini is written, and the archive holds the script alone.
    if (c.description)
      builder.Describe(*c.description);
    builder.Add("UPD1.0.0.5/010_a.sql", "select 1;");
    const std::unique_ptr<TcRunnerPath> runner = Open(builder.Pack());
    // Checked before the call as well, so that the message and the error state below can come from
    // CheckConditions alone. LastMessage answers empty text while nothing is recorded.
    EXPECT_FALSE(runner->HasErrors()) << c.label;
    EXPECT_EQ(runner->LastMessage(), "") << c.label;
    EXPECT_FALSE(runner->CheckConditions()) << c.label;
    EXPECT_EQ(runner->LastMessage(), c.message) << c.label;
    EXPECT_TRUE(runner->HasErrors()) << c.label;
  }
}

}  // namespace
}  // namespace korvex
