// Report archives on a real server: the product's report tables and package (the fixture script
// examples/reports/report_schema.sql) in the test's database, owned by its role; archives
// built in memory record by record, and the dialogs a load shows recorded instead of printed.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "executors_fixture.h"
#include "shared/dialogs.h"

namespace korvex {

// A shown dialog: its caption, text and details (the buttons' dialogs have none).
struct ShownDialog {
  std::string caption;
  std::string text;
  std::string details;
};

class RecordingDialogs : public IMessageDialogs {
 public:
  int ShowButtons(const std::string& caption, const std::string& text, MsgKind,
                  const TMsgBtnInfoArray&) override {
    shown.push_back({caption, text, {}});
    return mrOk;
  }
  void ShowError(const std::string& caption, const std::string& text,
                 const std::string& details) override {
    shown.push_back({caption, text, details});
  }
  void ShowMemo(const std::string& caption, const std::string& text) override {
    shown.push_back({caption, text, {}});
  }
  std::optional<std::string> AskSaveFileName(const TSaveFileRequest&) override {
    return std::nullopt;
  }

  std::vector<ShownDialog> shown;
};

// An archive's entries, added record by record. Names use "\\" as the Windows exporter writes
// them.
class ReportArchive {
 public:
  using Fields = std::vector<std::pair<std::string, std::string>>;

  ReportArchive& Info(const std::vector<std::string>& reports) {
    std::string text = "=2.1\r\n";
    for (const std::string& report : reports)
      text += "[" + report + "]\r\nІД звіта=" + report + "\r\n";
    return File("Info.txt", text);
  }
  // A record folder's "Main.txt".
  ReportArchive& Record(const std::string& folder, const Fields& fields) {
    std::string text;
    for (const auto& [name, value] : fields)
      text += name + "=" + value + "\r\n";
    return File(folder + "\\Main.txt", text);
  }
  ReportArchive& File(const std::string& name, std::string bytes) {
    entries_.emplace_back(name, std::move(bytes));
    return *this;
  }
  std::string Bytes() const { return MakeZip(entries_); }

 private:
  ZipEntries entries_;
};

class ReportArchiveTest : public ExecutorTest {
 protected:
  static constexpr test::TestDatabase::Options kReportSchema{
      .product_schema = false, .report_schema = true, .connect = false};

  ReportArchiveTest()
      : ExecutorTest(kReportSchema), dialogs_(std::make_shared<RecordingDialogs>()) {
    SetMessageDialogs(dialogs_);
  }
  ~ReportArchiveTest() override { SetMessageDialogs(nullptr); }

  // Runs an archive as an RBZ item.
  bool RunArchive(const std::string& bytes) {
    return Run(executor_, ItemStream::Kind::Bytes, bytes, kItem);
  }
  // Rows of a query, after the session's work is committed.
  std::vector<db::Row> Committed(const std::string& sql) {
    Session().Commit();
    return database_.AdminRows(sql);
  }

  static constexpr const char* kItem = "UPD1.0.0.5\\040_reports.rbz";

  std::shared_ptr<RecordingDialogs> dialogs_;
  TcRbzExecutor executor_;
};

}  // namespace korvex
