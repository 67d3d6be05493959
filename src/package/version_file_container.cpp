/*
 * Sorts the files of one version folder into groups and hands the groups out in run order. AddFile
 * finds or creates the group and keeps its files sorted. AddGroup keeps a separate priority index
 * whose entries refer to groups by position, so groups are only ever appended. The iterator walks
 * that index by key, which is why keys must be unique within a container.
 */
#include "package/version_file_container.h"

#include <algorithm>
#include <cstdio>

#include "platform/errors.h"
#include "platform/text.h"

namespace korvex {
namespace {

constexpr std::string_view kDuplicateFile =
    "в патче присутствуют два файла с одинаковым названием!\r\n";

// Pads to seven digits: 5 gives "0000005" and -5 gives "-0000005". The longest int takes 11
// characters, so the buffer suffices.
std::string PriorityText(int priority) {
  char text[16];
  std::snprintf(text, sizeof text, "%.7d", priority);
  return text;
}

}  // namespace

PriorGroup TcIPriorIterator::At(size_t order) const {
  const TcVersionFileContainer::PriorityEntry& entry = container_.PriorityIndex()[order];
  const FileGroup& group = container_.Groups()[entry.group];
  return {entry.key, group.name, &group.files};
}

PriorGroup TcIPriorIterator::First() {
  Check(!container_.PriorityIndex().empty());
  return At(0);
}

// No position is remembered: the caller passes the key of the group it last got. An unknown key
// fails the check, and after the last group the answer is false with `group` left untouched.
bool TcIPriorIterator::Next(const std::string& key, PriorGroup& group) {
  const auto& index = container_.PriorityIndex();
  auto found = std::find_if(index.begin(), index.end(),
                            [&key](const auto& entry) { return SameText(entry.key, key); });
  Check(found != index.end());
  size_t next = static_cast<size_t>(found - index.begin()) + 1;
  if (next == index.size())
    return false;
  group = At(next);
  return true;
}

TcVersionFileContainer::TcVersionFileContainer(std::string name, IPriorityChecker* checker)
    : name_(std::move(name)), checker_(checker) {}

void TcVersionFileContainer::AddFile(std::string_view path, size_t index) {
  size_t cut = path.rfind('\\');
  // "A\B\C.SQL" goes to group "A\B" as "C.SQL"; a path without "\" goes to the group named after
  // the container itself.
  std::string group_name = UpperCase(cut == std::string_view::npos ? name_ : path.substr(0, cut));
  std::string file_name = UpperCase(cut == std::string_view::npos ? path : path.substr(cut + 1));
  Check(!group_name.empty() && !file_name.empty());

  auto group = std::find_if(groups_.begin(), groups_.end(),
                            [&group_name](const FileGroup& g) { return g.name == group_name; });
  FileList& files = group != groups_.end() ? group->files : groups_[AddGroup(group_name)].files;
  // Kept in run order as the items come, so the iterator hands out a ready list.
  auto place = std::lower_bound(files.begin(), files.end(), file_name,
                                [](const FileItem& item, const std::string& name) {
                                  return CompareText(item.name, name) < 0;
                                });
  // The search stops at the first name not below the new one, so a duplicate can only stand there.
  if (place != files.end() && SameText(place->name, file_name)) {
    throw AssertionError(kDuplicateFile);
  }
  files.insert(place, {std::move(file_name), index});
}

// Groups run by their priority as a number, so negative priorities come first and priorities of
// more than seven digits keep their order. Groups of one folder may share a priority: none is left
// out; they run by ascending name (letter case ignored), a fixed order a patch author can rely on.
size_t TcVersionFileContainer::AddGroup(const std::string& group_name) {
  // Asked before anything is stored: GetPriority may raise, and then no group without an index
  // entry is left behind.
  int priority = checker_ != nullptr ? checker_->GetPriority(group_name) : 0;
  groups_.push_back({group_name, {}});
  size_t position = groups_.size() - 1;

  auto runs_before = [this](int p, const std::string& name, const PriorityEntry& entry) {
    if (p != entry.priority)
      return p < entry.priority;
    return CompareText(name, groups_[entry.group].name) < 0;
  };
  // Inserting before the first entry that must run later keeps the index sorted; if there is none,
  // the group goes last.
  auto place = std::find_if(
      priority_index_.begin(), priority_index_.end(),
      [&](const PriorityEntry& entry) { return runs_before(priority, group_name, entry); });
  priority_index_.insert(place, {PriorityText(priority), priority, position});

  auto shared = [priority](const PriorityEntry& entry) { return entry.priority == priority; };
  bool tie = std::count_if(priority_index_.begin(), priority_index_.end(), shared) > 1;
  // A lone group with priority 5 has the key "0000005". When B joins A there, both are rewritten,
  // to "0000005\A" and "0000005\B". Keys fetched before such an addition no longer match, so add
  // all files before iterating.
  for (PriorityEntry& entry : priority_index_) {
    if (!shared(entry))
      continue;
    entry.key = PriorityText(priority);
    if (tie)
      entry.key += "\\" + groups_[entry.group].name;
  }
  return position;
}

// Created on first use and shared by later callers; the container keeps ownership.
IPriorIterator& TcVersionFileContainer::GetIterator() {
  if (!iterator_)
    iterator_ = std::make_unique<TcIPriorIterator>(*this);
  return *iterator_;
}

}  // namespace korvex
