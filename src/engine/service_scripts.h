// The built-in maintenance scripts run at the end of every run the user did not stop. They come
// from the dialect's string table (entry 1 the highest id, then "name##text" entries); their names
// are reserved, so an archive item of the same name is never run as a patch item.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvex {

class IScriptIterator {
 public:
  virtual ~IScriptIterator() = default;
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual bool HasNext() = 0;
  // Empty when the list is empty.
  virtual std::string Text() = 0;
  virtual std::string Name() = 0;
};

class TcServiceScripts {
 public:
  // Loads the string table (see the header comment); a non-numeric entry 1 is a ConversionError.
  explicit TcServiceScripts(const std::vector<std::string>& table);

  // A non-empty script is held under that name (letter case ignored).
  bool IsServiceScript(const std::string& name) const;
  std::unique_ptr<IScriptIterator> GetIterator() const;
  size_t Count() const { return scripts_.size(); }
  const std::vector<std::pair<std::string, std::string>>& Scripts() const { return scripts_; }

 private:
  void SetScript(const std::string& name, const std::string& text);
  std::vector<std::pair<std::string, std::string>> scripts_;  // name, text in id order
};

class TcScriptIterator : public IScriptIterator {
 public:
  explicit TcScriptIterator(const TcServiceScripts& scripts) : scripts_(scripts) {}
  void First() override { index_ = 0; }
  void Next() override { ++index_; }
  bool HasNext() override;
  std::string Text() override;
  std::string Name() override;

 private:
  const TcServiceScripts& scripts_;
  size_t index_ = 0;
};

}  // namespace korvex
