// Reading the group priorities from a description's ALGORITHM element, and the priority each group
// of a version folder gets from them.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/algorithm_patch.h"
#include "package/xml_document.h"
#include "platform/errors.h"

namespace korvex {
namespace {

using Entries = std::vector<std::pair<std::string, int>>;

// How the description is parsed: as the runner parses it, or keeping every comment and every run
// of white space as nodes of their own, which the reading must ignore all the same.
enum class Parse { kAsTheRunner, kKeepingEverything };
// Tables loop over both modes with one expected result, so a reading that depends on comment or
// white space nodes fails in the second mode.
constexpr Parse kParses[] = {Parse::kAsTheRunner, Parse::kKeepingEverything};

// The priorities of a description holding `algorithm` (no ALGORITHM element when absent).
TAlgorithmPriorities Read(const std::optional<std::string>& algorithm,
                          Parse parse = Parse::kAsTheRunner) {
  // An absent `algorithm` leaves the element out, while an empty string still writes an empty
  // ALGORITHM element, so the two cases stay distinct.
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PATCH><TYPE>3</TYPE>" +
                          (algorithm ? "<ALGORITHM>" + *algorithm + "</ALGORITHM>" : "") +
                          "</PATCH>";
  TAlgorithmPriorities priorities;
  if (parse == Parse::kAsTheRunner) {
    priorities.Read(*LoadXmlDocument(xml));
  } else {
    pugi::xml_document document;
    // By default pugixml drops comments and text made only of white space; the two extra flags
    // keep them as nodes. The check is EXPECT because the ASSERT macros need a function returning
    // void.
    EXPECT_TRUE(document.load_string(
        xml.c_str(), pugi::parse_default | pugi::parse_comments | pugi::parse_ws_pcdata));
    priorities.Read(document);
  }
  // `document` is already gone here, so the priorities have to hold their own copies of paths and
  // numbers instead of pointing into the XML tree.
  return priorities;
}

// VER_DIR with `levels` elements nested inside it, the innermost holding a priority.
std::string Nested(int levels) {
  std::string open = R"(<VER_DIR MASK="*">)";
  std::string close = "</VER_DIR>";
  for (int i = 0; i < levels; ++i) {
    open += "<A>";
    // Closing tags go in front of the VER_DIR one, so two levels give <VER_DIR
    // MASK="*"><A><A>1</A></A></VER_DIR>. VER_DIR counts as a level too, which makes Nested(100)
    // 101 deep.
    close.insert(0, "</A>");
  }
  return open + "1" + close;
}

std::string ReadError(const std::string& algorithm, Parse parse) {
  try {
    Read(algorithm, parse);
  } catch (const Error& error) {
    return error.what();
  }
  // No message in the table equals this text, so input that is wrongly accepted shows up as a
  // mismatch. Exceptions of other types are not caught here.
  return "(read)";
}

TEST(AlgorithmPrioritiesTest, ReadsTheEntries) {
  struct Case {
    const char* label;
    std::optional<std::string> algorithm;
    Entries entries;
  };
  // A path is built from element names as spelled, joined by backslashes, starting at VER_DIR. An
  // element gets an entry only when it has text of its own: <A><B>20</B></A> yields "\VER_DIR\A\B"
  // and nothing for A. White space around a number is ignored, so " 30 " reads as 30.
  const Case cases[] = {
      {"no ALGORITHM", std::nullopt, {}},
      {"an empty ALGORITHM", "", {}},
      {"white space only", "\n   \n", {}},
      {"a comment only", "<!-- nothing yet -->", {}},
      {"text beside a child element",
       R"(<VER_DIR MASK="UPD*">10<REPORTS>20</REPORTS></VER_DIR>)",
       {{"\\VER_DIR", 10}, {"\\VER_DIR\\REPORTS", 20}}},
      {"nested folders in document order",
       R"(<VER_DIR MASK="UPD*"><UPD1.0.0.5> 30 </UPD1.0.0.5><A><B>20</B></A></VER_DIR>)",
       {{"\\VER_DIR\\UPD1.0.0.5", 30}, {"\\VER_DIR\\A\\B", 20}}},
      {"comments anywhere",
       R"(<!-- a --><VER_DIR MASK="*"><!-- b -->5<!-- c --><A><!-- d -->6</A></VER_DIR>)",
       {{"\\VER_DIR", 5}, {"\\VER_DIR\\A", 6}}},
      {"white space between elements",
       "\n  <VER_DIR MASK=\"*\">\n    <A>1</A>\n    <B>2</B>\n  </VER_DIR>\n",
       {{"\\VER_DIR\\A", 1}, {"\\VER_DIR\\B", 2}}},
      {"any integer but the marker",
       R"(<VER_DIR MASK="*"><A>-5</A><B>+7</B><C>0</C></VER_DIR>)",
       {{"\\VER_DIR\\A", -5}, {"\\VER_DIR\\B", 7}, {"\\VER_DIR\\C", 0}}},
      {"VER_DIR in any letter case", R"(<ver_dir MASK="*">4</ver_dir>)", {{"\\ver_dir", 4}}},
      {"CDATA is text",
       R"(<VER_DIR MASK="*"><A><![CDATA[8]]></A></VER_DIR>)",
       {{"\\VER_DIR\\A", 8}}},
  };
  for (const Case& c : cases) {
    for (Parse parse : kParses) {
      EXPECT_EQ(Read(c.algorithm, parse).Entries(), c.entries)
          << c.label << ", parse " << static_cast<int>(parse);
    }
  }
}

TEST(AlgorithmPrioritiesTest, RefusesMalformedAlgorithms) {
  struct Case {
    const char* label;
    std::string algorithm;
    std::string message;
  };
  // Two kinds of refusal are told apart: bad values and repeated paths get a message naming the
  // path, while a wrong structure gives "Assertion failure". Repeats are found without regard to
  // letter case, and the message shows the later spelling, REPORTS after Reports. The value is
  // quoted untrimmed, hence the two spaces before "1 2". -20000 is refused although it is a valid
  // integer, and 99999999999 because it exceeds a 32-bit int.
  const Case cases[] = {
      {"a path given twice",
       R"(<VER_DIR MASK="*"><UPD1.0.0.5>1</UPD1.0.0.5>)"
       R"(<UPD1.0.0.5>2</UPD1.0.0.5></VER_DIR>)",
       "Директория \"\\VER_DIR\\UPD1.0.0.5\" в настроечном файле задана больше 1-го раза\r\n"},
      {"a path repeated in other letter case",
       R"(<VER_DIR MASK="*"><Reports>1</Reports><REPORTS>2</REPORTS></VER_DIR>)",
       "Директория \"\\VER_DIR\\REPORTS\" в настроечном файле задана больше 1-го раза\r\n"},
      {"letter O for zero", R"(<VER_DIR MASK="*"><A>1O</A></VER_DIR>)",
       "Приоритет директории \"\\VER_DIR\\A\" задан в недопустимом формате: 1O\r\n"},
      {"the marker -20000", R"(<VER_DIR MASK="*"><A>-20000</A></VER_DIR>)",
       "Приоритет директории \"\\VER_DIR\\A\" задан в недопустимом формате: -20000\r\n"},
      {"the text as written", R"(<VER_DIR MASK="*"><A> 1 2 </A></VER_DIR>)",
       "Приоритет директории \"\\VER_DIR\\A\" задан в недопустимом формате:  1 2 \r\n"},
      {"beyond an integer", R"(<VER_DIR MASK="*"><A>99999999999</A></VER_DIR>)",
       "Приоритет директории \"\\VER_DIR\\A\" задан в недопустимом формате: 99999999999\r\n"},
      {"a default that is no number", R"(<VER_DIR MASK="*">ten</VER_DIR>)",
       "Приоритет директории \"\\VER_DIR\" задан в недопустимом формате: ten\r\n"},
      {"VER_DIR without MASK", R"(<VER_DIR>5</VER_DIR>)", "Assertion failure"},
      {"MASK in other letter case", R"(<VER_DIR mask="*">5</VER_DIR>)", "Assertion failure"},
      {"a path not under VER_DIR", R"(<VER_DIR MASK="*">5</VER_DIR><SCRIPTS>3</SCRIPTS>)",
       "Assertion failure"},
      {"text straight in ALGORITHM", "5", "Assertion failure"},
      {"elements without text", R"(<VER_DIR MASK="*"><A/></VER_DIR>)", "Assertion failure"},
      // Deep enough to overflow the stack of a recursive walk, even without a sanitizer.
      {"nesting a hundred thousand deep", Nested(100000),
       "Елементи ALGORITHM в описі патча вкладені глибше за 100 рівнів\r\n"},
      {"nesting one level too deep", Nested(100),
       "Елементи ALGORITHM в описі патча вкладені глибше за 100 рівнів\r\n"},
  };
  for (const Case& c : cases) {
    for (Parse parse : kParses) {
      EXPECT_EQ(ReadError(c.algorithm, parse), c.message)
          << c.label << ", parse " << static_cast<int>(parse);
    }
  }
}

TEST(AlgorithmPrioritiesTest, GivesEachGroupItsPriority) {
  struct Case {
    const char* label;
    std::optional<std::string> algorithm;
    std::string group;
    std::optional<int> priority;  // absent: the group is not in the description
  };
  const char* defaulted = R"(<VER_DIR MASK="UPD*">5<UPD1.0.0.5>10</UPD1.0.0.5><a><b>30</b></a>)"
                          R"(<REPORTS>20</REPORTS></VER_DIR>)";
  const char* no_default = R"(<VER_DIR MASK="upd*"><REPORTS>20</REPORTS></VER_DIR>)";
  // Lookup order is own entry, then mask with default, then error; without ALGORITHM each group
  // would get 0. An entry is matched by its full path below VER_DIR, so "A\B" finds 30 but "B"
  // alone finds nothing. With two VER_DIR elements the later mask replaces the earlier one while
  // the default 1 from the first survives: B7 gets 1 and A7 is refused.
  const Case cases[] = {
      {"no ALGORITHM: everything 0", std::nullopt, "SCRIPTS", 0},
      {"an own entry", defaulted, "UPD1.0.0.5", 10},
      {"a matching folder takes the default", defaulted, "UPD1.0.0.7", 5},
      {"a subfolder group", defaulted, "REPORTS", 20},
      {"a nested group, names in any letter case", defaulted, "A\\B", 30},
      {"an own entry wins over the mask", R"(<VER_DIR MASK="*">5<X>1</X></VER_DIR>)", "X", 1},
      {"not matching, no entry", defaulted, "SCRIPTS", std::nullopt},
      {"only the own path counts", defaulted, "B", std::nullopt},
      {"a matching group without a default", no_default, "UPD1.0.0.5", 0},
      {"the mask of the last VER_DIR",
       R"(<VER_DIR MASK="A*">1</VER_DIR><VER_DIR MASK="B*"><X>2</X></VER_DIR>)", "B7", 1},
      {"an earlier mask is replaced",
       R"(<VER_DIR MASK="A*">1</VER_DIR><VER_DIR MASK="B*"><X>2</X></VER_DIR>)", "A7",
       std::nullopt},
  };
  for (const Case& c : cases) {
    const TAlgorithmPriorities priorities = Read(c.algorithm);
    if (c.priority) {
      EXPECT_EQ(priorities.GetPriority(c.group), *c.priority) << c.label;
      // Rows with a priority end here; the rest of the body is for groups that must be refused.
      continue;
    }
    try {
      priorities.GetPriority(c.group);
      ADD_FAILURE() << "a priority for " << c.group << ": " << c.label;
    } catch (const Error& error) {
      // The group appears in the message as the caller passed it, without the "\VER_DIR\" prefix
      // used in the reading errors.
      EXPECT_EQ(error.what(), "Директория \"" + c.group +
                                  "\", входящая в патч, не указана в настроечном файле\r\n")
          << c.label;
    }
  }
}

}  // namespace
}  // namespace korvex
