// The editor features on uvm_config_db calls: the cheap token test made
// before the index is built, the hover listing the calls of the other side,
// the definitions and references of a field name, and the field-name
// completion read from the cursor line.
#include <fmt/core.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analysis/ide/configdb/configdb.h"
#include "analysis/ide/hover/hover.h"
#include "base/utf8.h"

namespace zandrel::configdb {
namespace {

// The protocol's completion item kind "Value".
constexpr std::uint32_t kConfigdbValueKind = 12;

// A found call together with the index it was found in. `call` is a position in `index->calls`,
// and the shared pointer keeps the index alive, so the reference from `record()` holds for as long
// as some owner of the index does.
struct ConfigdbEditorCall {
  std::shared_ptr<const ConfigDbIndex> index;
  std::uint32_t call = 0;
  const ConfigDbCall& record() const { return index->calls[call]; }
};

// Both ends count, so a cursor just behind the last character is still on the span: 10 to 13
// covers the offsets 10, 11, 12 and 13.
bool configdb_editor_covers(const Span& span, std::uint32_t offset) {
  return span.start <= offset && offset <= span.end;
}

// A text of this size or more is not searched for a call at each request:
// the snapshot's index of calls is made (once) and asked instead.
constexpr std::size_t kIndexedTextBytes = std::size_t{1} << 20;

// The call whose set/get word or field-name string covers `offset`, looked
// up only when the position may be on one: the snapshot's index answers
// once made; before, a small file's text and tokens tell.
std::optional<ConfigdbEditorCall> configdb_editor_call_under(const world::World& world, FileId file,
                                                             std::uint32_t offset) {
  // Asks the cell for an index that is already there; this step does not start a build.
  std::shared_ptr<const ConfigDbIndex> index = world.config_db_calls ? world.config_db_calls->get() : nullptr;
  if (!index) {
    const world::SharedSourceFile source = world::source_file(world, file);
    const bool large = source && source->text && source->text->size() >= kIndexedTextBytes;
    // The token test may say yes for a word that is no config_db call, which costs a build but
    // gives no wrong answer, since `call_at` below decides. Its no ends the request before the
    // index of the whole snapshot is made.
    if (!large && !on_call_token(world, file, offset)) return std::nullopt;
    index = calls(world);
  }
  const std::optional<std::uint32_t> k = call_at(*index, file, offset);
  if (!k) return std::nullopt;
  // `k` is a position in this very index, so both must travel together.
  return ConfigdbEditorCall{std::move(index), *k};
}

// The call under the cursor when the cursor is on its literal field name.
std::optional<ConfigdbEditorCall> configdb_editor_field_under(const world::World& world, FileId file,
                                                              std::uint32_t offset) {
  std::optional<ConfigdbEditorCall> at = configdb_editor_call_under(world, file, offset);
  if (!at) return std::nullopt;
  const ConfigDbCall& call = at->record();
  // Both fields are tested because they can differ: a string with an escape that `string_literal`
  // refuses has a span but no name. Callers dereference `field_name` without a further test and
  // rely on this.
  if (!call.field_span || !configdb_editor_covers(*call.field_span, offset) || !call.field_name)
    return std::nullopt;
  return at;
}

// Gives a view into the caller's characters, not a copy; text that is all white space gives an
// empty view.
std::u32string_view configdb_editor_trim(std::u32string_view text) {
  while (!text.empty() && utf8::is_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && utf8::is_white_space(text.back())) text.remove_suffix(1);
  return text;
}

// Encodes by the size of the code point: one byte below 0x80, two below 0x800, three below
// 0x10000, else four.
std::string configdb_editor_utf8(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) {
    const auto code = static_cast<std::uint32_t>(c);
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      // U+00E9 gives 0xC0 | 3 = 0xC3 here, then 0x80 | 0x29 = 0xA9.
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      // U+20AC gives 0xE2, 0x82, 0xAC: the top four bits, then six and six.
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return out;
}

// Reads the head of a call from `line` at `at`: an optional "#(type)", "::",
// the word get or set and the "(". Gives the type text as written (without
// the outer parentheses) and leaves `at` after the "("; none when the line
// does not read so.
std::optional<std::u32string> configdb_editor_call_head(std::u32string_view line, std::size_t& at) {
  // Stays empty when the call has no "#(...)". That is still a success, so callers must test the
  // optional and not the text.
  std::u32string type;
  skip_white_space(line, at);
  if (at < line.size() && line[at] == U'#') {
    ++at;
    skip_white_space(line, at);
    if (at >= line.size() || line[at] != U'(') return std::nullopt;
    const std::size_t first = ++at;
    // Counting the parentheses keeps a nested parameter list whole: from "#(foo#(int))" the depth
    // goes 1, 2, 1, 0 and the type text is "foo#(int)".
    std::size_t depth = 1;
    for (; at < line.size(); ++at) {
      if (line[at] == U'(') ++depth;
      if (line[at] == U')' && --depth == 0) break;
    }
    // The line ended inside the type, so the cursor cannot be in an argument yet.
    if (at >= line.size()) return std::nullopt;
    type = line.substr(first, at - first);
    ++at;
  }
  skip_white_space(line, at);
  if (line.substr(at, 2) != U"::") return std::nullopt;
  at += 2;
  skip_white_space(line, at);
  // The whole word is read before it is compared, so a longer name such as "get_type" is not taken
  // for "get".
  const std::size_t word = at;
  while (at < line.size() && (line[at] == U'_' || utf8::is_alphanumeric(line[at]))) ++at;
  const std::u32string_view name = line.substr(word, at - word);
  if (name != U"get" && name != U"set") return std::nullopt;
  skip_white_space(line, at);
  if (at >= line.size() || line[at] != U'(') return std::nullopt;
  // Leaves `at` inside the call's parentheses, which `configdb_editor_ends_in_field` counts as
  // depth 1.
  ++at;
  return type;
}

// Whether the line, read from just after a call's "(", ends inside the string
// of its field-name argument: the third positional argument, or the value of
// ".field_name(", with nothing but white space before the string's quote.
bool configdb_editor_ends_in_field(std::u32string_view line, std::size_t at) {
  // Depth 1 is the level of the call's own arguments. `position` counts the commas at that level,
  // `name` is set while inside a named argument, and `argument` is where the text of the current
  // value starts. For `this, "", "cf` two commas make `position` 2, and the open quote then ends
  // the line inside the field name.
  std::size_t depth = 1;
  std::size_t position = 0;
  std::optional<std::u32string_view> name;
  std::size_t argument = at;
  for (; at < line.size(); ++at) {
    const char32_t c = line[at];
    if (c == U'"') {
      const std::size_t quote = at;
      // A backslash skips the character after it, so an escaped quote does not close the string. A
      // backslash at the very end pushes `at` past the size, hence the >= test below.
      for (++at; at < line.size() && line[at] != U'"'; ++at)
        if (line[at] == U'\\') ++at;
      if (at >= line.size()) {
        // An unclosed string means the cursor is in it. A named value sits at depth 2 because its
        // own "(" has been counted; a positional one is at depth 1 behind two commas.
        const bool in_field = name ? (*name == U"field_name" && depth == 2) : (depth == 1 && position == 2);
        // Text before the quote, as in `prefix + "x`, makes the string a part of an expression and
        // not the field name itself.
        return in_field && configdb_editor_trim(line.substr(argument, quote - argument)).empty();
      }
      if (at + 1 == line.size()) return false;
    } else if (c == U'(') {
      // At the level of the call, a "(" behind ".name" opens a named value. A "(" behind other
      // text, such as a function call, adds depth but sets no name.
      if (depth == 1) {
        const std::u32string_view head = configdb_editor_trim(line.substr(argument, at - argument));
        if (!head.empty() && head.front() == U'.') {
          name = configdb_editor_trim(head.substr(1));
          argument = at + 1;
        }
      }
      ++depth;
    } else if (c == U'[' || c == U'{') {
      ++depth;
    } else if (c == U')' || c == U']' || c == U'}') {
      // This bracket closes the call itself, so the cursor is already behind it.
      if (depth == 1) return false;
      --depth;
    } else if (c == U',' && depth == 1) {
      // Commas inside brackets are skipped by the depth test: `{a, b}` counts as one argument.
      ++position;
      // The name belongs to one argument. If it were kept, the next argument would be judged by
      // the name before it.
      name.reset();
      argument = at + 1;
    }
  }
  return false;
}

// The hover line of each call, at most `limit`.
void configdb_editor_explain_lines(std::string& out, const world::World& world, const ConfigDbIndex& index,
                                   const std::vector<std::pair<std::uint32_t, ConfigMatch>>& list,
                                   std::size_t limit) {
  // Each line brings its own leading line break, so the text must already hold the heading.
  for (std::size_t n = 0; n < list.size() && n < limit; ++n) {
    out += '\n';
    out += explain(index, world, list[n].first, list[n].second);
  }
}

// Just a `Differs` rules a pair out. A part in some other state lets the pair through, so a call
// with a computed field can still be a candidate.
bool configdb_editor_differs(const ConfigMatch& match) {
  return match.field == MatchState::Differs || match.type == MatchState::Differs ||
         match.path == MatchState::Differs;
}

}  // namespace

bool on_call_token(const world::World& world, FileId file, std::uint32_t offset) {
  const world::SharedSourceFile source = world::source_file(world, file);
  if (!source || !source->text || source->text->find("uvm_config_db") == std::string::npos) return false;
  const vfs::TokenList tokens = world::file_tokens(world, file);
  if (!tokens) return false;
  // Finds the first token that ends at or after `offset`. With "::" at 10 to 12 and "get" at 12 to
  // 15, offset 12 finds "::", which is why the next token is tried too.
  const auto first = std::partition_point(tokens->begin(), tokens->end(),
                                          [&](const lexer::Token& t) { return t.span.end < offset; });
  const auto names_call = [&](const lexer::Token& t) {
    // The start test refuses a token that begins behind the offset, as happens when the cursor is
    // in white space.
    return t.span.start <= offset && (t.kind == lexer::TokenKind::String || t.text == "get" || t.text == "set");
  };
  if (first == tokens->end()) return false;
  // An offset at the start of a token is also the end of a token written
  // right before it ("::get", "(\"cfg\""): the later one counts as well.
  return names_call(*first) || (std::next(first) != tokens->end() && names_call(*std::next(first)));
}

std::optional<hover::HoverResult> hover(const world::World& world, FileId file, std::uint32_t offset) {
  const std::optional<ConfigdbEditorCall> at = configdb_editor_call_under(world, file, offset);
  if (!at) return std::nullopt;
  const ConfigDbIndex& index = *at->index;
  const ConfigDbCall& h = at->record();
  const bool is_get = h.op == ConfigDbOp::Get;

  // Calls of the other side fall into two lists: those with no part that differs, and those with
  // the same field name but a differing part.
  std::vector<std::pair<std::uint32_t, ConfigMatch>> candidate_list;
  std::vector<std::pair<std::uint32_t, ConfigMatch>> not_matching;
  const std::optional<std::string_view> field =
      h.field_name ? std::optional<std::string_view>(*h.field_name) : std::nullopt;
  // Without a literal field name `candidates` gives all calls of the index; with one, the calls of
  // that name and those with a computed name.
  for (const std::uint32_t k : candidates(index, field)) {
    const ConfigDbCall& other = index.calls[k];
    if (other.op == h.op) continue;
    // `match_path` is given the set first and the get second, so the order turns with the side the
    // cursor is on.
    ConfigMatch match = is_get ? match_path(world, other, h) : match_path(world, h, other);
    if (!configdb_editor_differs(match))
      candidate_list.emplace_back(k, std::move(match));
    else if (match.field == MatchState::Matches)
      not_matching.emplace_back(k, std::move(match));
  }

  std::string text = fmt::format("**uvm_config_db #({}) {}** {}", h.type_text.empty() ? "?" : h.type_text,
                                 is_get ? "get" : "set",
                                 h.field_name ? hover::code_span("\"" + *h.field_name + "\"") : "a computed field");
  if (!candidate_list.empty()) {
    // The count is that of the full list, even when fewer lines follow.
    text += fmt::format("\n\n**{}** ({})", is_get ? "Candidate providers" : "Candidate consumers",
                        candidate_list.size());
    configdb_editor_explain_lines(text, world, index, candidate_list, kMaxHoverCandidates);
    if (candidate_list.size() > kMaxHoverCandidates)
      text += fmt::format("\n- and {} more (Find References on the field lists them)",
                          candidate_list.size() - kMaxHoverCandidates);
  } else {
    text += fmt::format("\n\n{} in this build configuration.",
                        is_get ? "No indexed `set` provides it" : "No indexed `get` reads it");
  }
  if (!not_matching.empty()) {
    text += "\n\n**Same field, not matching**";
    configdb_editor_explain_lines(text, world, index, not_matching, kMaxHoverNotMatching);
  }
  if (is_get)
    text += "\n\n*A value may also come from `uvm_resource_db`, `set_config_*` or the command line, which are "
            "not indexed.*";

  // One of the two spans covers the offset, since `call_at` chose the call by them. The set/get
  // word is tried first, then the field string.
  Span span = h.op_span;
  if (!configdb_editor_covers(h.op_span, offset) && h.field_span) span = *h.field_span;
  return hover::HoverResult{std::move(text), span};
}

std::optional<std::vector<ide::Location>> definitions(const world::World& world, FileId file,
                                                      std::uint32_t offset) {
  const std::optional<ConfigdbEditorCall> at = configdb_editor_field_under(world, file, offset);
  // Answers for a get; on the field of a set there is no result at all, which differs from an
  // empty list.
  if (!at || at->record().op != ConfigDbOp::Get) return std::nullopt;
  const ConfigDbIndex& index = *at->index;
  const std::vector<std::uint32_t> sets = only_sets(index, candidates(index, *at->record().field_name));
  const std::vector<std::uint32_t> matching = matching_sets(world, index, sets, at->record());
  // When each set is ruled out by type or path, all sets of the candidates are offered, so the
  // user still reaches the near misses.
  return call_locations(world, index, matching.empty() ? sets : matching);
}

std::optional<std::vector<ide::Location>> references(const world::World& world, FileId file,
                                                     std::uint32_t offset) {
  const std::optional<ConfigdbEditorCall> at = configdb_editor_field_under(world, file, offset);
  if (!at) return std::nullopt;
  // Takes gets and sets alike, the call under the cursor included. Calls with a computed field
  // name are left out, unlike in `definitions`.
  const auto found = at->index->by_field.find(*at->record().field_name);
  if (found == at->index->by_field.end()) return std::vector<ide::Location>{};
  return call_locations(world, *at->index, found->second);
}

std::optional<std::vector<completion::CompletionItem>> field_completions(const world::World& world,
                                                                        std::string_view prefix) {
  // The last mention counts, so with two calls on one line the one nearest the end of `prefix` is
  // read.
  const std::size_t found = prefix.rfind("uvm_config_db");
  if (found == std::string_view::npos) return std::nullopt;
  const std::u32string line = code_points(prefix.substr(found + std::string_view("uvm_config_db").size()));
  std::size_t at = 0;
  const std::optional<std::u32string> type_text = configdb_editor_call_head(line, at);
  // The line is judged before `calls` is asked, so typing elsewhere does not cause an index build.
  if (!type_text || !configdb_editor_ends_in_field(line, at)) return std::nullopt;
  // Both sides of the later comparison go through `collapse_white_space`, so spacing in the
  // written type does not matter there.
  const std::string typed = collapse_white_space(configdb_editor_utf8(*type_text));

  const std::shared_ptr<const ConfigDbIndex> index = calls(world);
  struct Name {
    // A view of a key in the index's map. It is valid while the local `index` pointer lives, and
    // is copied into the label below.
    std::string_view name;
    bool typed = false;
  };
  std::vector<Name> names;
  names.reserve(index->by_field.size());
  for (const auto& [name, list] : index->by_field) {
    // One call of this name with the same type text is enough. The texts are compared, not the
    // resolved types.
    const bool flagged = std::any_of(list.begin(), list.end(), [&](std::uint32_t k) {
      return collapse_white_space(index->calls[k].type_text) == typed;
    });
    names.push_back({name, flagged});
  }
  // The map's order is the names' byte order; the typed ones go first.
  std::stable_partition(names.begin(), names.end(), [](const Name& n) { return n.typed; });
  // The cut comes after the partition, so names of the written type are the last to be lost.
  if (names.size() > kMaxFieldCompletions) names.resize(kMaxFieldCompletions);

  std::vector<completion::CompletionItem> items;
  items.reserve(names.size());
  for (std::size_t n = 0; n < names.size(); ++n) {
    completion::CompletionItem item;
    item.label = std::string(names[n].name);
    item.kind = kConfigdbValueKind;
    item.detail = names[n].typed ? fmt::format("uvm_config_db #({}) field", typed) : "uvm_config_db field";
    // Zero padding makes text order equal to rank: "0009" sorts before "0010", while "9" would
    // sort after "10".
    item.sort_text = fmt::format("{:04}", n);
    items.push_back(std::move(item));
  }
  return items;
}

// Keeps the order of `calls`, whose entries must be valid positions in this index.
std::vector<std::uint32_t> only_sets(const ConfigDbIndex& index, std::span<const std::uint32_t> calls) {
  std::vector<std::uint32_t> out;
  for (const std::uint32_t k : calls)
    if (index.calls[k].op == ConfigDbOp::Set) out.push_back(k);
  return out;
}

// Expects positions of sets, as `only_sets` gives them, because each is passed as the set side of
// the match.
std::vector<std::uint32_t> matching_sets(const world::World& world, const ConfigDbIndex& index,
                                         std::span<const std::uint32_t> calls, const ConfigDbCall& get) {
  std::vector<std::uint32_t> out;
  for (const std::uint32_t k : calls)
    if (!configdb_editor_differs(match_path(world, index.calls[k], get))) out.push_back(k);
  return out;
}

std::vector<ide::Location> call_locations(const world::World& world, const ConfigDbIndex& index,
                                          std::span<const std::uint32_t> calls) {
  std::vector<ide::Location> out;
  out.reserve(calls.size());
  for (const std::uint32_t k : calls) {
    const ConfigDbCall& call = index.calls[k];
    // Points at the field string, or at the whole call when the field is computed. A call for
    // which `span_location` has no answer is left out, so the result can be shorter than `calls`.
    if (auto location = ide::span_location(world, call.field_span ? *call.field_span : call.call_span))
      out.push_back(std::move(*location));
  }
  return out;
}

}  // namespace zandrel::configdb
