// A document's text after the edits of a rename, as an editor applies them:
// ranges converted on the old text, replacements made from the last to the
// first, and where each replacement lies in the new text.
#ifndef ZANDREL_TESTS_ANALYSIS_IDE_NAV_APPLY_EDIT_H
#define ZANDREL_TESTS_ANALYSIS_IDE_NAV_APPLY_EDIT_H

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "analysis/ide/ide.h"
#include "syntax/span.h"

namespace zandrel::nav::testing {

struct AppliedText {
  std::string text;
  // [start, end) of each replacement in `text`, in text order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> placed;
};

inline AppliedText apply_text_edits(std::string_view text, std::span<const ide::TextEdit> edits) {
  const std::string old(text);
  const span::LineIndex lines = span::line_index(old);
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>> sorted;
  for (const ide::TextEdit& e : edits)
    sorted.emplace_back(span::offset_at(lines, old, e.range.start.line, e.range.start.character),
                        span::offset_at(lines, old, e.range.end.line, e.range.end.character), e.new_text);
  std::sort(sorted.begin(), sorted.end());
  AppliedText out;
  std::uint32_t copied = 0;
  for (const auto& [start, end, replacement] : sorted) {
    out.text.append(old, copied, start - copied);
    const auto at = static_cast<std::uint32_t>(out.text.size());
    out.text += replacement;
    out.placed.emplace_back(at, static_cast<std::uint32_t>(out.text.size()));
    copied = end;
  }
  out.text.append(old, copied);
  return out;
}

}  // namespace zandrel::nav::testing

#endif  // ZANDREL_TESTS_ANALYSIS_IDE_NAV_APPLY_EDIT_H
