// Folding ranges of a file: the multi-line declarations and inactive ranges
// of its unit, runs of line comments and comment-marked regions. Everything
// is measured in whole lines.
#include <algorithm>

#include "analysis/ide/ide.h"
#include "analysis/world/world.h"
#include "base/utf8.h"

namespace zandrel::ide {

namespace {

using ast::ItemKind;

bool is_foldable_kind(ItemKind kind) {
  switch (kind) {
    case ItemKind::Module:
    case ItemKind::Interface:
    case ItemKind::Program:
    case ItemKind::Package:
    case ItemKind::Class:
    case ItemKind::InterfaceClass:
    case ItemKind::Checker:
    case ItemKind::Function:
    case ItemKind::Task:
    case ItemKind::Typedef:
    case ItemKind::Struct:
    case ItemKind::Enum:
    case ItemKind::Constraint:
    case ItemKind::Covergroup:
    case ItemKind::GenerateBlock:
    case ItemKind::Block:
    case ItemKind::Modport:
    case ItemKind::ClockingBlock:
    case ItemKind::Property:
    case ItemKind::Sequence:
      return true;
    default:
      return false;
  }
}

// Adds the lines of a span of the file when it covers more than one line.
struct LineFolds {
  const span::LineIndex& index;
  std::string_view text;
  std::vector<FoldingRange>& out;

  void add_span(const Span& span) const {
    const std::uint32_t first = span::position_at(index, text, span.start).line;
    const std::uint32_t last = span::position_at(index, text, span.end).line;
    if (first < last) out.push_back({first, last, std::nullopt});
  }
};

void add_unit_folds(const world::Unit& unit, FileId file, const LineFolds& folds) {
  if (unit.ast) {
    for (const ast::Item& item : unit.ast->items) {
      // A unit can hold items of several files, and span offsets mean something only in the line
      // index of their own file, so items of other files must be dropped before any offset is
      // turned into a line.
      if (item.span.file != file || !is_foldable_kind(item.kind)) continue;
      // A name made by a macro or invented for an unnamed construct: only
      // plain blocks fold then.
      if ((item.flags & ast::ItemFlags::kNotInSource) && item.kind != ItemKind::Block) continue;
      folds.add_span(item.span);
    }
  }
  for (const Span& inactive : unit.inactive_ranges)
    if (inactive.file == file) folds.add_span(inactive);
}

// What a comment says after its leading slashes, trimmed; none for a line
// that is not a "//" comment line.
std::optional<std::string_view> line_comment_body(std::string_view line) {
  std::string_view rest = utf8::trim_white_space(line);
  if (!rest.starts_with("//")) return std::nullopt;
  // A line made only of slashes has no other character to find, so the clamp to the size leaves an
  // empty body. That still counts as a comment line, unlike none.
  rest.remove_prefix(std::min(rest.find_first_not_of('/'), rest.size()));
  return utf8::trim_white_space(rest);
}

// Works on raw lines counted from 0, not on tokens. Comment runs and regions are tracked side by
// side, so a marker line also belongs to the run around it.
void add_comment_folds(std::string_view text, std::vector<FoldingRange>& out) {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> run;  // first and last line
  std::vector<std::uint32_t> open_regions;
  auto close_run = [&] {
    if (run && run->second > run->first) out.push_back({run->first, run->second, std::string("comment")});
    run.reset();
  };
  std::uint32_t line_number = 0;
  // The bound includes text.size() so that the empty line after a final newline is visited too;
  // the break on the last line ends the loop.
  for (std::size_t start = 0; start <= text.size(); ++line_number) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;

    const std::optional<std::string_view> body = line_comment_body(line);
    if (!body) {
      close_run();
    } else {
      if (run)
        run->second = line_number;
      else
        run.emplace(line_number, line_number);
      if (body->starts_with("#region") || body->starts_with("region")) {
        open_regions.push_back(line_number);
      } else if ((body->starts_with("#endregion") || body->starts_with("endregion")) && !open_regions.empty()) {
        out.push_back({open_regions.back(), line_number, std::string("region")});
        open_regions.pop_back();
      }
    }
    if (last) break;
  }
  // A run that reaches the last line has no later line to close it.
  close_run();
}

}  // namespace

std::vector<FoldingRange> folding_ranges(const world::World& world, FileId file) {
  std::vector<FoldingRange> out;
  if (file == kNoFile) return out;
  const world::SharedSourceFile source = world::source_file(world, file);
  if (!source || !source->text) return out;
  const std::string_view text = *source->text;
  const LineFolds folds{world::init_line_index(*source), text, out};

  // A file with no present unit skips this step and still gets its comment folds.
  if (const std::optional<world::UnitId> unit = world::unit_of_file(world, file))
    if (const world::Unit* u = world::present_unit(world, *unit)) add_unit_folds(*u, file, folds);
  add_comment_folds(text, out);

  // At most one fold may start on a line. Sorting the longer one first makes the erase below keep
  // it: of {3, 5} and {3, 20}, only {3, 20} stays. For equal ranges the stable sort keeps the one
  // added first, so a unit's fold wins over a comment's.
  std::stable_sort(out.begin(), out.end(), [](const FoldingRange& a, const FoldingRange& b) {
    return a.start_line < b.start_line || (a.start_line == b.start_line && a.end_line > b.end_line);
  });
  out.erase(std::unique(out.begin(), out.end(),
                        [](const FoldingRange& a, const FoldingRange& b) { return a.start_line == b.start_line; }),
            out.end());
  return out;
}

}  // namespace zandrel::ide
