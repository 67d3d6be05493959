// Loading the update-handler library and calling its two entry points, with fixture libraries.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "../../support/temp_folder.h"
#include "engine/update_handler.h"
#include "platform/dynamic_library.h"
#include "platform/errors.h"

namespace korvex {
namespace {

// KORVEX_FIXTURE_LIBRARIES has to be defined by the build as the folder of the fixture libraries.
std::string Fixture(const std::string& name) {
  return std::string(KORVEX_FIXTURE_LIBRARIES) + "/" + name + ".so";
}

// Turns the outcome into text so that one table can compare it. "(loaded)" equals none of the
// expected messages, so an unexpected success shows up as a mismatch.
std::string LoadError(const std::string& path) {
  TUpdateHandlerMethodMapper mapper;
  try {
    mapper.Load(path);
  } catch (const Error& error) {
    return error.what();
  }
  return "(loaded)";
}

TEST(UpdateHandlerTest, LoadErrorsNameWhatIsMissing) {
  test::TempFolder folder;
  const std::string missing = folder.File("uh.so");
  const std::string not_a_library = folder.Write("text.so", "this is not a shared library\n");
  struct Case {
    std::string path;
    std::string expected;
  };
  // The cases follow the stages of a load: file present, library loadable, SetConnectionStr found,
  // HandleEvent found. The last fixture gets past the third stage, as the message names only the
  // fourth.
  const Case cases[] = {
      {missing, "Не знайдено файл " + missing},
      {not_a_library, "Невдалось завантажити бiблiотеку " + not_a_library},
      {Fixture("patch_without_entry"), "Невдалося отримати адресу метода SetConnectionStr"},
      {Fixture("handler_without_event"), "Невдалося отримати адресу метода HandleEvent"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoadError(c.path), c.expected);
  }
}

// The fixture handler keeps what it was given; a second handle on the same library reads it.
class HandlerEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mapper_.Load(path_));
    // Loading the same path again gives access to the same library state, so the probe sees what
    // the mapper's calls left there.
    probe_ = DynamicLibrary::Load(path_);
    ASSERT_NE(probe_, nullptr);
  }
  std::string LastConnection() const { return probe_->Function<const char*()>("LastConnection")(); }
  // Points at three values in the library: event, flag and the third argument. They are read after
  // each call, before the next one can replace them.
  const int32_t* LastEvent() const { return probe_->Function<const int32_t*()>("LastEvent")(); }

  const std::string path_ = Fixture("handler_events");
  TUpdateHandlerMethodMapper mapper_;
  std::unique_ptr<DynamicLibrary> probe_;
};

TEST_F(HandlerEventsTest, PassesTheConnectionText) {
  mapper_.SetConnection("patch_user/Секрет 1@");
  EXPECT_EQ(LastConnection(), "patch_user/Секрет 1@");
}

TEST_F(HandlerEventsTest, AnswersPerEvent) {
  struct Case {
    uint8_t event;
    uint8_t flag;
    bool answer;
  };
  // Only event 2 answers false, which shows that the handler's own answer is passed back and not a
  // constant.
  const Case cases[] = {{0, 0, true}, {1, 1, true}, {2, 1, false},
                        {3, 0, true}, {4, 0, true}, {5, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.event));
    EXPECT_EQ(mapper_.HandleEvent(c.event, c.flag, -1), c.answer);
    const int32_t* seen = LastEvent();
    EXPECT_EQ(seen[0], c.event);
    EXPECT_EQ(seen[1], c.flag);
    EXPECT_EQ(seen[2], -1);
  }
}

// A fresh mapper throws for a missing file, so true here means that the second path was not even
// looked at. Event 2 still gets its false from the first library.
TEST_F(HandlerEventsTest, ASecondLoadKeepsTheFirstLibrary) {
  EXPECT_TRUE(mapper_.Load("/nonexistent/uh.so"));
  EXPECT_FALSE(mapper_.HandleEvent(2, 1, -1));
}

// This fixture fails only at the second entry point, after the first was found. The mapper must
// then refuse calls with an assertion, and must not count the failed attempt as its one load, or
// the good library would never be bound.
TEST(UpdateHandlerTest, AFailedLoadLeavesNothingHalfBound) {
  TUpdateHandlerMethodMapper mapper;
  EXPECT_THROW(mapper.Load(Fixture("handler_without_event")), Error);
  EXPECT_THROW(mapper.HandleEvent(0, 0, -1), AssertionError);
  ASSERT_TRUE(mapper.Load(Fixture("handler_events")));
  EXPECT_TRUE(mapper.HandleEvent(0, 0, -1));
}

}  // namespace
}  // namespace korvex
