// The items of one version folder of a patch, grouped: the items lying directly in the folder form
// the group named like the folder, each subfolder (A, A\B) one more group. Groups are handed out in
// priority order by the container's iterator, and each group's items in order of file name, which
// is the order they run in. Not thread-safe; used by the patch algorithm on its one thread.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "package/priority_checker.h"

namespace korvex {

// One item: its file name (upper case) and its entry index in the patch archive.
struct FileItem {
  std::string name;
  size_t index = 0;
};
// A group's items, kept sorted by file name (letter case ignored).
using FileList = std::vector<FileItem>;

struct FileGroup {
  std::string name;  // upper case
  FileList files;
};

// A group as the iterator hands it out. `files` is the container's own list.
struct PriorGroup {
  std::string key;
  std::string name;
  const FileList* files = nullptr;
};

class IPriorIterator {
 public:
  virtual ~IPriorIterator() = default;
  // The group that runs first. Assertion failure when the container has no group.
  virtual PriorGroup First() = 0;
  // The group after the one with `key`: false, `group` untouched, when none follows. Assertion
  // failure when the container holds no such key.
  virtual bool Next(const std::string& key, PriorGroup& group) = 0;
};

class TcVersionFileContainer;

class TcIPriorIterator : public IPriorIterator {
 public:
  explicit TcIPriorIterator(const TcVersionFileContainer& container) : container_(container) {}
  PriorGroup First() override;
  bool Next(const std::string& key, PriorGroup& group) override;

 private:
  PriorGroup At(size_t order) const;
  const TcVersionFileContainer& container_;
};

class TcVersionFileContainer {
 public:
  // A group's place in the run order. `key` is the priority written with at least seven digits
  // ("0000010", "-0000005"); when groups of this folder share a priority, their keys also name the
  // group ("0000010\A") so that every key stays unique.
  struct PriorityEntry {
    std::string key;
    int priority = 0;
    size_t group = 0;  // position in Groups()
  };

  // `checker` may be null: every priority is then 0. It must outlive the container.
  TcVersionFileContainer(std::string name, IPriorityChecker* checker);
  TcVersionFileContainer(const TcVersionFileContainer&) = delete;
  TcVersionFileContainer& operator=(const TcVersionFileContainer&) = delete;

  const std::string& Name() const { return name_; }
  // In order of first appearance.
  const std::deque<FileGroup>& Groups() const { return groups_; }
  // Sorted in run order: ascending priority, and groups of equal priority by name.
  const std::vector<PriorityEntry>& PriorityIndex() const { return priority_index_; }

  // Registers one item by its path inside the version folder ("A\B\X.SQL", "X.SQL"). Throws
  // "в патче присутствуют два файла с одинаковым названием!\r\n" for a second item of the same
  // name in one group, Assertion failure for an empty group or file name; whatever GetPriority
  // raises for a group the description does not cover.
  void AddFile(std::string_view path, size_t index);
  // The container's iterator, made on first use; it lives as long as the container.
  IPriorIterator& GetIterator();

 private:
  size_t AddGroup(const std::string& group_name);

  std::string name_;
  IPriorityChecker* checker_;
  std::deque<FileGroup> groups_;
  std::vector<PriorityEntry> priority_index_;
  std::unique_ptr<TcIPriorIterator> iterator_;
};

}  // namespace korvex
