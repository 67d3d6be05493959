// The project-type factory: the five project codes, its messages, and the table of two slots whose
// count never goes down. The story runs on a fresh table of its own, so it holds when repeated.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "db/engines.h"
#include "db/main_data_module.h"
#include "engine/algorithm_patch.h"
#include "engine/method.h"
#include "package/xml_document.h"
#include "package/zip_archive.h"
#include "platform/errors.h"
#include "runner_patch.h"

namespace korvex {
namespace {

// A parameter source that hands out a fixed record and answers a given count.
class FixedSource : public IParamStructSource {
 public:
  FixedSource(TParamStruct params, int answer) : params_(std::move(params)), answer_(answer) {}
  int FillParamStruct(const std::set<int>&, TParamStruct& out) override {
    out = params_;
    return answer_;
  }

 private:
  TParamStruct params_;
  int answer_;
};

std::string CreateError(const std::string& code, IParamStructSource& source,
                        IProgressUpdater& progress) {
  std::unique_ptr<IAlgorithmExecutor> algorithm;
  try {
    CreateAlgorithm(code, &source, &progress, algorithm);
  } catch (const Error& error) {
    EXPECT_EQ(algorithm, nullptr) << code;
    return error.what();
  }
  return "(made)";
}

TEST(MethodFactoryTest, MakesAtMostTwoAlgorithmsForTheFiveCodes) {
  ScopedAlgorithmTable fresh_table;
  // The algorithm reads its service scripts from the engine's dialect; no server is reached.
  db::TdmMain module(db::CreateSession(db::kPostgresEngine));
  db::ScopedDataModule scope(module);
  test::PatchBuilder builder;
  builder.Describe(test::Description()).Add("UPD1.0.0.5/010_a.sql", "select 1;");
  const std::unique_ptr<ZipReader> zip = ZipReader::OpenFile(builder.Pack());
  const auto document = LoadXmlDocument(test::Description().Bytes());
  TParamStruct params;
  params.Document = document.get();
  params.Zip = zip.get();
  params.InstalledVersion = "1.0.0.4";
  params.FinalVersion = "1.0.0.7";
  params.IniFileName = "init.ini";
  params.ProductName = "orva";
  FixedSource source(params, 6);
  FixedSource short_source(params, 4);
  test::RecordingProgress progress;

  const auto unknown_code = [&](const std::string& code) {
    return "Для типа проекта \"" + code + "\" обработка не определена";
  };
  EXPECT_EQ(CreateError("", source, progress), unknown_code(""));
  EXPECT_EQ(CreateError("ORVA2", source, progress), unknown_code("ORVA2"));
  EXPECT_EQ(CreateError(" ORVA", source, progress), unknown_code(" ORVA"));
  EXPECT_EQ(CreateError("ORVA", short_source, progress), "Assertion failure");
  std::unique_ptr<IAlgorithmExecutor> none;
  EXPECT_THROW(CreateAlgorithm("ORVA", nullptr, &progress, none), AssertionError);
  EXPECT_THROW(CreateAlgorithm("ORVA", &source, nullptr, none), AssertionError);

  // Releasing nothing does nothing; an algorithm the factory did not make is refused and kept.
  ReleaseAlgorithm(none);
  std::unique_ptr<IAlgorithmExecutor> foreign =
      std::make_unique<TcAlgorithmPatch>(params, &progress);
  try {
    ReleaseAlgorithm(foreign);
    ADD_FAILURE() << "a foreign algorithm was released";
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(),
                 "Обьект Алгоритм не уничтожен по причине отсутствия его в списке\r\n");
  }
  EXPECT_NE(foreign, nullptr);

  // The refusals above made nothing, so two algorithms can still be made.
  std::unique_ptr<IAlgorithmExecutor> first;
  std::unique_ptr<IAlgorithmExecutor> second;
  ASSERT_TRUE(CreateAlgorithm("orva", &source, &progress, first));
  ASSERT_TRUE(CreateAlgorithm("Meq", &source, &progress, second));
  EXPECT_NE(dynamic_cast<TcAlgorithmPatch*>(first.get()), nullptr);
  ReleaseAlgorithm(second);
  EXPECT_EQ(second, nullptr);
  ReleaseAlgorithm(first);
  EXPECT_EQ(first, nullptr);

  // A code is checked before the count: every known code now meets the full table, an unknown one
  // is still refused for what it is.
  const std::string full = "кол-во создаваемых обьектов должно быть не больше длины массива\r\n";
  for (const char* code : {"ORVA", "orva", "MEQ", "zyd", "XWK", "Juv"}) {
    EXPECT_EQ(CreateError(code, source, progress), full) << code;
  }
  EXPECT_EQ(CreateError("QRT", source, progress), unknown_code("QRT"));
}

}  // namespace
}  // namespace korvex
