// A run reads the items after the running one ahead of their turn; what it shows must not change
// by that: a damaged item after good ones still ends the run at its turn with the reader's own
// message, not at all when a stop came first, and a stop or a signal leaves no reading thread,
// open file or unpacked copy behind.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../support/archive_damage.h"
#include "../support/file_size_limit.h"
#include "../support/process_holdings.h"
#include "../support/random_bytes.h"
#include "db/ora_script.h"
#include "engine_fixture.h"
#include "package/zip_archive.h"
#include "platform/interruption.h"
#include "platform/password.h"

namespace korvex::test {
namespace {

using Texts = std::vector<std::string>;

const std::string kStopped = "Модифікація припинена користувачем\r\n";

std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// An item of `statements` rows into orders, padded to about `size` bytes with a comment.
std::string OrdersItem(int first_id, int statements, size_t size) {
  std::string text;
  for (int i = 0; i < statements; ++i) {
    text +=
        "insert into orders (id, customer_id) values (" + std::to_string(first_id + i) + ", 1);\n";
  }
  if (text.size() < size)
    text += "/* " + std::string(size - text.size(), 'p') + " */\n";
  return text;
}

// What the reader says of an entry when it is read on its own, as a run reads it at its turn:
// into memory, or into the file beside the archive that a BLOB item goes to.
std::string ReadError(const std::string& archive, const std::string& name, bool to_file) {
  auto zip = ZipReader::OpenFile(archive);
  zip->SetPassword(ArchivePassword(kPatchPassword));
  for (size_t i = 0; i < zip->Count(); ++i) {
    if (zip->Entry(i).name != name)
      continue;
    try {
      if (to_file)
        zip->ExtractToFile(i, archive + ".item", FileSync::Temporary);
      else
        zip->Extract(i);
    } catch (const Error& error) {
      return error.what();
    }
    return "read whole";
  }
  return "no entry " + name;
}

// `condition` within `seconds`, looked at every few milliseconds.
bool Becomes(const std::function<bool()>& condition, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return condition();
}

class EngineReadAheadTest : public EngineTest {
 protected:
  EngineReadAheadTest() { SetSetting("PROGRAM_VERSION_ORVA", "1.0.0.4"); }
  // `count` script items 300_large.sql, 310_large.sql, ... of 1.0.0.6, each two rows into orders
  // (ids 100 and 101, 110 and 111, ...) padded to about `size` bytes; their step texts in turn.
  Texts AddLargeItems(int count, size_t size) {
    Texts items;
    for (int i = 0; i < count; ++i) {
      const std::string name = std::to_string(300 + i * 10) + "_large.sql";
      builder_.Add("UPD1.0.0.6/" + name, OrdersItem(100 + i * 10, 2, size));
      items.push_back("UPD1.0.0.6\\" + name);
    }
    return items;
  }
  PatchBuilder builder_{"orders"};
};

// Good items of 1.0.0.6, then the damaged one, then one more. Small items run together, large ones
// one by one; either way the run ends when the damaged one's turn comes, unless a stop came before.
// A BLOB item whose file cannot be written (the disk is full) ends it the same way.
TEST_F(EngineReadAheadTest, ADamagedItemAfterGoodOnesEndsTheRunAtItsTurn) {
  struct Case {
    const char* label;
    size_t item_size;
    bool stop_before_it;
    bool blob = false;
    bool full_disk = false;
  };
  for (const Case& c :
       {Case{"small items", 2'000, false}, Case{"large items", 300'000, false},
        Case{"a stop before its turn", 300'000, true}, Case{"a BLOB item", 2'000, false, true},
        Case{"a BLOB item on a full disk", 2'000, false, true, true}}) {
    SCOPED_TRACE(c.label);
    db::OraScript().Errors.clear();  // the shared list still holds the previous run's errors
    PatchBuilder builder{"orders"};
    const Texts good = {"UPD1.0.0.6\\030_a.sql", "UPD1.0.0.6\\040_b.sql", "UPD1.0.0.6\\050_c.sql"};
    builder.Add("UPD1.0.0.6/030_a.sql", OrdersItem(10, 3, c.item_size))
        .Add("UPD1.0.0.6/040_b.sql", OrdersItem(20, 3, c.item_size))
        .Add("UPD1.0.0.6/050_c.sql", OrdersItem(30, 3, c.item_size))
        .Add("UPD1.0.0.6/070_after.sql", OrdersItem(50, 3, c.item_size));
    const std::string spoiled = c.blob ? "060_damaged.bfb" : "060_damaged.sql";
    builder.Add("UPD1.0.0.6/" + spoiled,
                c.blob ? std::string(3 << 20, 'b') : OrdersItem(40, 3, c.item_size));
    const std::string archive = builder.Describe(Describe()).Pack();
    const std::string folder = std::filesystem::path(archive).parent_path().string();
    const std::set<std::string> beside = FilesIn(folder);
    if (!c.full_disk)
      CorruptEntry(archive, "UPD1.0.0.6/" + spoiled);
    RecordingProgress progress;
    if (c.stop_before_it)
      progress.stop_after = good[1];
    Installed installed = PreparePatch(archive, progress);
    std::string message;
    if (c.full_disk) {
      const ScopedFileSizeLimit full(1 << 20);
      message = ReadError(archive, "UPD1.0.0.6/" + spoiled, true);
      installed.algorithm->Execute();
    } else {
      message = ReadError(archive, "UPD1.0.0.6/" + spoiled, c.blob);
      ASSERT_TRUE(message.starts_with("Пошкоджено файл \"UPD1.0.0.6/" + spoiled + "\"")) << message;
      installed.algorithm->Execute();
    }
    EXPECT_EQ(FilesIn(folder), beside);

    // Folder 1.0.0.5 runs in the first case only: it stays installed after it.
    Texts expected = {"UPD1.0.0.6\\010_orders.sql", "UPD1.0.0.6\\020_order_rows.sql"};
    expected.insert(expected.end(), good.begin(), good.end() - (c.stop_before_it ? 1 : 0));
    Texts steps;
    for (const std::string& step : ItemSteps(progress)) {
      if (step.starts_with("UPD1.0.0.6"))
        steps.push_back(step);
    }
    EXPECT_EQ(steps, expected);
    const std::string errant = progress.Log("ErrantScripts.txt");
    if (c.stop_before_it) {
      EXPECT_EQ(installed.algorithm->ErrorText(), "");
      EXPECT_EQ(errant, kStopped);
    } else {
      EXPECT_EQ(installed.algorithm->ErrorText(), message);
      EXPECT_TRUE(errant.starts_with(message)) << errant;
    }
    // The items before it ran (their work undone with the folder), none from it on. A failed run
    // hands the cut folder's log over with the closing one.
    const std::string log =
        progress.Log(c.stop_before_it ? "UPD1.0.0.6.txt" : "ServiceScripts.txt");
    const std::string last_ran = c.stop_before_it ? "20" : "30";
    EXPECT_NE(log.find("values (" + last_ran + ", 1)"), std::string::npos) << log.substr(0, 3000);
    for (const char* never : {"values (40, 1)", "values (50, 1)"})
      EXPECT_EQ(log.find(never), std::string::npos) << never;
    if (c.stop_before_it) {
      EXPECT_EQ(log.find("values (30, 1)"), std::string::npos);
    }
    EXPECT_EQ(CommittedSettings(),
              (Settings{{"PROGRAM_VERSION_ORVA", "1.0.0.5"}, {"UPDATE_VERSION_ORVA", "1.0.0.6"}}));
  }
}

// Scripts read ahead into memory run as they run when each is read at its turn: the same steps,
// logs, error entries and data, for items run one by one (UTF-8, with a byte-order mark, Windows-
// 1251, one with a failing statement) and small ones run together. Each item waits a moment on the
// server, so the items after it are read ahead meanwhile.
TEST_F(EngineReadAheadTest, ScriptsReadAheadRunAsWhenReadAtTheirTurn) {
  database_.Admin("create table notes (id integer primary key, note text)");
  database_.Admin("alter table notes owner to " + database_.Role());
  PatchBuilder builder;
  const auto item = [](int first_id, const std::string& note, size_t size) {
    std::string text = "select pg_sleep(0.05);\n";
    for (int id = first_id; text.size() < size; ++id)
      text += "insert into notes values (" + std::to_string(id) + ", '" + note + "');\n";
    return text;
  };
  builder.Add("UPD1.0.0.5/010_utf8.sql", item(1'000, "примітка", 200'000))
      .Add("UPD1.0.0.5/020_bom.sql", "\xEF\xBB\xBF" + item(20'000, "з міткою", 150'000))
      .Add("UPD1.0.0.5/030_cp1251.sql",
           item(40'000, "\xEF\xF0\xE8\xEC\xB3\xF2\xEA\xE0", 180'000))  // "примітка"
      .Add("UPD1.0.0.5/040_failing.sql",
           item(60'000, "a", 100'000) + "insert into notes values (1000, 'twice');\n")
      .Add("UPD1.0.0.5/050_small.sql", item(80'000, "b", 2'000))
      .Add("UPD1.0.0.5/060_small.sql", item(90'000, "c", 2'000))
      .Add("UPD1.0.0.5/070_last.sql", item(100'000, "d", 120'000));
  const std::string archive = builder.Describe(Describe()).Pack();

  struct Outcome {
    Texts steps;
    std::vector<std::pair<std::string, std::string>> logs;
    std::string error;
    Settings settings;
    std::optional<std::string> notes;
  };
  const auto run = [&](std::optional<uint64_t> memory_ahead) {
    database_.Admin("truncate notes");
    database_.Admin("delete from dict_setting");
    SetSetting("PROGRAM_VERSION_ORVA", "1.0.0.4");
    db::OraScript().Errors.clear();
    db::ClearLog();
    RecordingProgress progress;
    Installed installed = PreparePatch(archive, progress);
    if (memory_ahead)
      installed.algorithm->SetMemoryAhead(*memory_ahead);
    installed.algorithm->Execute();
    return Outcome{ItemSteps(progress), progress.logs, installed.algorithm->ErrorText(),
                   CommittedSettings(),
                   database_.AdminValue("select count(*) || ' ' || sum(id) || ' ' || "
                                        "md5(string_agg(note, ',' order by id)) from notes")};
  };
  const Outcome at_their_turn = run(0);
  const Outcome ahead = run(std::nullopt);
  EXPECT_EQ(ahead.steps, at_their_turn.steps);
  EXPECT_EQ(ahead.logs, at_their_turn.logs);
  EXPECT_EQ(ahead.error, at_their_turn.error);
  EXPECT_EQ(ahead.settings, at_their_turn.settings);
  EXPECT_EQ(ahead.notes, at_their_turn.notes);
  // What both show is the run itself: every item, and the failing statement in the error list.
  EXPECT_EQ(at_their_turn.steps.size(), 7u);
  const auto errant =
      std::find_if(at_their_turn.logs.begin(), at_their_turn.logs.end(),
                   [](const auto& log) { return log.first == "ErrantScripts.txt"; });
  ASSERT_NE(errant, at_their_turn.logs.end());
  EXPECT_NE(errant->second.find("twice"), std::string::npos) << errant->second.substr(0, 2000);
}

// A stop while the items after it are being read ahead (they are larger together than what may
// be held ahead, so the reading thread is still at work or waiting for room): once the run is
// over, no thread, open file or unpacked copy (in memory or in a file) is left, and the run is a
// stopped one as before.
TEST_F(EngineReadAheadTest, AStopWhileItemsAreReadAheadLeavesNothingBehind) {
  const Texts items = AddLargeItems(8, 6 << 20);
  // BLOB items go to a file ahead of their turn, one at a time; it never comes.
  builder_.Add("UPD1.0.0.6/315_blob.bfb", std::string(3 << 20, 'b'))
      .Add("UPD1.0.0.6/325_blob.bfb", std::string(3 << 20, 'c'));
  const std::string archive = builder_.Describe(Describe()).Pack();
  const std::string folder = std::filesystem::path(archive).parent_path().string();
  RecordingProgress progress;
  progress.stop_after = items[1];
  std::set<std::string> beside;
  size_t threads_at_stop = 0;
  bool file_at_stop = false;
  progress.on_step = [&](const TProgressParam& step) {
    if (step.Text != items[1])
      return;
    threads_at_stop = Holdings().threads;
    for (const std::string& name : FilesIn(folder))
      file_at_stop = file_at_stop || !beside.contains(name);
  };
  Installed installed = PreparePatch(archive, progress);
  const ProcessHoldings before = Holdings();
  beside = FilesIn(folder);

  installed.algorithm->Execute();

  EXPECT_EQ(threads_at_stop, before.threads + 1) << "the reading thread was at work at the stop";
  EXPECT_TRUE(file_at_stop) << "the BLOB item waited in a file beside the archive";
  EXPECT_EQ(HoldingsSettledTo(before), before);
  EXPECT_EQ(FilesIn(folder), beside);
  EXPECT_EQ(ItemSteps(progress).back(), items[1]);
  EXPECT_EQ(progress.Log("ErrantScripts.txt"), kStopped);
  EXPECT_EQ(CommittedSettings(),
            (Settings{{"PROGRAM_VERSION_ORVA", "1.0.0.5"}, {"UPDATE_VERSION_ORVA", "1.0.0.6"}}));
}

// A signal from outside (SIGINT, SIGTERM) while the first of two large BLOB items after the
// running item is still being read into its file beside the archive: the run ends as an interrupted
// one, the running item's work rolled back, the interruption the last line of ErrantScripts.txt, no
// item after it run, and no reading thread, open file or file beside the archive is left.
TEST_F(EngineReadAheadTest, ASignalWhileItemsAreReadAheadEndsTheRunAndLeavesNothingBehind) {
  const Texts items = AddLargeItems(4, 1 << 20);
  // Bytes that do not compress, so reading one takes a while.
  builder_.Add("UPD1.0.0.6/305_blob.bfb", RandomBytes(24 << 20, 1))
      .Add("UPD1.0.0.6/315_blob.bfb", RandomBytes(24 << 20, 2));
  const std::string archive = builder_.Describe(Describe()).Pack();
  const std::string folder = std::filesystem::path(archive).parent_path().string();
  for (auto [number, name] : {std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"}}) {
    SCOPED_TRACE(name);
    db::OraScript().Errors.clear();  // the shared list still holds the previous run's errors
    CaughtSignals signals(module_.ossnMain());
    RecordingProgress progress;
    std::set<std::string> beside;
    size_t threads_at_signal = 0;
    std::set<std::string> new_at_signal;
    progress.on_step = [&](const TProgressParam& step) {
      if (step.Text != items[0])
        return;
      // Sent once the reading thread has begun the BLOB item's file, as a user's Ctrl+C or a
      // service manager's stop would come, to the process rather than to a thread of it.
      const auto new_files = [&] {
        new_at_signal.clear();
        for (const std::string& file : FilesIn(folder)) {
          if (!beside.contains(file))
            new_at_signal.insert(file);
        }
        return !new_at_signal.empty();
      };
      EXPECT_TRUE(Becomes(new_files, 10)) << "the BLOB item was not read ahead";
      threads_at_signal = Holdings().threads;
      ASSERT_EQ(kill(getpid(), number), 0);
      EXPECT_TRUE(Becomes(InterruptRequested, 5));
    };
    Installed installed = PreparePatch(archive, progress);
    const ProcessHoldings before = Holdings();
    beside = FilesIn(folder);

    installed.algorithm->Execute();

    EXPECT_EQ(threads_at_signal, before.threads + 1) << "the reading thread was at work";
    // The item's file was still being written at the signal: the temporary file beside its name.
    ASSERT_EQ(new_at_signal.size(), 1u);
    EXPECT_TRUE(new_at_signal.begin()->starts_with(
        std::filesystem::path(archive).filename().string() + ".ahead.tmp-"))
        << *new_at_signal.begin();
    EXPECT_EQ(HoldingsSettledTo(before), before);
    EXPECT_EQ(FilesIn(folder), beside);
    EXPECT_EQ(ItemSteps(progress).back(), items[0]);
    const std::string interrupted = std::string("Модифікацію перервано сигналом ") + name;
    const std::string errant = progress.Log("ErrantScripts.txt");
    EXPECT_TRUE(errant.ends_with(interrupted + "\r\n")) << errant;
    const std::string log = progress.Log("UPD1.0.0.6.txt");
    EXPECT_NE(log.find("create table orders"), std::string::npos) << log.substr(0, 3000);
    // The item whose turn had come when the signal did is not begun either.
    for (const char* never :
         {"values (100, 1)", "values (110, 1)", "values (120, 1)", "values (130, 1)"})
      EXPECT_EQ(log.find(never), std::string::npos) << never;
    EXPECT_FALSE(TableExists("orders")) << "the cut folder's work was rolled back";
    EXPECT_EQ(CommittedSettings(),
              (Settings{{"PROGRAM_VERSION_ORVA", "1.0.0.5"}, {"UPDATE_VERSION_ORVA", "1.0.0.6"}}));
  }
}

// A signal while the run waits for a BLOB item that is still being read ahead: the reading is cut
// short, and the item is neither read again at its turn nor run.
TEST_F(EngineReadAheadTest, ASignalWhileTheRunWaitsForAnItemLeavesItUnreadAndUnrun) {
  const Texts items = AddLargeItems(1, 1 << 20);
  // Bytes that do not compress, so reading them takes far longer than the item before them runs.
  builder_.Add("UPD1.0.0.6/305_blob.bfb", RandomBytes(48 << 20, 3));
  const std::string archive = builder_.Describe(Describe()).Pack();
  db::OraScript().Errors.clear();
  CaughtSignals signals(module_.ossnMain());
  RecordingProgress progress;
  std::thread signaller;
  progress.on_step = [&](const TProgressParam& step) {
    if (step.Text != items[0])
      return;
    // Once the item before the BLOB item has run, while the run waits for the BLOB item's file.
    signaller = std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      kill(getpid(), SIGINT);
    });
  };
  Installed installed = PreparePatch(archive, progress);
  installed.algorithm->Execute();
  signaller.join();

  EXPECT_EQ(ItemSteps(progress).back(), items[0]) << "the BLOB item was begun";
  const std::string errant = progress.Log("ErrantScripts.txt");
  EXPECT_TRUE(errant.ends_with("Модифікацію перервано сигналом SIGINT\r\n")) << errant;
  EXPECT_NE(progress.Log("UPD1.0.0.6.txt").find("values (100, 1)"), std::string::npos);
  EXPECT_FALSE(TableExists("orders")) << "the cut folder's work was rolled back";
  EXPECT_EQ(CommittedSettings(),
            (Settings{{"PROGRAM_VERSION_ORVA", "1.0.0.5"}, {"UPDATE_VERSION_ORVA", "1.0.0.6"}}));
}

}  // namespace
}  // namespace korvex::test
