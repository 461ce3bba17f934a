// Line differences between two texts and the printed reproducer of a fuzz
// finding.
#include <fmt/format.h>

#include "server/check/fuzz/fuzz.h"

namespace zandrel::fuzz {

namespace {

// Lines and difference texts shown per side before the rest is counted.
constexpr std::size_t kDiffShownLines = 12;

// The cap holds for one side of one hunk, so a diff of many hunks can still run long. Of 15 lines,
// 12 are printed and then "... 3 more lines"; exactly 12 lines get no count.
void diff_print_side(std::string_view mark, const std::vector<std::string>& lines, std::string& out) {
  std::size_t shown = std::min(lines.size(), kDiffShownLines);
  for (std::size_t i = 0; i < shown; ++i) fmt::format_to(std::back_inserter(out), "    {} {}\n", mark, lines[i]);
  if (lines.size() > kDiffShownLines)
    fmt::format_to(std::back_inserter(out), "    {} ... {} more lines\n", mark, lines.size() - kDiffShownLines);
}

}  // namespace

// Strips the common head and tail, then walks a table of common subsequence lengths over the
// middle. A hunk's start is a 0-based index into the old lines, even when the hunk only adds. Old
// {a, b, c} against new {a, x, c} leaves {b} and {x} and gives one hunk with start 1.
std::vector<DiffHunk> line_diff(std::span<const std::string> old_lines, std::span<const std::string> new_lines) {
  std::size_t m = old_lines.size();
  std::size_t k = new_lines.size();
  std::size_t p = 0;
  while (p < m && p < k && old_lines[p] == new_lines[p]) ++p;
  // The bounds keep the tail from reusing lines the head already took: old {a} and new {a, a} give
  // p = 1 and s = 0, so one line is left as added.
  std::size_t s = 0;
  while (s < m - p && s < k - p && old_lines[m - 1 - s] == new_lines[k - 1 - s]) ++s;
  auto o = old_lines.subspan(p, m - p - s);
  auto n = new_lines.subspan(p, k - p - s);
  std::vector<DiffHunk> hunks;
  if (o.empty() && n.empty()) return hunks;
  // The table grows with the product of both sizes, so a middle that is too large becomes a single
  // hunk, removed and added whole.
  if (static_cast<std::uint64_t>(o.size()) * n.size() > kMaxDiffTable) {
    hunks.push_back({{o.begin(), o.end()}, p, {n.begin(), n.end()}});
    return hunks;
  }
  // L[i][j]: the length of a longest common subsequence of o from i and n
  // from j, filled from the end.
  std::size_t width = n.size() + 1;
  // The extra row and column stay zero, meaning that one side is used up, and let the fill read i
  // + 1 and j + 1 without a bounds check.
  std::vector<std::uint32_t> table((o.size() + 1) * width, 0);
  auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return table[i * width + j]; };
  for (std::size_t i = o.size(); i-- > 0;)
    for (std::size_t j = n.size(); j-- > 0;)
      at(i, j) = o[i] == n[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
  std::size_t i = 0;
  std::size_t j = 0;
  for (;;) {
    while (i < o.size() && j < n.size() && o[i] == n[j]) {
      ++i;
      ++j;
    }
    if (i == o.size() && j == n.size()) break;
    std::size_t i0 = i;
    std::size_t j0 = j;
    // The loop above stopped at an unequal pair or at the end of one side, so at least one line is
    // taken here and no hunk is empty.
    while ((i < o.size() || j < n.size()) && !(i < o.size() && j < n.size() && o[i] == n[j])) {
      // On a tie the new side advances first.
      if (j < n.size() && (i == o.size() || at(i, j + 1) >= at(i + 1, j)))
        ++j;
      else
        ++i;
    }
    // i0 counts from the start of the middle; adding p turns it back into an index of the whole
    // old text.
    hunks.push_back({{o.begin() + static_cast<std::ptrdiff_t>(i0), o.begin() + static_cast<std::ptrdiff_t>(i)},
                     p + i0,
                     {n.begin() + static_cast<std::ptrdiff_t>(j0), n.begin() + static_cast<std::ptrdiff_t>(j)}});
  }
  return hunks;
}

void print_text_diff(std::string_view old_text, std::string_view new_text, std::string& out) {
  EditLines a = split_lines(old_text);
  EditLines b = split_lines(new_text);
  for (const auto& hunk : line_diff(a.lines, b.lines)) {
    fmt::format_to(std::back_inserter(out), "    @@ line {}\n", hunk.start + 1);
    diff_print_side("-", hunk.removed, out);
    diff_print_side("+", hunk.added, out);
  }
  // line_diff is given only the lines, so the line ending and the final newline have to be
  // compared on their own.
  if (a.line_ending != b.line_ending || a.ends_with_newline != b.ends_with_newline)
    out += "    (line endings changed)\n";
}

std::string print_reproducer(std::string_view root, std::uint64_t seed, std::uint64_t turn, const OpenTexts& start,
                             std::span<const FuzzEdit> edits, std::span<const std::string> differences) {
  std::string out;
  // The iterator refers to the string and not to a position in it, so writes through it and direct
  // appends to out can be mixed and stay in order.
  auto to = std::back_inserter(out);
  fmt::format_to(to, "reproducer (seed {}, step {}):\n", seed, turn);
  if (start.empty()) {
    out += "  start: the files on disk, nothing open\n";
  } else {
    out += "  start: the files on disk, with these files open in the editor:\n";
    for (const auto& [path, text] : start) {
      fmt::format_to(to, "  {}\n", slash_path(root, path));
      // The disk is read while the report is made, so the difference is against the file as it
      // stands then.
      SharedText disk = read_shared_text(path);
      std::string_view editor = text ? std::string_view(*text) : std::string_view();
      if (*disk != editor) print_text_diff(*disk, editor, out);
    }
  }
  std::size_t number = 0;
  for (const auto& edit : edits) {
    fmt::format_to(to, "  edit {} (then an incremental update):\n", ++number);
    for (const auto& step : edit) {
      fmt::format_to(to, "  {} {} ({})\n", step.kind, slash_path(root, step.path), channel_name(step.channel));
      // A null text is compared as an empty one, so a step without a before shows its new text as
      // added lines.
      std::string_view before = step.before ? std::string_view(*step.before) : std::string_view();
      std::string_view after = step.after ? std::string_view(*step.after) : std::string_view();
      print_text_diff(before, after, out);
    }
  }
  out += "  differences:\n";
  std::size_t shown = std::min(differences.size(), kDiffShownLines);
  for (std::size_t d = 0; d < shown; ++d) fmt::format_to(to, "    {}\n", differences[d]);
  if (differences.size() > kDiffShownLines)
    fmt::format_to(to, "    ... {} more\n", differences.size() - kDiffShownLines);
  return out;
}

}  // namespace zandrel::fuzz
