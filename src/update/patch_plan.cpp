/*
 * Fills a TPatchPlan in stages and turns it into text for a console or a JSON reader. Plan stops
 * at the first stage that cannot go on: without a runner it leaves only the signature and a
 * refusal, without readiness it adds session and version data, and otherwise it also collects
 * folders, lock holder, sessions, disk space and the script scan. Fields of a stage not reached
 * keep their defaults. PlanLines hides such fields behind connected and version_fits, while
 * PlanJson writes its whole document in every case. Both renderers read nothing but the plan, so
 * they need neither the session nor the runner.
 */
#include "update/patch_plan.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>

#include "db/dialect.h"
#include "db/script_splitter.h"
#include "db/session.h"
#include "db/sql_text.h"
#include "engine/runner_path.h"
#include "package/zip_archive.h"
#include "platform/text.h"
#include "update/patch_executor.h"
#include "update/run_result.h"

namespace korvex {
namespace {

using Json = nlohmann::ordered_json;

// The kind as the console shows it; JSON names it as the run's result does (ItemKindName).
const char* KindShown(const std::string& kind) {
  static const std::map<std::string, const char*> kinds = {
      {"DLL", "бібліотека"}, {"BFB", "завантаження BLOB"}, {"RBZ", "архів звітів"}};
  auto found = kinds.find(kind);
  // A kind absent from the table, "SCRIPT" included, is shown as a script.
  return found == kinds.end() ? "скрипт" : found->second;
}

// Three outcomes: unsigned, verified by a trusted key, or signed but not checked. A signature
// without a key id shows "?" in its place.
std::string SignatureText(const PatchSignatureCheck& signature) {
  if (!signature.is_signed)
    return "не підписано";
  std::string text = "підписано ключем " + (signature.key_id.empty() ? "?" : signature.key_id);
  if (signature.verified)
    return text + " (довірений, підпис дійсний)";
  return text + " (не перевірено: довірені ключі не налаштовано)";
}

// Lets a JSON reader tell a missing value from a text: an empty string becomes null, not "".
Json NullOr(const std::string& text) {
  return text.empty() ? Json(nullptr) : Json(text);
}

// The statements of each script item that cannot run inside a transaction block.
std::vector<TPlanStatement> FindNonTransactional(const TRunPlan& run, const ZipReader& zip,
                                                 const db::Dialect& dialect) {
  std::vector<TPlanStatement> found;
  for (const TPlanFolder& folder : run.folders) {
    for (const TPlanGroup& group : folder.groups) {
      for (const TPlanItem& item : group.items) {
        // The other kinds hold no SQL text to split, so their contents are not extracted here.
        if (item.kind != "SCRIPT")
          continue;
        std::string text = DecodeUtf8OrCp1251(zip.Extract(item.index));
        db::ForEachCommand(text, dialect.Syntax(), [&](db::ScriptCommand command) {
          if (command.kind != db::CommandKind::Sql)
            return true;
          // The words are taken from command.start on, not from the beginning of the command's
          // text. An empty answer means the dialect has no objection; otherwise each statement
          // gets its own entry, so one item can appear several times.
          std::string statement = dialect.NonTransactionalCommand(
              db::StatementWords(std::string_view(command.text).substr(command.start), 6, false));
          if (!statement.empty())
            found.push_back({item.name, command.line, statement});
          return true;
        });
      }
    }
  }
  return found;
}

}  // namespace

TPatchPlan TfrmPatchExecutor::Plan(bool prepared) {
  TPatchPlan plan;
  plan.signature = signature_;
  // This must come before the runner and the session are used. The connection error is preferred
  // as the refusal, with the memo text as the fallback; connected stays false, so PlanLines prints
  // no user or version lines.
  if (runner_ == nullptr) {
    plan.refusal = connection_error_.empty() ? GetLogText() : connection_error_;
    return plan;
  }
  TcRunnerPath& runner = *runner_;
  plan.connected = GetSession().Connected();
  plan.target_user = runner.TargetUser;
  plan.installed_version = runner.InstalledVersion;
  plan.range_begin = runner.RangeBegin;
  plan.range_end = runner.RangeEnd;
  plan.update_mode = runner.UpdateMode;
  plan.version_fits = prepared;
  // An installed version already at the target is not a refusal: the runner's last message is
  // taken only when NothingToDo has no text, so at most one of the two fields is set here.
  if (!prepared) {
    plan.nothing_to_do = NothingToDo();
    if (plan.nothing_to_do.empty())
      plan.refusal = runner.LastMessage();
    return plan;
  }
  plan.run = runner.Plan();
  plan.lock_holder = runner.InstallerLockHolder();
  // The count includes the session asking, so it is subtracted: three sessions of the user give
  // two others.
  plan.other_sessions = static_cast<int>(runner.CountSessions() - 1);
  // The space check raises when the server key names no folder. The plan then still completes:
  // space_checked and enough_space stay false and the error text becomes the space message, which
  // can serve as the refusal below.
  try {
    std::string message;
    plan.enough_space = IsHaveFreeSpaceForModification(message);
    plan.space_message = message;
    plan.space_checked = true;
  } catch (const std::exception& error) {
    plan.space_message = error.what();
  }
  plan.non_transactional =
      FindNonTransactional(plan.run, runner.Archive(), GetSession().GetDialect());

  // The first obstacle found gives the refusal, but the others stay in the plan. With a lock
  // holder and two other sessions, the refusal names the lock and PlanLines still prints the two
  // sessions.
  if (!plan.lock_holder.empty()) {
    plan.refusal =
        "Патч у цю базу даних уже встановлює інший інсталятор (" + plan.lock_holder + ")";
  } else if (plan.other_sessions > 0) {
    plan.refusal = kOtherSessionMessage;
  } else if (!plan.enough_space) {
    plan.refusal = plan.space_message;
  } else if (!plan.non_transactional.empty()) {
    plan.refusal = "Скрипти патчу містять оператори, які не виконуються в транзакції";
  }
  return plan;
}

std::vector<std::string> PlanLines(const TPatchPlan& plan) {
  std::vector<std::string> lines = {"План виконання апдейту (база даних не змінюється)",
                                    "Підпис: " + SignatureText(plan.signature)};
  if (plan.connected) {
    lines.push_back("Користувач: " + plan.target_user);
    lines.push_back("Встановлена версія: " + plan.installed_version);
    lines.push_back("Діапазон патчу: " + plan.range_begin + " - " + plan.range_end + ", TYPE " +
                    std::to_string(plan.update_mode) + ": " +
                    (plan.version_fits ? "версія підходить" : "версія не підходить"));
  }
  for (const std::string& folder : plan.run.installed_folders)
    lines.push_back("Пропущено (вже встановлено): " + folder);
  for (const TPlanFolder& folder : plan.run.folders) {
    lines.push_back("Папка " + folder.name + " (версія " + folder.version + ")");
    for (const TPlanGroup& group : folder.groups) {
      lines.push_back("  Група " + group.name + ", пріоритет " + std::to_string(group.priority));
      for (const TPlanItem& item : group.items) {
        lines.push_back("    " + item.name + " - " + KindShown(item.kind) + ", " +
                        std::to_string(item.size) + " байт");
      }
    }
  }
  if (!plan.run.service_scripts.empty())
    lines.push_back("Службові скрипти: " + Join(plan.run.service_scripts, ", "));
  // Plan sets version_fits from the answer of Prepare, and sessions, lock and space are gathered
  // only after a true one. Without this test the defaults would be printed as findings, such as
  // zero other sessions.
  if (plan.version_fits) {
    lines.push_back("Інші сеанси користувача: " + std::to_string(plan.other_sessions));
    if (!plan.lock_holder.empty())
      lines.push_back("Інший інсталятор: " + plan.lock_holder);
    lines.push_back("Місце на диску: " +
                    (plan.enough_space ? std::string("достатньо") : plan.space_message));
  }
  for (const TPlanStatement& statement : plan.non_transactional) {
    lines.push_back("Не виконується в транзакції: " + statement.item + ", рядок " +
                    std::to_string(statement.line) + ": " + statement.statement);
  }
  // Tested before WouldRun, which is false in this case too: the refusal is empty then, and the
  // other branch would end its line with no reason.
  if (!plan.nothing_to_do.empty()) {
    lines.push_back("Результат: нічого виконувати: " + plan.nothing_to_do);
  } else {
    lines.push_back(plan.WouldRun() ? "Результат: патч буде встановлено"
                                    : "Результат: патч не буде встановлено: " + plan.refusal);
  }
  return lines;
}

// Builds the inner arrays first and nests them in the document. Json is the ordered variant, so
// the keys come out in the order written here.
std::string PlanJson(const TPatchPlan& plan) {
  Json signature = {{"signed", plan.signature.is_signed},
                    {"key_id", NullOr(plan.signature.key_id)},
                    {"verified", plan.signature.verified},
                    {"enforced", plan.signature.enforced}};
  Json folders = Json::array();
  for (const TPlanFolder& folder : plan.run.folders) {
    Json groups = Json::array();
    for (const TPlanGroup& group : folder.groups) {
      Json items = Json::array();
      // A braced list whose elements are all pairs starting with a string becomes a JSON object,
      // so each item is an object, not an array of arrays.
      for (const TPlanItem& item : group.items)
        items.push_back(
            {{"name", item.name}, {"kind", ItemKindName(item.kind)}, {"size", item.size}});
      groups.push_back({{"name", group.name}, {"priority", group.priority}, {"items", items}});
    }
    folders.push_back({{"name", folder.name}, {"version", folder.version}, {"groups", groups}});
  }
  Json statements = Json::array();
  for (const TPlanStatement& statement : plan.non_transactional) {
    statements.push_back(
        {{"item", statement.item}, {"line", statement.line}, {"statement", statement.statement}});
  }
  // Empty texts become null, but empty lists stay as empty arrays. When free_space has "checked"
  // false, its "enough" is only the default and not a measurement.
  Json document = {
      {"would_run", plan.WouldRun()},
      {"refusal", NullOr(plan.refusal)},
      {"nothing_to_do", NullOr(plan.nothing_to_do)},
      {"signature", signature},
      {"target_user", NullOr(plan.target_user)},
      {"installed_version", NullOr(plan.installed_version)},
      {"range", {{"begin", NullOr(plan.range_begin)}, {"end", NullOr(plan.range_end)}}},
      {"type", plan.update_mode},
      {"version_fits", plan.version_fits},
      {"folders", folders},
      {"installed_folders", plan.run.installed_folders},
      {"service_scripts", plan.run.service_scripts},
      {"other_sessions", plan.other_sessions},
      {"lock_holder", NullOr(plan.lock_holder)},
      {"free_space",
       {{"checked", plan.space_checked},
        {"enough", plan.enough_space},
        {"message", NullOr(plan.space_message)}}},
      {"non_transactional", statements}};
  // Indented by two spaces. Every string must be valid UTF-8 here, since dump throws on other
  // bytes by default.
  return document.dump(2) + "\n";
}

}  // namespace korvex
