// Turning build-file words into paths: path-map rules, joining to a base
// folder and lexical normalisation.
#include "base/paths.h"
#include "project/build_text.h"
#include "syntax/preproc/paths.h"

namespace zandrel::project {

namespace {

char word_path_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (word_path_lower(a[i]) != word_path_lower(b[i])) return false;
  return true;
}

// Removes any mix of the given bytes from both ends; text made only of them comes back empty.
std::string_view trim_bytes(std::string_view text, std::string_view bytes) {
  std::size_t start = text.find_first_not_of(bytes);
  if (start == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(bytes);
  return text.substr(start, end - start + 1);
}

}  // namespace

// The first matching rule wins, so their order matters. Case is ignored for ASCII letters, and the
// text's backslashes count as slashes; from is compared as it stands and must be written with "/".
std::optional<std::string> map_path(const std::vector<std::pair<std::string, std::string>>& rules,
                                    std::string_view text) {
  if (rules.empty()) return std::nullopt;
  std::string slashed(text);
  for (char& c : slashed)
    if (c == '\\') c = '/';
  for (const auto& [from, to] : rules) {
    if (from.size() > slashed.size()) continue;
    if (!iequals(std::string_view(slashed).substr(0, from.size()), from)) continue;
    // The match must end at a folder boundary: "/proj" maps "/proj/a" but not "/project".
    if (from.size() < slashed.size() && slashed[from.size()] != '/') continue;
    // The rest starts with its own slash, so "/mnt/p/" plus "/a" becomes "/mnt/p/a".
    std::string_view head = to;
    while (!head.empty() && (head.back() == '/' || head.back() == '\\')) head.remove_suffix(1);
    std::string mapped(head);
    mapped.append(slashed, from.size());
    return mapped;
  }
  return std::nullopt;
}

std::string join_path(std::string_view word, std::string_view base) {
  // Double quotes come off first, then single ones inside them.
  std::string_view w = trim_bytes(trim_bytes(word, "\""), "'");
  std::string joined = paths::is_absolute(w) ? std::string(w) : paths::join(base, w);
  return preproc::normalize_path(joined);
}

std::string resolve_word_path(const BuildLoader& loader, std::string_view word, std::string_view base) {
  // Rules see the word before it is joined to the base. Quotes are trimmed first because a rule
  // must match from the first byte.
  if (auto mapped = map_path(loader.path_map, trim_bytes(word, "\"'"))) return join_path(*mapped, base);
  return join_path(word, base);
}

}  // namespace zandrel::project
