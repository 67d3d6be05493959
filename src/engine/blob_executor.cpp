#include <optional>
#include <utility>
#include <vector>

#include "db/dialect.h"
#include "db/main_data_module.h"
#include "db/ora_script.h"
#include "db/session.h"
#include "engine/executors.h"
#include "package/xml_document.h"
#include "package/zip_archive.h"
#include "platform/text.h"

namespace korvex {

namespace {

constexpr std::string_view kDataExtension = ".vbv";
constexpr std::string_view kLobVariable = "blob_field";

// One "table" element of the description.
struct BlobUpdate {
  std::string table;
  std::vector<std::pair<std::string, std::string>> keys;  // column, value
  db::LobKind kind = db::LobKind::Blob;
  std::string column;
  std::string data_name;
};

BlobUpdate ReadUpdate(pugi::xml_node table) {
  BlobUpdate update;
  update.table = table.attribute("table_name").value();
  for (pugi::xml_node child : table.children()) {
    if (child.type() != pugi::node_element || !IsTextElement(child))
      continue;
    const std::string_view name = child.name();
    if (name == "key_field") {
      update.keys.emplace_back(child.attribute("field").value(), child.child_value());
    } else if (name == "field_type") {
      update.kind = SameText(child.child_value(), "CLOB") ? db::LobKind::Clob : db::LobKind::Blob;
    } else if (name == "blob_field") {
      update.column = child.attribute("field").value();
      update.data_name = std::string(child.child_value()) + std::string(kDataExtension);
    }
  }
  return update;
}

// The first table or column name that may not reach SQL text, if any.
std::optional<std::string> UnsafeName(const BlobUpdate& update) {
  std::vector<const std::string*> names = {&update.table, &update.column};
  for (const auto& key : update.keys)
    names.push_back(&key.first);
  for (const std::string* name : names) {
    if (!db::IsSqlIdentifier(*name))
      return *name;
  }
  return std::nullopt;
}

// Key values are bound as ":key_1", ":key_2", ... instead of being pasted into the condition.
std::string BindKeys(const BlobUpdate& update, db::Variables& variables) {
  std::string condition;
  for (size_t i = 0; i < update.keys.size(); ++i) {
    const std::string variable = "key_" + std::to_string(i + 1);
    if (!condition.empty())
      condition += " and ";
    condition += update.keys[i].first + " = :" + variable;
    variables.Set(variable, update.keys[i].second);
  }
  return condition;
}

// The statement followed by the bound key values, so the log says which row was updated.
std::string LogEntry(const std::string& statement, const BlobUpdate& update) {
  std::string entry = statement;
  for (size_t i = 0; i < update.keys.size(); ++i) {
    entry += "\r\n:key_" + std::to_string(i + 1) + " = " + db::QuoteLiteral(update.keys[i].second);
  }
  return entry;
}

// Fills the LOB from the first entry whose bare file name is the data name; empty when none is.
void FillLob(const ZipReader& zip, const std::string& data_name, db::TempLob& lob) {
  for (size_t i = 0; i < zip.Count(); ++i) {
    if (!SameText(zip.Entry(i).file_name, data_name))
      continue;
    if (lob.Kind() == db::LobKind::Clob) {
      // Character data is text: Windows-1251 files keep their Cyrillic as UTF-8 does.
      lob.Write(DecodeUtf8OrCp1251(zip.Extract(i)));
    } else {
      zip.ExtractTo(i, [&](std::string_view bytes) { lob.Write(bytes); });
    }
    return;
  }
}

size_t DescriptionIndex(const ZipReader& zip, const std::string& item_name) {
  for (size_t i = 0; i < zip.Count(); ++i) {
    const std::string& name = zip.Entry(i).file_name;
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && SameText(std::string_view(name).substr(dot), ".xml"))
      return i;
  }
  throw Error("В архіві \"" + item_name + "\" немає файлу опису (.xml)");
}

}  // namespace

bool TcBlobExecutor::Execute(const TrExecutorParams& params) {
  TcBaseExecutor::Execute(params);
  if (params.Data == nullptr || params.Data->kind != ItemStream::Kind::Bytes)
    return true;
  db::TcOraScript& script = db::OraScript();
  db::Session& session = db::dmMain().ossnMain();
  // A BLOB item may be hundreds of MB: read from its file, or its bytes handed over, not copied.
  const auto zip = params.Data->file.empty()
                       ? ZipReader::OpenMemory(std::move(params.Data->content), params.FileName)
                       : ZipReader::OpenFile(params.Data->file);
  const auto document = LoadXmlDocument(zip->Extract(DescriptionIndex(*zip, params.FileName)));

  bool result = true;
  for (pugi::xml_node table : document->document_element().children("table")) {
    const BlobUpdate update = ReadUpdate(table);
    if (const auto unsafe = UnsafeName(update)) {
      script.Errors.push_back("Недопустима назва таблиці або поля \"" + *unsafe + "\" в архіві \"" +
                              params.FileName + "\"; таблицю пропущено");
      result = false;
      continue;
    }
    db::Variables variables;
    const std::string statement = session.GetDialect().BlobUpdateStatement(
        update.table, update.column, BindKeys(update, variables));
    const std::shared_ptr<db::TempLob> lob = session.CreateTemporaryLob(update.kind);
    FillLob(*zip, update.data_name, *lob);
    variables.BindLob(kLobVariable, lob);

    script.Log.push_back(LogEntry(statement, update));
    TimedRun timed(*this, [&] { script.Log.push_back(ElapsedText()); });
    try {
      session.Execute(statement, &variables);
    } catch (const db::DatabaseError& error) {
      // A database error costs this table only; the next one still runs.
      script.Errors.push_back(error.what());
      result = false;
    }
  }
  return result;
}

}  // namespace korvex
