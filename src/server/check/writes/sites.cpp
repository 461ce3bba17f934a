// What the write check compares and prints about places in files: line
// ending counts, offsets carried through applied edits, site sets with their
// texts, and the texts of problem inventory entries.
#include <algorithm>
#include <iterator>

#include <fmt/core.h>

#include "server/check/check.h"
#include "server/check/forms.h"
#include "server/check/writes/writes.h"

namespace zandrel::writes {

namespace {

// Two paths match when neither orders before the other, so this agrees with the path order
// SiteLess and InventoryLess use.
bool sites_same_path(std::string_view a, std::string_view b) {
  return !check::path_less(a, b) && !check::path_less(b, a);
}

}  // namespace

LineEndingCounts line_ending_counts(std::string_view text) {
  std::size_t pairs = 0;
  std::size_t lf = 0;
  std::size_t cr = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++lf;
    } else if (text[i] == '\r') {
      ++cr;
      // A pair is counted at its CR and its LF still reaches the LF branch, so both totals include
      // it and the return subtracts it from each. "a\r\nb\n\r" gives lf 2, cr 2, pairs 1, hence
      // {1, 1, 1}.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++pairs;
    }
  }
  return LineEndingCounts{pairs, lf - pairs, cr - pairs};
}

std::uint32_t map_offset_through_edits(std::span<const ChangedFile> changed, std::string_view old_name,
                                       std::string_view path, std::uint32_t offset) {
  const auto file = std::find_if(changed.begin(), changed.end(),
                                 [&](const ChangedFile& c) { return sites_same_path(c.path, path); });
  if (file == changed.end()) return offset;

  // A spelled-out implicit connection "{old}({new})": the reference now sits
  // inside the parentheses.
  std::uint32_t inside = 0;
  // With old name "clk", an edit at 10 whose text is "clk(clock)" moves offset 10 by four more
  // bytes, to the "c" of "clock".
  const std::string open_call = fmt::format("{}(", old_name);
  for (const OffsetEdit& edit : file->edits) {
    if (edit.start != offset) continue;
    if (std::string_view(edit.new_text).starts_with(open_call)) inside = static_cast<std::uint32_t>(open_call.size());
    break;
  }

  // Relies on the edits being sorted: shift must already hold the length change of every earlier
  // edit when the one covering the offset is reached.
  std::int64_t shift = 0;
  for (const OffsetEdit& edit : file->edits) {
    const auto removed = static_cast<std::int64_t>(edit.end) - static_cast<std::int64_t>(edit.start);
    const auto added = static_cast<std::int64_t>(edit.new_text.size());
    if (edit.start <= offset && offset < edit.end) {
      // An offset inside replaced text keeps its distance from the edit's start, capped at the new
      // text's end. For [2, 5) replaced by "a", offset 4 maps to 2 + min(1, 2) = 3.
      const std::int64_t into = std::min<std::int64_t>(added, offset - edit.start);
      return static_cast<std::uint32_t>(std::max<std::int64_t>(0, shift + edit.start + into)) + inside;
    }
    // An insertion exactly at the offset pushes the byte right, so it counts too; edits starting
    // later add nothing.
    if ((edit.end <= offset && edit.start < offset) || (edit.start == offset && edit.end == offset)) {
      shift += added - removed;
    }
  }
  return static_cast<std::uint32_t>(std::max<std::int64_t>(0, offset + shift)) + inside;
}

bool SiteLess::operator()(const Site& a, const Site& b) const {
  if (check::path_less(a.path, b.path)) return true;
  if (check::path_less(b.path, a.path)) return false;
  return a.offset < b.offset;
}

SiteSet site_difference(const SiteSet& a, const SiteSet& b) {
  SiteSet out;
  // Both sets are already ordered by SiteLess, which set_difference requires; its output arrives
  // in that order, so the end hint fits.
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()), SiteLess{});
  return out;
}

std::string site_text(std::string_view root, const Site& site) {
  return fmt::format("{}@{}", fuzz::slash_path(root, site.path), site.offset);
}

std::string site_list(std::string_view root, const SiteSet& sites) {
  std::vector<std::string> texts;
  for (const Site& site : sites) {
    // The cut leaves no mark in the text: five sites print as four.
    if (texts.size() == kSiteListLimit) break;
    texts.push_back(site_text(root, site));
  }
  return check::list_form(texts);
}

bool InventoryLess::operator()(const InventoryKey& a, const InventoryKey& b) const {
  if (check::path_less(a.path, b.path)) return true;
  if (check::path_less(b.path, a.path)) return false;
  // Line and code both take part, so different codes on one line stay separate keys in a
  // ProblemInventory.
  if (a.line != b.line) return a.line < b.line;
  return a.code < b.code;
}

std::string inventory_text(std::string_view root, const InventoryKey& key) {
  return fmt::format("{}:{} {}", fuzz::slash_path(root, key.path), key.line + 1, key.code);
}

}  // namespace zandrel::writes
