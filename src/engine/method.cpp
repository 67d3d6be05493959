#include "engine/method.h"

#include <algorithm>
#include <array>

#include "engine/algorithm_patch.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace korvex {

// Plain references to the algorithms made so far. The count only grows: a released slot is not
// handed out again, so at most two algorithms are made in one run of the program.
struct AlgorithmTable {
  std::array<IAlgorithmExecutor*, 2> slots{};
  size_t count = 0;
};

namespace {

// The project codes of the product family; every one is installed by the same algorithm.
constexpr std::array<const char*, 5> kProjectCodes = {"ORVA", "MEQ", "ZYD", "XWK", "JUV"};

AlgorithmTable* current_table = nullptr;  // a guard's table; the process's own when null

AlgorithmTable& Table() {
  static AlgorithmTable table;
  return current_table != nullptr ? *current_table : table;
}

}  // namespace

bool IsProjectCode(std::string_view code) {
  return std::any_of(kProjectCodes.begin(), kProjectCodes.end(),
                     [&](const char* known) { return SameText(code, known); });
}

bool CreateAlgorithm(const std::string& project_code, IParamStructSource* source,
                     IProgressUpdater* progress, std::unique_ptr<IAlgorithmExecutor>& algorithm) {
  Check(source != nullptr && progress != nullptr);
  if (!IsProjectCode(project_code)) {
    throw Error("Для типа проекта \"" + project_code + "\" обработка не определена");
  }
  TParamStruct params;
  Check(source->FillParamStruct({kFieldDocument, kFieldZip, kFieldInstalledVersion,
                                 kFieldIniFileName, kFieldProductName, kFieldFinalVersion},
                                params) > 4);
  AlgorithmTable& table = Table();
  if (table.count + 1 > table.slots.size()) {
    throw Error("кол-во создаваемых обьектов должно быть не больше длины массива\r\n");
  }
  ++table.count;
  auto made = std::make_unique<TcAlgorithmPatch>(params, progress);
  table.slots[table.count - 1] = made.get();
  algorithm = std::move(made);
  return algorithm != nullptr;
}

void ReleaseAlgorithm(std::unique_ptr<IAlgorithmExecutor>& algorithm) {
  if (!algorithm)
    return;
  AlgorithmTable& table = Table();
  auto used_end = table.slots.begin() + static_cast<std::ptrdiff_t>(table.count);
  auto slot = std::find(table.slots.begin(), used_end, algorithm.get());
  if (slot == used_end) {
    throw Error("Обьект Алгоритм не уничтожен по причине отсутствия его в списке\r\n");
  }
  algorithm.reset();
  *slot = nullptr;
}

ScopedAlgorithmTable::ScopedAlgorithmTable()
    : table_(std::make_unique<AlgorithmTable>()), previous_(current_table) {
  current_table = table_.get();
}

ScopedAlgorithmTable::~ScopedAlgorithmTable() {
  current_table = previous_;
}

}  // namespace korvex
