// Choosing what is hovered, and the hovers of includes, macros and system
// tasks.
#include "analysis/ide/hover/hover.h"

#include <fmt/core.h>

#include <algorithm>

#include "analysis/ide/configdb/configdb.h"
#include "analysis/ide/context/context.h"
#include "analysis/ide/elab/elab.h"
#include "analysis/ide/hover/internal.h"
#include "analysis/ide/ide.h"
#include "analysis/ide/override_impact/override_impact.h"
#include "analysis/ide/reference.h"
#include "analysis/resolve/resolve.h"
#include "base/paths.h"
#include "syntax/preproc/preproc.h"

namespace zandrel::hover {

namespace {

HoverResult include_hover(const context::IncludeResolution& include) {
  const std::string code = code_span(fmt::format("`include \"{}\"", include.name));
  if (!include.target) return {fmt::format("{}: {}.", code, include.text), include.span};
  return {fmt::format("{} reads {}\n\nFound {}.", code, code_span(*include.target), include.text), include.span};
}

// For a member reached through a handle (`h.item` with `holder #(bus_item)
// h`): the type the handle's specialisation binds the member's type
// parameter to, else empty.
std::string bound_through_row(const world::World& world, const ide::ReferenceAt& at, world::ItemRef member) {
  const auto* ref = std::get_if<ide::Reference>(&at);
  // Segment 0 has no handle in front of it. In `h.item` the name `item` is segment 1, and stepping
  // back one segment asks for the declaration of `h`.
  if (ref == nullptr || ref->segment == 0) return {};
  ide::Reference before = *ref;
  before.segment -= 1;
  const std::optional<ide::Declaration> previous = ide::declaration_of(world, before);
  const auto* handle = previous ? std::get_if<world::ItemRef>(&*previous) : nullptr;
  if (handle == nullptr) return {};
  const ast::ReferencePath& row = checked_at(world::unit(world, ref->unit).ast->references, ref->reference);
  const resolve::RowScope scope = resolve::row_member_scope_checked(world, ref->unit, row, before.segment);
  // A guessed scope gives no binding, so the hover shows the type as declared instead of a type
  // this handle may not have.
  if (scope.guessed || !scope.scope) return {};
  return bound_type_name(world, member, resolve::view_through(world, *handle, scope.scope));
}

std::optional<std::string> target_hover_text(const world::World& world, const ide::ReferenceAt& at,
                                             const ide::Declaration& target) {
  if (const auto* item = std::get_if<world::ItemRef>(&target)) {
    std::string text = declaration_hover(world, item->unit, item->item, bound_through_row(world, at, *item));
    if (auto values = elab::hover_design_values(world, item->unit, item->item)) text += "\n\n" + *values;
    return text;
  }
  if (const auto* def = std::get_if<MacroDefPtr>(&target)) {
    if (!*def) return std::nullopt;
    std::string text = macro_hover(world, **def);
    if (const auto* use = std::get_if<ide::MacroUse>(&at)) {
      // An expansion belongs to a use, so hovering the definition itself stops at the macro's
      // text. One level is asked for, which leaves macros named in the body as uses.
      if (auto expansion = expand_macro_use(world, use->unit, use->index, 1)) text += expansion_section(*expansion);
    }
    return text;
  }
  return code_span(world::store_path(world, std::get<FileId>(target)));
}

}  // namespace

std::optional<HoverResult> hover(const world::World& world, FileId file, std::uint32_t offset) {
  if (auto include = context::include_resolution(world, file, offset)) return include_hover(*include);
  if (auto answer = configdb::hover(world, file, offset)) return answer;
  if (auto answer = override_impact::impact_hover(world, file, offset)) return answer;

  // Lives until the return, so finding the reference, its declarations and their texts all happen
  // under one guard.
  const resolve::session_guard session(world);
  const std::optional<ide::ReferenceAt> at = ide::reference_at(world, file, offset);
  // The fallback applies only when no reference is found; a reference whose declarations give no
  // text ends in none below.
  if (!at) return system_task_hover(world, file, offset);
  // A name through generate branches that instances choose differently
  // means a declaration in each: one section each.
  std::string text;
  for (const ide::Declaration& target : ide::declarations_of(world, *at)) {
    std::optional<std::string> section = target_hover_text(world, *at, target);
    if (!section) continue;
    if (!text.empty()) text += "\n\n---\n\n";
    text += *section;
  }
  if (text.empty()) return std::nullopt;
  return HoverResult{std::move(text), ide::span_of(*at)};
}

std::optional<HoverResult> system_task_hover(const world::World& world, FileId file, std::uint32_t offset) {
  const vfs::TokenList tokens = world::file_tokens(world, file);
  if (!tokens) return std::nullopt;
  // The binary search needs tokens ordered by their end and finds the first one ending at or after
  // the offset. Two tokens can touch there: with `=` at 4 to 5 and `$time` at 5 to 10, offset 5
  // stops at `=`, which is no SysIdent, so the token after it is tried too.
  const auto first = std::partition_point(tokens->begin(), tokens->end(),
                                          [&](const lexer::Token& t) { return t.span.end < offset; });
  const auto holds = [&](const lexer::Token& t) {
    return t.kind == lexer::TokenKind::SysIdent && t.span.start <= offset && offset <= t.span.end;
  };
  const lexer::Token* token = nullptr;
  if (first != tokens->end() && holds(*first))
    token = &*first;
  else if (first != tokens->end() && std::next(first) != tokens->end() && holds(*std::next(first)))
    token = &*std::next(first);
  if (!token || token->text == "$root" || token->text == "$unit") return std::nullopt;
  return HoverResult{code_span(token->view()) +
                         "\n\nA system task or function: built into the simulator, or added by a PLI/VPI library. "
                         "Zandrel does not check its arguments.",
                     token->span};
}

std::string macro_hover(const world::World& world, const MacroDef& def) {
  std::string body;
  const std::vector<std::string_view> lines = detail::split_lines(def.text);
  // A text of 30 lines is shown whole, one of 31 loses its last line to the dots. A final line
  // feed counts as one more, empty line, because `split_lines` returns it.
  if (lines.size() > kMaxMacroBodyLines) {
    for (std::size_t i = 0; i < kMaxMacroBodyLines; ++i) {
      if (i) body += '\n';
      body += lines[i];
    }
    body += "\n...";
  } else {
    body = def.text;
  }
  // Drops the backslash of a line continuation but keeps the line feed. After the erase `at` is
  // the index of that line feed, so the search resumes there without skipping text.
  for (std::size_t at = body.find("\\\n"); at != std::string::npos; at = body.find("\\\n", at))
    body.erase(at, 1);

  std::string out = fmt::format("```systemverilog\n{} {}\n```", preproc::render_define(def), body);
  if (def.site.file == kNoFile) {
    const std::optional<std::string_view> doc = preproc::predefined_macro_doc(def);
    out += "\n\n";
    out += doc ? *doc : std::string_view("Defined on the command line (+define+)");
    return out;
  }
  out += "\n\n" + location_text(world, def.site);
  // Passing the start of the line, not the definition's own offset, keeps text in front of the
  // definition from counting as an earlier declaration on that line.
  if (auto doc = doc_comment(world, def.site.file, line_start(world, def.site.file, def.site.start)))
    out += "\n\n" + *doc;
  return out;
}

std::string location_text(const world::World& world, const Span& span) {
  const std::string path = world::store_path(world, span.file);
  const auto range = ide::span_range(world, span);
  // Range lines count from 0, hence the added one; 0 is left to mean that the span has no range.
  return fmt::format("*{}:{}*", paths::file_name(path), range ? range->start.line + 1 : 0);
}

std::string expansion_section(std::string_view expansion) {
  std::string shown;
  if (expansion.size() <= kMaxExpansionBytes) {
    shown = expansion;
  } else {
    // The limit counts bytes but the cut counts characters. ASCII text of 2001 bytes keeps 1990
    // and gets the dots, while 1000 characters of three bytes each pass the limit at 3000 bytes,
    // yet the loop reaches their end and shows them whole, without dots.
    std::size_t end = 0;
    std::size_t chars = 0;
    while (end < expansion.size() && chars < kExpansionCutChars) {
      // Takes a character's first byte and then its continuation bytes, so the cut cannot split a
      // UTF-8 sequence.
      ++end;
      while (end < expansion.size() && detail::is_continuation_byte(expansion[end])) ++end;
      ++chars;
    }
    shown = expansion.substr(0, end);
    if (end < expansion.size()) shown += "...";
  }
  return fmt::format("\n\n**Expansion**\n```systemverilog\n{}\n```", shown);
}

std::uint32_t line_start(const world::World& world, FileId file, std::uint32_t offset) {
  const world::SharedSourceFile source = world::source_file(world, file);
  if (!source || !source->text) return offset;
  const std::string_view text = *source->text;
  if (!detail::on_char_boundary(text, offset)) return 0;
  // The search excludes the byte at `offset`, so an offset on a line feed belongs to the line it
  // ends. In "ab", line feed, "cd", offset 4 finds the feed at 2 and gives 3; offset 2 finds none
  // and gives 0.
  const std::size_t feed = text.substr(0, offset).rfind('\n');
  return feed == std::string_view::npos ? 0 : static_cast<std::uint32_t>(feed + 1);
}

std::string normalize_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t feed = text.find('\n', at);
    std::string_view line = text.substr(at, feed == std::string_view::npos ? std::string_view::npos : feed - at);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // The test is on the position, not on `out`, so that an empty first line still gets its line
    // feed.
    if (at > 0) out += '\n';
    out += line;
    if (feed == std::string_view::npos) break;
    at = feed + 1;
  }
  return out;
}

std::string code_span(std::string_view text) {
  std::string body(text);
  for (char& c : body)
    if (c == '\n' || c == '\r') c = ' ';
  // Markdown closes a code span at a backquote run as long as the opening one, so the fence must
  // be longer than any run inside. A text whose longest run is 1 gets fences of two, and the
  // blanks keep a backquote at either end from joining the fence.
  std::size_t longest = 0;
  std::size_t run = 0;
  for (char c : body) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  const std::string fence(longest + 1, '`');
  const std::string pad = longest > 0 ? " " : "";
  return fence + pad + body + pad + fence;
}

}  // namespace zandrel::hover
