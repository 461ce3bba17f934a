// An in-memory file source for preprocessor tests: files are added with their
// texts; a path can also be marked as existing but unreadable.
#ifndef ZANDREL_TESTS_SUPPORT_MEMORY_SOURCE_H
#define ZANDREL_TESTS_SUPPORT_MEMORY_SOURCE_H

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "syntax/preproc/preproc.h"

namespace zandrel::testing {

// Serves preprocessor tests from maps keyed by file id, all guarded by one mutex. A path gets its
// id on first mention, whether it is added, marked unreadable or merely asked for, so having an id
// does not mean the file exists. Text is stored by id, and its tokens are lexed on first request
// and then shared until the text is replaced.
class MemorySource : public preproc::SourceProvider {
 public:
  // Adds (or replaces) a file and answers its id.
  FileId add(const std::string& path, std::string text) {
    std::lock_guard lock(m_);
    const FileId id = intern(path);
    texts_[id] = std::make_shared<const std::string>(std::move(text));
    // Tokens cached from the old text must go, or text_and_tokens would pair them with the new
    // one.
    tokens_.erase(id);
    return id;
  }
  // A path that exists but whose text cannot be read.
  FileId add_unreadable(const std::string& path) {
    std::lock_guard lock(m_);
    const FileId id = intern(path);
    unreadable_.insert(path);
    return id;
  }

  FileId file_id(std::string_view path) override {
    std::lock_guard lock(m_);
    return intern(std::string(path));
  }
  std::string path(FileId file) override {
    std::lock_guard lock(m_);
    return file < paths_.size() ? paths_[file] : std::string();
  }
  preproc::SharedText shared_text(FileId file) override {
    std::lock_guard lock(m_);
    auto it = texts_.find(file);
    return it == texts_.end() ? nullptr : it->second;
  }
  std::optional<preproc::TextAndTokens> text_and_tokens(FileId file) override {
    std::lock_guard lock(m_);
    // Counted before the lookup, so failed requests count too; shared_text leaves the counter
    // alone.
    ++reads_;
    auto it = texts_.find(file);
    if (it == texts_.end()) return std::nullopt;
    auto& tokens = tokens_[file];
    if (!tokens) tokens = std::make_shared<const std::vector<lexer::Token>>(lexer::lex(*it->second, file));
    return preproc::TextAndTokens{it->second, tokens};
  }
  bool exists(std::string_view path) override {
    std::lock_guard lock(m_);
    const std::string p(path);
    // Checked first because marking a path unreadable stores no text for it.
    if (unreadable_.count(p)) return true;
    auto id = ids_.find(p);
    return id != ids_.end() && texts_.count(id->second) != 0;
  }

  int reads() const { return reads_; }

 private:
  // The caller must hold m_, which is not recursive.
  FileId intern(const std::string& path) {
    // The next id is the current path count, so ids index paths_: new paths get 0, 1, 2, and a
    // repeated path keeps its first id.
    auto [it, added] = ids_.emplace(path, static_cast<FileId>(paths_.size()));
    if (added) paths_.push_back(path);
    return it->second;
  }

  std::mutex m_;
  std::vector<std::string> paths_;
  std::map<std::string, FileId> ids_;
  std::map<FileId, preproc::SharedText> texts_;
  std::map<FileId, preproc::TokenList> tokens_;
  std::set<std::string> unreadable_;
  int reads_ = 0;
};

}  // namespace zandrel::testing

#endif  // ZANDREL_TESTS_SUPPORT_MEMORY_SOURCE_H
