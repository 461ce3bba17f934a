// The formatter's indentation engine: decides each line's indentation from a
// stack of open blocks and the statement in progress, line by line.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>

#include <boost/unordered/unordered_flat_set.hpp>

#include "syntax/format/format.h"
#include "syntax/format/internal.h"

namespace zandrel::format {

namespace {

// Besides the blocks closed by keywords, List stands for a bracket left open at a line's end,
// Statement for a body without `begin` or `fork`, Brace for a constraint's braces, and MacroBlock
// for a uvm begin/end macro pair.
enum class BlockKind : std::uint8_t {
  Unit, Class, Routine, Begin, Fork, Case, Generate, Covergroup, Property, Sequence,
  Clocking, Specify, Table, Config, MacroBlock, List, Statement, Brace, Do,
};

std::optional<BlockKind> end_keyword_kind(std::string_view w) {
  // The prefix test turns most words away before the table is searched. Several words map to one
  // kind, so `endpackage` would also close a block that `module` opened.
  if (w.size() < 3 || !(w.starts_with("end") || w.starts_with("join"))) return std::nullopt;
  static constexpr std::pair<std::string_view, BlockKind> kTable[] = {
      {"endmodule", BlockKind::Unit},        {"endinterface", BlockKind::Unit},
      {"endprogram", BlockKind::Unit},       {"endpackage", BlockKind::Unit},
      {"endchecker", BlockKind::Unit},       {"endprimitive", BlockKind::Unit},
      {"endclass", BlockKind::Class},        {"endtask", BlockKind::Routine},
      {"endfunction", BlockKind::Routine},   {"end", BlockKind::Begin},
      {"join", BlockKind::Fork},             {"join_any", BlockKind::Fork},
      {"join_none", BlockKind::Fork},        {"endcase", BlockKind::Case},
      {"endgenerate", BlockKind::Generate},  {"endgroup", BlockKind::Covergroup},
      {"endproperty", BlockKind::Property},  {"endsequence", BlockKind::Sequence},
      {"endclocking", BlockKind::Clocking},  {"endspecify", BlockKind::Specify},
      {"endtable", BlockKind::Table},        {"endconfig", BlockKind::Config},
  };
  for (const auto& [word, kind] : kTable)
    if (word == w) return kind;
  return std::nullopt;
}

// Compiler directives (without the backquote) whose lines the engine places
// by the preprocessor setting; every other directive is a macro call.
bool is_compiler_directive(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "define", "undef", "undefineall", "ifdef", "ifndef", "elsif", "else", "endif", "include",
      "timescale", "default_nettype", "resetall", "celldefine", "endcelldefine", "unconnected_drive",
      "nounconnected_drive", "line", "pragma", "begin_keywords", "end_keywords", "protect", "endprotect",
      "default_decay_time", "default_trireg_strength", "delay_mode_distributed", "delay_mode_path",
      "delay_mode_unit", "delay_mode_zero"};
  for (std::string_view n : kNames)
    if (n == name) return true;
  return false;
}

// The words that open blocks, control statements or prototypes.
bool is_engine_keyword(std::string_view w) {
  // A word missing here goes straight to plain_word, so a new case in walk_word has no effect
  // until its word is added to this set. The end keywords are handled before the set is consulted.
  static const boost::unordered_flat_set<std::string_view> kWords = {
      "module", "macromodule", "program", "package", "checker", "primitive", "interface", "class",
      "task", "function", "begin", "fork", "case", "casex", "casez", "randcase", "generate",
      "covergroup", "property", "sequence", "randsequence", "clocking", "specify", "table", "config",
      "do", "while", "if", "for", "foreach", "repeat", "wait", "else", "assert", "assume", "expect",
      "cover", "always", "always_comb", "always_ff", "always_latch", "initial", "final", "forever",
      "typedef", "extern", "export", "pure", "import"};
  return kWords.contains(w);
}

bool is_end_word(std::string_view w) { return end_keyword_kind(w).has_value(); }

// Equality with a literal whose length the compiler knows.
template <std::size_t N>
inline bool is_text(std::string_view a, const char (&lit)[N]) {
  // N counts the literal's terminating zero, hence N - 1. The size is compared first, so memcmp
  // does not read past a shorter view.
  return a.size() == N - 1 && std::memcmp(a.data(), lit, N - 1) == 0;
}

bool one_of(std::string_view w, std::initializer_list<std::string_view> list) {
  for (std::string_view x : list)
    if (x == w) return true;
  return false;
}

// An open block. `outer` is the level of its closing line and `inner` the level of the lines
// inside; with `align` set, inner lines go to `align_column` instead. The defaulted comparison
// feeds same_branch_state, so a new member takes part in comparing branches.
struct BlockFrame {
  bool align = false;
  std::int64_t align_column = 0;
  std::int64_t opener_column = 0;
  // For a List frame, 0 means the bracket ended its line and 1 that an item followed it there,
  // whose column is then in `align_column`. Other frames keep 2.
  std::uint8_t item_state = 2;
  // Levels of the `if` and assertion keywords seen directly in this block, newest last. An `else`
  // takes the last one; popping the frame drops those that got no `else`.
  std::vector<std::int64_t> if_levels;
  std::int64_t outer = 0;
  std::int64_t inner = 0;
  // The bracket depth the frame belongs to: for a List, the lowest depth its line reached; for a
  // Brace, the depth inside the brace. The closing bracket's depth is compared with it to decide
  // when the frame goes.
  std::size_t depth = 0;
  BlockKind kind = BlockKind::Begin;
  bool operator==(const BlockFrame&) const = default;
};

// What the engine carries from line to line. It is copied whole at `ifdef and restored at `else,
// so whatever depends on the preceding text has to live here and not in the Engine.
struct IndentState {
  std::vector<BlockFrame> stack;
  std::vector<std::int64_t> root_if_levels;  // `if` levels while no block is open
  std::size_t depth = 0;
  // The statement in progress.
  bool stmt_open = false;
  // Bracket depth outside the statement. A greater current depth means the walk is inside the
  // statement's own brackets.
  std::size_t stmt_depth = 0;
  std::int64_t stmt_level = 0;
  std::string_view first_word;
  std::uint32_t word_count = 0;
  bool stmt_macro = false;
  bool unit_header = false;
  // Level of a body that is expected next, set when a condition, event control, case label or
  // `else` is complete. The next token, or the start of the next line, takes it.
  std::optional<std::int64_t> pending;
  std::int64_t control_level = 0;
  // This and the other optional depths hold the depth outside a particular parenthesis. The
  // construct is complete when a closing bracket brings the depth back to that value.
  std::optional<std::size_t> control_depth;
  std::optional<std::size_t> case_depth;
  std::optional<std::size_t> macro_args_depth;
  std::optional<std::size_t> event_depth;
  bool event_expected = false;
  bool case_label = false;
  std::uint32_t questions = 0;
  bool prototype = false;
  bool header_import = false;
  bool label_expected = false;
  bool do_while = false;
  bool assertion_waiting = false;
  std::vector<std::uint8_t> attr_saved;  // statement-open states saved at "(*"

  // Alignment: not part of the comparison of branch states.
  std::int64_t shift = 0;
  // Formatted columns of the lexemes on the last line walked. A continuation or list line that
  // matches one of them counts as aligned by hand and keeps its column.
  std::vector<std::int64_t> prev_columns;
  // Input column of a comment that ended a code line, set and cleared together with `comment_fmt`,
  // its formatted column.
  std::optional<std::int64_t> comment_in;
  std::optional<std::int64_t> comment_fmt;
  std::uint32_t prev = kNoLexeme;  // previous lexeme walked (comments excluded)
};

// Tells whether two branches of a conditional leave the engine in the same place. A member added
// to IndentState must be added here too, or branches that differ in it alone will pass as equal.
bool same_branch_state(const IndentState& a, const IndentState& b) {
  return a.stack == b.stack && a.root_if_levels == b.root_if_levels && a.depth == b.depth &&
         a.stmt_open == b.stmt_open && a.stmt_depth == b.stmt_depth && a.stmt_level == b.stmt_level &&
         a.first_word == b.first_word && a.word_count == b.word_count && a.stmt_macro == b.stmt_macro &&
         a.unit_header == b.unit_header && a.pending == b.pending && a.control_level == b.control_level &&
         a.control_depth == b.control_depth && a.case_depth == b.case_depth &&
         a.macro_args_depth == b.macro_args_depth && a.event_depth == b.event_depth &&
         a.event_expected == b.event_expected && a.case_label == b.case_label && a.questions == b.questions &&
         a.prototype == b.prototype && a.header_import == b.header_import &&
         a.label_expected == b.label_expected && a.do_while == b.do_while &&
         a.assertion_waiting == b.assertion_waiting && a.attr_saved == b.attr_saved;
}

// An open `ifdef: the state before it, from which each later branch starts again, the state at the
// end of every finished branch, and the line where a held range would begin.
struct CondEntry {
  IndentState saved;
  std::vector<IndentState> ends;
  std::size_t line = 0;
};

// Pushes a frame of `kind` at the current depth.
void push_block(IndentState& st, BlockKind kind, std::int64_t outer, std::int64_t inner) {
  BlockFrame f;
  f.kind = kind;
  f.outer = std::max<std::int64_t>(outer, 0);
  f.inner = std::max<std::int64_t>(inner, 0);
  f.depth = st.depth;
  st.stack.push_back(std::move(f));
}

// Closes the statement in progress and pops the statement frames on top that
// were opened at the current depth.
void end_statement(IndentState& st) {
  st.stmt_open = false;
  st.stmt_macro = false;
  st.prototype = false;
  st.unit_header = false;
  st.first_word = {};
  st.word_count = 0;
  while (!st.stack.empty() && st.stack.back().kind == BlockKind::Statement && st.stack.back().depth == st.depth)
    st.stack.pop_back();
}

// Makes one pass over the lines: decide places a line from the state before it, do_line records
// that, and the walk over its lexemes updates the state for the next line. An instance serves a
// single run, since run() does not reset the state, and it refers to its arguments without copying
// them.
class Engine {
 public:
  Engine(std::string_view text, const std::vector<Lexeme>& lx, const std::vector<FormatLine>& lines,
         const FormatOptions& options, const std::vector<std::uint8_t>& held)
      : text_(text), lx_(lx), lines_(lines), opt_(options), held_mask_(held),
        ts_(std::max<std::uint64_t>(options.indent_size, 1)) {}

  IndentResult run() {
    IndentResult result;
    result.decisions.assign(lines_.size(), IndentDecision::keep());
    decisions_ = &result.decisions;
    std::size_t li = 0;
    for (const FormatLine& line : lines_) {
      // Blank lines and lines inside a macro definition keep their indentation and leave the state
      // untouched.
      if (line.first_lexeme != kNoLexeme && !line.in_define) {
        std::size_t first = line.first_lexeme;
        std::size_t last = first;
        // The lexemes that start before the next line belong to this one, so a lexeme spanning
        // several lines counts for its first. The last line gets a bound past the end of the text.
        const std::uint64_t next_start = li + 1 < lines_.size() ? lines_[li + 1].start : text_.size() + 1;
        while (last < lx_.size() && lx_[last].start < next_start) ++last;
        do_line(li, first, last, result);
      }
      ++li;
    }
    // A region is known to be held only at its `endif, after its lines were decided, so those
    // decisions are withdrawn here.
    for (const auto& [a, b] : result.held)
      for (std::size_t l = a; l <= b && l < result.decisions.size(); ++l) result.decisions[l] = IndentDecision::keep();
    return result;
  }

 private:
  // Which rule placed the line. do_line needs it to tell lines that set the shift for others from
  // those that merely follow along.
  enum class Rule : std::uint8_t { Default, EndWord, MacroEnd, Closer, Else, While, Header, Continuation, Pending,
                                   List, Comment };

  std::string_view txt(std::size_t i) const { return lx_[i].text(text_); }
  template <std::size_t N>
  bool is(std::size_t i, const char (&t)[N]) const {
    // An index past the end gives false, so callers can ask about i + 1 at the last lexeme.
    // is_comment has no such check.
    return i < lx_.size() && is_text(txt(i), t);
  }
  template <std::size_t N>
  bool is_word(std::size_t i, const char (&t)[N]) const {
    return i < lx_.size() && lx_[i].kind == LexemeKind::Word && is_text(txt(i), t);
  }
  bool is_comment(std::size_t i) const {
    return lx_[i].kind == LexemeKind::LineComment || lx_[i].kind == LexemeKind::BlockComment;
  }
  bool is_macro_call(std::size_t i) const {
    return lx_[i].kind == LexemeKind::Directive && !is_compiler_directive(txt(i).substr(1));
  }
  // The previous lexeme may stand on an earlier line; comments are skipped, and at the start of
  // the text the view is empty.
  std::string_view prev_text() const { return st_.prev == kNoLexeme ? std::string_view() : txt(st_.prev); }

  // Width of a stretch of text in columns: tabs advance to the next multiple
  // of the indentation size, other characters count one each.
  std::int64_t advance(std::int64_t col, std::uint32_t from, std::uint32_t to) const {
    for (std::uint32_t i = from; i < to; ++i) {
      unsigned char c = static_cast<unsigned char>(text_[i]);
      if (c == '\t')
        col = (col / static_cast<std::int64_t>(ts_) + 1) * static_cast<std::int64_t>(ts_);
      else if (!detail::is_cont_byte(c))
        ++col;
    }
    return col;
  }

  std::int64_t width_of_level(std::int64_t level) const { return level * static_cast<std::int64_t>(ts_); }

  BlockFrame* top() { return st_.stack.empty() ? nullptr : &st_.stack.back(); }
  // Searches from the innermost block outwards and gives null when there is none. The pointer goes
  // stale as soon as the stack changes.
  BlockFrame* nearest(BlockKind kind) {
    for (auto it = st_.stack.rbegin(); it != st_.stack.rend(); ++it)
      if (it->kind == kind) return &*it;
    return nullptr;
  }
  // List and Statement frames are passed over, so an `else` finds its `if` through brackets and
  // nested bodies. A `begin` block has a list of its own; once `end` pops it, the `if` before the
  // `begin` is the latest again.
  std::vector<std::int64_t>& if_levels() {
    for (auto it = st_.stack.rbegin(); it != st_.stack.rend(); ++it)
      if (it->kind != BlockKind::List && it->kind != BlockKind::Statement) return it->if_levels;
    return st_.root_if_levels;
  }

  IndentDecision default_decision() {
    BlockFrame* t = top();
    if (!t) return IndentDecision::levels(0);
    if (t->align) return IndentDecision::columns(static_cast<std::uint64_t>(std::max<std::int64_t>(t->align_column, 0)));
    return IndentDecision::levels(static_cast<std::uint64_t>(t->inner));
  }

  bool in_prev_columns(std::int64_t col) const {
    return std::find(st_.prev_columns.begin(), st_.prev_columns.end(), col) != st_.prev_columns.end();
  }

  // A closing bracket goes to the level of the line that opened its list. Under
  // ListIndent::Indent, one that already stands below its opener stays there: with the opener in
  // column 10 and the outer level at 1, a shifted width of 10 is kept.
  IndentDecision closer_rule(std::int64_t shifted) {
    BlockFrame* list = nearest(BlockKind::List);
    if (!list) return default_decision();
    if (opt_.list_indent == ListIndent::Indent && shifted > width_of_level(list->outer) &&
        shifted == list->opener_column)
      return IndentDecision::columns(static_cast<std::uint64_t>(shifted));
    return IndentDecision::levels(static_cast<std::uint64_t>(list->outer));
  }

  // The line's indentation from the state before it. The first rule that
  // applies decides: end keywords, closing uvm macro blocks, closing
  // brackets, else, the while of a do-while, design-unit header lines, an
  // aligned comment run, continuation lines, pending bodies, lines inside
  // brackets; else the level inside the top block.
  IndentDecision decide(std::size_t first, std::int64_t cur_width, std::int64_t shifted, Rule& rule) {
    // Nothing in the state changes here; the caller gets the decision and, through `rule`, the
    // reason for it. The order of the tests matters: an `end` inside an unfinished statement must
    // not be taken for a continuation line.
    const Lexeme& f = lx_[first];
    std::string_view t = txt(first);
    bool comment_line = is_comment(first);
    if (f.kind == LexemeKind::Word) {
      if (auto kind = end_keyword_kind(t)) {
        rule = Rule::EndWord;
        // The nearest block of the matching kind counts even with other frames above it, so an
        // unfinished inner construct doesn't shift the end keyword.
        if (BlockFrame* fr = nearest(*kind)) return IndentDecision::levels(static_cast<std::uint64_t>(fr->outer));
        return default_decision();
      }
    }
    if (is_macro_call(first) && (t.ends_with("_end") || t.ends_with("_END"))) {
      BlockFrame* tp = top();
      if (tp && tp->kind == BlockKind::MacroBlock) {
        rule = Rule::MacroEnd;
        return IndentDecision::levels(static_cast<std::uint64_t>(tp->outer));
      }
    }
    if (f.kind == LexemeKind::Punct && (is_text(t, ")") || is_text(t, "]") || is_text(t, "}"))) {
      rule = Rule::Closer;
      BlockFrame* tp = top();
      if (is_text(t, "}") && tp && tp->kind == BlockKind::Brace) return IndentDecision::levels(static_cast<std::uint64_t>(tp->outer));
      return closer_rule(shifted);
    }
    if (f.kind == LexemeKind::Word && is_text(t, "else")) {
      rule = Rule::Else;
      // The latest recorded level belongs to the `if` or assertion this `else` answers. It is just
      // read here; walk_word removes it.
      auto& levels = if_levels();
      if (!levels.empty()) return IndentDecision::levels(static_cast<std::uint64_t>(std::max<std::int64_t>(levels.back(), 0)));
      return default_decision();
    }
    if (f.kind == LexemeKind::Word && is_text(t, "while")) {
      BlockFrame* tp = top();
      if (tp && tp->kind == BlockKind::Do) {
        rule = Rule::While;
        return IndentDecision::levels(static_cast<std::uint64_t>(tp->outer));
      }
    }
    // Port and parameter lists that start a line of a design unit's header stand at the unit's own
    // level, where a continuation line would be indented further.
    if (st_.unit_header && st_.stmt_open && st_.stmt_depth == st_.depth && (is_text(t, "(") || is_text(t, "#"))) {
      rule = Rule::Header;
      return IndentDecision::levels(static_cast<std::uint64_t>(st_.stmt_level));
    }
    // A comment line that started in the same input column as the comment ending the code line
    // above moves with it, which keeps a block of side comments in one column.
    if (comment_line && st_.comment_in && cur_width == *st_.comment_in) {
      rule = Rule::Comment;
      return IndentDecision::columns(static_cast<std::uint64_t>(std::max<std::int64_t>(*st_.comment_fmt, 0)));
    }
    // A statement that waits for its body, its condition or the end of its case label isn't
    // continued by the next line, so these states are left to the rules below.
    if (st_.stmt_open && st_.stmt_depth == st_.depth && !st_.pending && !st_.control_depth &&
        !st_.assertion_waiting && !st_.case_label) {
      rule = Rule::Continuation;
      // Alignment by hand survives: after `x = a +` at level 1 with size 4, `a` is in column 8,
      // and a next line shifted to 8 stays there. One shifted to 7 gets the statement's level plus
      // the continuation indent.
      if (shifted > width_of_level(st_.stmt_level) && in_prev_columns(shifted))
        return IndentDecision::columns(static_cast<std::uint64_t>(shifted));
      return IndentDecision::levels(static_cast<std::uint64_t>(st_.stmt_level + static_cast<std::int64_t>(opt_.continuation_indent)));
    }
    if (st_.pending) {
      rule = Rule::Pending;
      std::int64_t p = *st_.pending;
      // A `begin` on its own line has two accepted places. With the `if` at level 1, the pending
      // level is 2: at size 4, a `begin` already at width 8 stays at level 2, and one at another
      // width goes to level 1.
      if (f.kind == LexemeKind::Word && (is_text(t, "begin") || is_text(t, "fork"))) {
        if (shifted == width_of_level(p)) return IndentDecision::levels(static_cast<std::uint64_t>(p));
        return IndentDecision::levels(static_cast<std::uint64_t>(std::max<std::int64_t>(p - 1, 0)));
      }
      return IndentDecision::levels(static_cast<std::uint64_t>(std::max<std::int64_t>(p, 0)));
    }
    BlockFrame* tp = top();
    // Lists with `align` set fall through to default_decision, which uses their column.
    if (tp && tp->kind == BlockKind::List && !tp->align) {
      rule = Rule::List;
      // An item may stay below the list's first item or below a lexeme of the previous line,
      // provided it is deeper than the opening line. With the first item in column 10, a line
      // shifted to 10 stays, and one at 9 takes the inner level unless column 9 matches too.
      if (shifted > width_of_level(tp->outer) &&
          ((tp->item_state == 1 && shifted == tp->align_column) || in_prev_columns(shifted)))
        return IndentDecision::columns(static_cast<std::uint64_t>(shifted));
      return IndentDecision::levels(static_cast<std::uint64_t>(tp->inner));
    }
    rule = Rule::Default;
    return default_decision();
  }

  // Places one line and then moves the state past it. `first` to `last` are its lexemes, with
  // `last` excluded and at least one present.
  void do_line(std::size_t li, std::size_t first, std::size_t last, IndentResult& result) {
    const FormatLine& line = lines_[li];
    const Lexeme& f = lx_[first];
    const bool held = li < held_mask_.size() && held_mask_[li];

    // Compiler directive lines.
    if (f.kind == LexemeKind::Directive && is_compiler_directive(txt(first).substr(1))) {
      std::string_view name = txt(first).substr(1);
      IndentDecision d = IndentDecision::keep();
      if (opt_.preprocessor_indent == PreprocessorIndent::Column0) {
        d = IndentDecision::levels(0);
      } else if (opt_.preprocessor_indent == PreprocessorIndent::Indent) {
        // The inner level is used even when the top block is a list aligned to a column.
        d = IndentDecision::levels(st_.stack.empty() ? 0 : static_cast<std::uint64_t>(st_.stack.back().inner));
      }
      if (!held && !line.frozen) (*decisions_)[li] = d;
      // Each branch is walked from the state before the conditional, as if the others weren't
      // there, and conds_ nests these states. An `else or `endif without an open conditional
      // changes nothing.
      if (is_text(name, "ifdef") || is_text(name, "ifndef")) {
        conds_.push_back({st_, {}, li});
      } else if ((is_text(name, "elsif") || is_text(name, "else")) && !conds_.empty()) {
        conds_.back().ends.push_back(st_);
        st_ = conds_.back().saved;
      } else if (is_text(name, "endif") && !conds_.empty()) {
        CondEntry entry = std::move(conds_.back());
        conds_.pop_back();
        entry.ends.push_back(std::move(st_));
        // Branch ends are compared with the first one, whose state then carries on below the
        // `endif. An `ifdef without `else has a single end, so nothing is compared and its state
        // carries on.
        bool differ = false;
        for (std::size_t i = 1; i < entry.ends.size() && !differ; ++i)
          differ = !same_branch_state(entry.ends[0], entry.ends[i]);
        if (differ) result.held.emplace_back(entry.line, li);
        st_ = std::move(entry.ends[0]);
      }
      return;
    }

    // Decision.
    const std::int64_t cur_width = advance(0, line.start, line.indent_end);
    // Where the line would stand if it moved as far as the last line that set the shift. If that
    // line went from 2 to 4, a line at 10 is judged at 12, which can be compared with formatted
    // columns.
    const std::int64_t shifted = std::max<std::int64_t>(cur_width + st_.shift, 0);
    const bool comment_line = is_comment(first);
    Rule rule = Rule::Default;
    IndentDecision d = decide(first, cur_width, shifted, rule);

    // Record.
    std::int64_t new_width = cur_width;
    // A line that keeps its indentation still feeds the state with its real width, so the lines
    // after it are placed relative to where it stands. This covers lines at column 0 inside a
    // macro call's arguments.
    const bool keep = held || line.frozen || (st_.macro_args_depth && cur_width == 0);
    if (!keep) {
      (*decisions_)[li] = d;
      new_width = d.kind == IndentDecision::Kind::Levels ? width_of_level(static_cast<std::int64_t>(d.value))
                                                          : static_cast<std::int64_t>(d.value);
    }
    // A width between two levels rounds down: 6 columns at size 4 count as level 1.
    const std::int64_t line_level = new_width / static_cast<std::int64_t>(ts_);
    BlockFrame* tp = top();
    const bool in_align_list = tp && tp->kind == BlockKind::List && tp->align;
    // Continuation and list lines leave the shift alone, so the lines of one statement are all
    // measured against the move of the line that set it, and alignment among them survives.
    if (!comment_line && rule != Rule::Continuation && rule != Rule::List && !in_align_list)
      st_.shift = new_width - cur_width;
    // Set before the walk, so that a brace or statement opened on this line starts from the level
    // the line was given.
    if (!comment_line && !st_.stmt_open) st_.stmt_level = line_level;

    // Formatted columns of the line's lexemes.
    columns_.clear();
    {
      std::int64_t col = 0;
      std::uint32_t at = line.indent_end;
      // Tabs within the line are measured from the end of the indentation, and the new width is
      // added afterwards. columns_[k] belongs to lexeme first + k.
      for (std::size_t i = first; i < last; ++i) {
        col = advance(col, at, lx_[i].start);
        at = lx_[i].start;
        columns_.push_back(new_width + col);
      }
    }

    // Walk.
    line_level_ = line_level;
    // A body starting on its own line takes the pending level here, before the walk, and its
    // Statement frame lasts until end_statement. `begin` and `fork` push a block themselves; with
    // the pending level gone, opener_level uses this line's level for them.
    if (st_.pending) {
      std::int64_t p = *st_.pending;
      st_.pending.reset();
      if (!is_word(first, "begin") && !is_word(first, "fork")) {
        push_block(st_, BlockKind::Statement, p - 1, p);
      }
    }
    const std::size_t start_depth = st_.depth;
    // The lowest depth reached on the line tells brackets left open apart from those closed again:
    // `) + f(` starts and ends at depth 1 but dips to 0, so one bracket was opened and stays open.
    min_depth_ = start_depth;
    brace_openers_.clear();
    for (std::size_t i = first; i < last; ++i) walk(i);

    // End of line: a List frame for the innermost bracket left open.
    if (st_.depth > min_depth_) {
      // The scan runs backwards and skips matched pairs, so the first unmatched opener is the
      // innermost. A line gets at most one List frame, at min_depth_: after `f(g(` from depth 0,
      // the first `)` leaves the frame and the second removes it, so the next lines indent one
      // level and not two.
      int closers = 0;
      for (std::size_t i = last; i-- > first;) {
        if (lx_[i].kind != LexemeKind::Punct) continue;
        std::string_view t = txt(i);
        if (is_text(t, ")") || is_text(t, "]") || is_text(t, "}") || is_text(t, "*)")) {
          ++closers;
        } else if (is_text(t, "(") || is_text(t, "[") || is_text(t, "{") || is_text(t, "'{") || is_text(t, "(*")) {
          if (closers > 0) {
            --closers;
            continue;
          }
          // A brace that opened a block already has its frame, and a List frame on top would
          // indent its lines twice.
          if (std::find(brace_openers_.begin(), brace_openers_.end(), i) == brace_openers_.end()) {
            BlockFrame fr;
            fr.kind = BlockKind::List;
            fr.outer = line_level;
            fr.inner = line_level + 1;
            fr.depth = min_depth_;
            fr.opener_column = columns_[i - first];
            // When an item follows the bracket, its column becomes the alignment target; when the
            // bracket ends the line or a comment follows, there is nothing to align with and the
            // inner level applies.
            if (i + 1 < last && !is_comment(i + 1)) {
              fr.align_column = columns_[i + 1 - first];
              fr.item_state = 1;
              fr.align = opt_.list_indent == ListIndent::Align;
            } else {
              fr.item_state = 0;
            }
            st_.stack.push_back(std::move(fr));
          }
          break;
        }
      }
    }

    // A comment that ends the line is kept for the comment lines below it.
    const std::size_t count = last - first;
    // A comment alone on its line doesn't start a run, hence the count. The offset within the line
    // is the same before and after formatting, so adding it to the input width gives the input
    // column.
    if (count >= 2 && is_comment(last - 1)) {
      std::int64_t off = columns_[count - 1] - new_width;
      st_.comment_in = cur_width + off;
      st_.comment_fmt = columns_[count - 1];
    } else if (!(comment_line && rule == Rule::Comment)) {
      st_.comment_in.reset();
      st_.comment_fmt.reset();
    }
    st_.prev_columns = columns_;
  }

  // Does nothing while a statement is open, so callers may ask for one freely and the first word
  // and level of the running statement stay.
  void open_statement(std::size_t i) {
    if (st_.stmt_open) return;
    st_.stmt_open = true;
    st_.stmt_depth = st_.depth;
    st_.stmt_level = line_level_;
    st_.first_word = lx_[i].kind == LexemeKind::Word ? txt(i) : std::string_view();
    st_.word_count = 0;
    st_.stmt_macro = false;
  }

  // Unlike end_statement, this leaves Statement frames on the stack: the header of a control
  // statement is over, but the body that will close those frames is still to come.
  void clear_statement() {
    st_.stmt_open = false;
    st_.stmt_macro = false;
    st_.unit_header = false;
    st_.first_word = {};
    st_.word_count = 0;
  }

  // A control condition or an event control has closed: the statement ends
  // and its body is expected one level below the control keyword.
  void control_closed() {
    clear_statement();
    st_.pending = st_.control_level + 1;
  }

  void open_bracket(std::size_t i, std::string_view t) {
    const std::size_t before = st_.depth;
    if (is_text(t, "(")) {
      // The parenthesis must touch the macro's name; after a space it is an ordinary bracket. The
      // recorded depth lets do_line leave argument lines at column 0 in place.
      if (st_.prev != kNoLexeme && is_macro_call(st_.prev) && lx_[st_.prev].end == lx_[i].start)
        st_.macro_args_depth = before;
      // The first parenthesis after an assertion keyword holds its condition, also when words such
      // as `property` stand in between, so its end makes the action body pending.
      if (st_.assertion_waiting) {
        st_.assertion_waiting = false;
        st_.control_depth = before;
      }
      if (st_.event_expected && (is_text(prev_text(), "@") || is_text(prev_text(), "#"))) st_.event_depth = before;
    }
    ++st_.depth;
    if (!st_.stmt_open) {
      // A bracket that starts a statement must be recorded at the depth outside it, or its
      // contents would count as the statement level. The depth is lowered for the call and then
      // restored.
      std::size_t d = st_.depth;
      st_.depth = before;
      open_statement(i);
      st_.depth = d;
    }
  }

  void close_bracket(std::size_t i, std::string_view t) {
    const std::size_t before = st_.depth;
    // A closing bracket without an opener leaves the depth at zero instead of wrapping round.
    const std::size_t nd = before > 0 ? before - 1 : 0;
    st_.depth = nd;
    min_depth_ = std::min(min_depth_, nd);
    // List frames go first, because the tests below look at the top of the stack and a Brace frame
    // may lie beneath them.
    while (!st_.stack.empty() && st_.stack.back().kind == BlockKind::List && st_.stack.back().depth >= nd)
      st_.stack.pop_back();
    if (st_.macro_args_depth && *st_.macro_args_depth == nd) st_.macro_args_depth.reset();
    // The selector of a `case` has ended. Clearing the statement lets the next lexeme start an
    // item's label.
    if (st_.case_depth && *st_.case_depth == nd) {
      st_.case_depth.reset();
      clear_statement();
    }
    // A macro call standing as a statement is over at its closing parenthesis, since it needs no
    // semicolon; otherwise the next line would be placed as a continuation.
    if (st_.stmt_open && st_.stmt_macro && nd == st_.stmt_depth) end_statement(st_);
    if (is_text(t, "}")) {
      BlockFrame* tp = top();
      // open_brace raises the depth before it pushes the frame, so the frame's depth equals the
      // depth before this bracket closed.
      if (tp && tp->kind == BlockKind::Brace && tp->depth == before) {
        st_.stack.pop_back();
        end_statement(st_);
      } else if (st_.stmt_open && nd == st_.stmt_depth &&
                 one_of(st_.first_word, {"bins", "dist", "cross", "wildcard", "coverpoint", "covergroup",
                                         "ignore_bins", "illegal_bins"}) &&
                 !is(i + 1, ";")) {
        end_statement(st_);
      }
    }
    // Back outside a control condition: the statement header ends and its body becomes pending.
    // With `if (f(a))`, the inner `)` returns to depth 1 and the outer one to 0, which matches the
    // recorded depth.
    if (st_.control_depth && *st_.control_depth == nd) {
      st_.control_depth.reset();
      control_closed();
    } else if (st_.event_expected && st_.event_depth && *st_.event_depth == nd && nd == st_.stmt_depth) {
      st_.event_expected = false;
      st_.event_depth.reset();
      control_closed();
    }
  }

  // Drops the nearest frame of this kind along with everything above it, so constructs left open
  // inside a block don't outlive it. Without such a frame the stack is unchanged.
  void pop_to(BlockKind kind) {
    for (std::size_t k = st_.stack.size(); k-- > 0;) {
      if (st_.stack[k].kind == kind) {
        st_.stack.resize(k);
        return;
      }
    }
  }

  // The opening keyword doesn't start a statement here, so what follows it begins a new one;
  // callers that need a header statement open it afterwards.
  void block(BlockKind kind, std::int64_t outer, std::int64_t inner) {
    clear_statement();
    push_block(st_, kind, outer, inner);
  }

  // One lexeme of a line, by its class. Comments, continuations and
  // protected regions change nothing; brackets change the depth; inside the
  // brackets of an open statement only `begin` counts; every other lexeme is
  // a token of the statement level.
  void walk(std::size_t i) {
    const Lexeme& l = lx_[i];
    if (is_comment(i) || l.kind == LexemeKind::Continuation || l.kind == LexemeKind::Opaque) return;
    const std::string_view t = txt(i);
    const bool bracket = l.kind == LexemeKind::Punct && walk_bracket(i, t);
    if (!bracket && !inside_statement_brackets(i, t)) walk_token(i, t);
    // Set last, because the handlers above read the previous lexeme through prev_text.
    st_.prev = static_cast<std::uint32_t>(i);
  }

  // False when `t` is no bracket.
  bool walk_bracket(std::size_t i, std::string_view t) {
    if (is_text(t, "(") || is_text(t, "[") || is_text(t, "'{"))
      open_bracket(i, t);
    else if (is_text(t, "(*"))
      open_attribute(i);
    else if (is_text(t, "*)"))
      close_attribute();
    else if (is_text(t, "{"))
      open_brace(i, t);
    else if (is_text(t, ")") || is_text(t, "]") || is_text(t, "}"))
      close_bracket(i, t);
    else
      return false;
    return true;
  }

  // `begin` gets through because it clears the open statement, after which the words of its block
  // are walked as statements although a bracket around them is still open.
  bool inside_statement_brackets(std::size_t i, std::string_view t) const {
    return st_.stmt_open && st_.depth > st_.stmt_depth && !(lx_[i].kind == LexemeKind::Word && is_text(t, "begin"));
  }

  // "(*" opens an attribute, whose end restores whether a statement was
  // open, or the parenthesis of the event control "@(*)".
  void open_attribute(std::size_t i) {
    if (st_.event_expected && is_text(prev_text(), "@")) {
      // "@(*)": the "(*" opens the event control's parenthesis.
      open_bracket(i, "(");
      st_.event_depth = st_.depth - 1;
    } else {
      // The saved value is restored at "*)", so a statement begun within the attribute doesn't
      // swallow the code after it.
      st_.attr_saved.push_back(st_.stmt_open ? 1 : 0);
      ++st_.depth;
    }
  }

  void close_attribute() {
    if (st_.depth > 0) --st_.depth;
    min_depth_ = std::min(min_depth_, st_.depth);
    if (!st_.attr_saved.empty()) {
      st_.stmt_open = st_.attr_saved.back() != 0;
      st_.attr_saved.pop_back();
    }
  }

  // A `{` opens a block of its own after the first words of a constraint, or
  // as the body of an `if` or `else` inside one; else it is a bracket.
  void open_brace(std::size_t i, std::string_view t) {
    BlockFrame* tp = top();
    // In `constraint c {` the word count is 2 when the brace comes. Later braces of the same body
    // find an empty first word and stay brackets unless they open the body of an `if` or `else`.
    bool brace = (is_text(st_.first_word, "constraint") && st_.stmt_open && st_.word_count < 4) ||
                 (tp && tp->kind == BlockKind::Brace && (st_.pending || is_text(prev_text(), "else")));
    if (brace) {
      std::int64_t outer;
      if (st_.pending) {
        outer = *st_.pending - 1;
        st_.pending.reset();
      } else if (st_.stmt_open) {
        outer = st_.stmt_level;
      } else {
        outer = std::max(st_.stmt_level, line_level_);
      }
      ++st_.depth;
      clear_statement();
      push_block(st_, BlockKind::Brace, outer, outer + 1);
      brace_openers_.push_back(i);
    } else {
      open_bracket(i, t);
    }
  }

  // A lexeme at the statement level: it takes the body pending before it,
  // may start the label of a case item, and then goes by its class.
  void walk_token(std::size_t i, std::string_view t) {
    const Lexeme& l = lx_[i];
    // The pending level is used up by whatever token comes next; `begin` and `fork` alone read the
    // saved value, to find the level of their control keyword.
    const std::optional<std::int64_t> consumed = st_.pending;
    st_.pending.reset();
    // The colon and name in `begin : name` or `end : name` belong to the block, so neither may
    // start a case label or a statement.
    const bool label_colon = is_text(t, ":") && (is_text(prev_text(), "begin") || is_text(prev_text(), "fork") || is_end_word(prev_text()));
    const bool label_name = st_.label_expected && l.kind == LexemeKind::Word;
    if (!label_colon && !label_name) begin_case_label();

    if (l.kind == LexemeKind::Word)
      walk_word(i, t, label_name, consumed);
    else if (l.kind == LexemeKind::Directive)
      walk_directive(i, t);
    else if (is_text(t, ":"))
      walk_colon(i, label_colon);
    else if (is_text(t, "?") && st_.case_label)
      walk_question(i);
    else if (is_text(t, ";"))
      walk_semicolon();
    else if (ends_event_control(i, t))
      event_control_closed();
    else if (!st_.stmt_open)
      open_statement(i);
  }

  // At the depth of a case block, the first lexeme outside a statement
  // starts the label of a case item.
  void begin_case_label() {
    // The depth must match too, so that lexemes inside further brackets aren't mistaken for a
    // label.
    BlockFrame* tp = top();
    if (tp && tp->kind == BlockKind::Case && tp->depth == st_.depth && !st_.stmt_open && !st_.case_label) {
      st_.case_label = true;
      st_.questions = 0;
    }
  }

  // A directive inside a line, a macro call but for a few: it starts a
  // statement; the uvm `..._begin` and `..._end` macros open and close a
  // block.
  void walk_directive(std::size_t i, std::string_view t) {
    if (!st_.stmt_open) {
      open_statement(i);
      st_.stmt_macro = true;
    }
    std::string_view name = t.substr(1);
    // The block is pushed when the macro's name is read, before its arguments. The closing
    // parenthesis then ends the macro statement but leaves this frame, which isn't a Statement.
    if (name.starts_with("uvm_") && name.ends_with("_begin")) {
      push_block(st_, BlockKind::MacroBlock, line_level_, line_level_ + 1);
    } else if (name.starts_with("uvm_") && name.ends_with("_end")) {
      // Closes its block as an end keyword does: nothing after it
      // continues the statement it opened.
      pop_to(BlockKind::MacroBlock);
      if (!is(i + 1, "(")) end_statement(st_);
    }
  }

  // A colon: of a block label, of a case item's label (the `?` operators of
  // the label take theirs first), of a statement label, or of an expression.
  void walk_colon(std::size_t i, bool label_colon) {
    if (label_colon) {
      st_.label_expected = true;
    } else if (st_.case_label) {
      // In the label `a ? b : c :` the question mark raises the count to 1, the first colon brings
      // it back to 0, and the second ends the label.
      if (st_.questions == 0) {
        end_case_label();
      } else {
        --st_.questions;
      }
    } else if (st_.stmt_open && st_.word_count == 1 && !st_.first_word.empty() &&
               prev_text().data() == st_.first_word.data()) {
      // A statement label ("name: coverpoint x {"): the statement starts
      // after it, so its first word is the one that follows.
      clear_statement();
    } else if (!st_.stmt_open) {
      open_statement(i);
    }
  }

  // A `?` in a case item's label: its `:` is not the label's.
  void walk_question(std::size_t i) {
    ++st_.questions;
    if (!st_.stmt_open) open_statement(i);
  }

  // A semicolon ends the statement (and a do-while), except the one after a
  // package import in a design unit's header.
  void walk_semicolon() {
    if (st_.header_import) {
      st_.header_import = false;
      return;
    }
    st_.case_label = false;
    st_.event_expected = false;
    st_.event_depth.reset();
    st_.control_depth.reset();
    st_.assertion_waiting = false;
    // The Do frame goes before end_statement runs: when the whole loop is the body of an `if`,
    // that body's Statement frame lies directly below and can then be popped as well.
    if (st_.do_while) {
      st_.do_while = false;
      BlockFrame* tp = top();
      if (tp && tp->kind == BlockKind::Do) st_.stack.pop_back();
    }
    end_statement(st_);
  }

  // "@*" and "#10": an event or delay control without parentheses ends here.
  bool ends_event_control(std::size_t i, std::string_view t) const {
    if (!st_.event_expected) return false;
    return (is_text(t, "*") && is_text(prev_text(), "@")) ||
           (lx_[i].kind == LexemeKind::Number && is_text(prev_text(), "#"));
  }

  // An event control without parentheses has ended: its body is expected one
  // level below the control keyword.
  void event_control_closed() {
    st_.event_expected = false;
    st_.pending = st_.control_level + 1;
  }

  // The level of a `begin` or `fork` block: one above the body it opens when
  // it takes a body pending on its own line ("if (a) begin"), else the level
  // its line was given (a `begin` that starts a line keeps the level chosen
  // for it, also when it stands one level deeper than its `if`).
  std::int64_t opener_level(std::optional<std::int64_t> consumed) const {
    // The two levels differ when a condition spans lines: for an `if` at level 2 whose second line
    // stands at 3 and ends in `) begin`, the pending level is 3 and the block gets 2, so `end`
    // lines up with the `if`.
    if (consumed) return std::max<std::int64_t>(*consumed - 1, 0);
    return line_level_;
  }

  // The item's body is expected one level below the line on which the label ends.
  void end_case_label() {
    st_.case_label = false;
    st_.questions = 0;
    clear_statement();
    st_.pending = line_level_ + 1;
  }

  void walk_word(std::size_t i, std::string_view w, bool label_name, std::optional<std::int64_t> consumed) {
    if (label_name) {
      st_.label_expected = false;
      return;
    }
    st_.label_expected = false;
    std::string_view prev = prev_text();
    // Words inside the statement's brackets aren't counted, since open_brace and walk_colon use
    // the count to recognise how a statement starts.
    if (st_.stmt_open && st_.depth == st_.stmt_depth) ++st_.word_count;

    // `default` may stand without a colon, in which case no colon will come to end the label.
    if (is_text(w, "default") && st_.case_label && !is(i + 1, ":")) {
      if (!st_.stmt_open) open_statement(i);
      end_case_label();
      return;
    }
    // After its block is gone, an end keyword also finishes the bodies that consisted of it: with
    // a `for ... begin` on the line below an `if`, `end` pops the Begin frame and then the
    // Statement frame of the `if`.
    if (auto kind = end_keyword_kind(w)) {
      pop_to(*kind);
      st_.stmt_open = false;
      st_.stmt_macro = false;
      st_.prototype = false;
      st_.case_label = false;
      st_.unit_header = false;
      st_.first_word = {};
      st_.word_count = 0;
      while (!st_.stack.empty() && st_.stack.back().kind == BlockKind::Statement &&
             st_.stack.back().depth == st_.depth)
        st_.stack.pop_back();
      return;
    }
    if (!is_engine_keyword(w)) return plain_word(i, prev);
    const std::int64_t lvl = line_level_;
    if (one_of(w, {"module", "macromodule", "program", "package", "checker", "primitive", "interface"})) {
      // Neither `virtual interface` nor a prototype has an end keyword, so a block opened for it
      // would stay on the stack. `interface class` gets its block from `class`, the word after it.
      bool opens = !st_.prototype;
      if (is_text(w, "interface") && (is_text(prev, "virtual") || is_word(i + 1, "class"))) opens = false;
      if (opens) {
        // The block comes first because block() clears the statement. The statement opened next is
        // the header, which lasts until its semicolon and lets decide recognise port and parameter
        // lists.
        block(BlockKind::Unit, lvl, lvl + 1);
        open_statement(i);
        st_.unit_header = true;
        return;
      }
    } else if (is_text(w, "class")) {
      if (!is_text(prev, "typedef") && !st_.prototype) return block(BlockKind::Class, lvl, lvl + 1);
    } else if (is_text(w, "task") || is_text(w, "function")) {
      // The flag is checked besides the previous word because others may come between, as in
      // `extern virtual function`.
      if (!one_of(prev, {"pure", "import", "export", "extern"}) && !st_.prototype)
        return block(BlockKind::Routine, lvl, lvl + 1);
    } else if (is_text(w, "begin")) {
      return block(BlockKind::Begin, opener_level(consumed), opener_level(consumed) + 1);
    } else if (is_text(w, "fork")) {
      // `wait fork` and `disable fork` are complete statements and have no `join`.
      if (!is_text(prev, "wait") && !is_text(prev, "disable"))
        return block(BlockKind::Fork, opener_level(consumed), opener_level(consumed) + 1);
    } else if (one_of(w, {"case", "casex", "casez", "randcase"})) {
      // Without indented case items the inner level equals the outer, so labels line up with the
      // `case` itself. `randcase` has no selector, hence the test for a parenthesis.
      block(BlockKind::Case, lvl, opt_.indent_case_items ? lvl + 1 : lvl);
      if (is(i + 1, "(")) st_.case_depth = st_.depth;
      return;
    } else if (is_text(w, "generate")) {
      return block(BlockKind::Generate, lvl, lvl + 1);
    } else if (is_text(w, "covergroup")) {
      return block(BlockKind::Covergroup, lvl, lvl + 1);
    } else if (is_text(w, "property")) {
      // After these words, `property` introduces an inline expression and not a declaration with
      // an `endproperty`.
      if (!one_of(prev, {"cover", "assert", "assume", "expect", "restrict"}))
        return block(BlockKind::Property, lvl, lvl + 1);
    } else if (is_text(w, "sequence")) {
      if (!is_text(prev, "cover") && !is_text(prev, "expect")) return block(BlockKind::Sequence, lvl, lvl + 1);
    } else if (is_text(w, "randsequence")) {
      return block(BlockKind::Sequence, lvl, lvl + 1);
    } else if (is_text(w, "clocking")) {
      // Looks ahead for a clocking event before the semicolon: `clocking cb @(posedge clk);` opens
      // a block, while `default clocking cb;` merely names one.
      for (std::size_t k = i + 1; k < lx_.size(); ++k) {
        std::string_view t = txt(k);
        if (is_text(t, ";")) break;
        if (is_text(t, "@")) return block(BlockKind::Clocking, lvl, lvl + 1);
      }
    } else if (is_text(w, "specify")) {
      return block(BlockKind::Specify, lvl, lvl + 1);
    } else if (is_text(w, "table")) {
      return block(BlockKind::Table, lvl, lvl + 1);
    } else if (is_text(w, "config")) {
      return block(BlockKind::Config, lvl, lvl + 1);
    } else if (is_text(w, "do")) {
      // The frame stands at the level of `do` itself, and the pending level indents the body. It
      // remains until the semicolon after the closing `while`, which walk_semicolon handles.
      block(BlockKind::Do, lvl, lvl);
      st_.pending = lvl + 1;
      return;
    }

    BlockFrame* tp = top();
    // The `while` that ends a do-while sets no control depth, so no body is expected after its
    // condition.
    if (is_text(w, "while") && tp && tp->kind == BlockKind::Do) {
      st_.do_while = true;
      if (!st_.stmt_open) open_statement(i);
      return;
    }
    // The level is taken from this line even if a statement is already open, so the body is placed
    // relative to the line that holds the control keyword.
    if (one_of(w, {"if", "for", "foreach", "repeat", "while"}) || (is_text(w, "wait") && !is_word(i + 1, "fork"))) {
      st_.control_level = lvl;
      open_statement(i);
      if (is(i + 1, "(")) st_.control_depth = st_.depth;
      if (is_text(w, "if")) if_levels().push_back(lvl);
      return;
    }
    // Removing the level keeps chains flat: in `else if` at level 2, `else` pops 2, and the `if`
    // right after it records 2 again for the next `else`.
    if (is_text(w, "else")) {
      auto& levels = if_levels();
      if (!levels.empty()) levels.pop_back();
      st_.pending = lvl + 1;
      return;
    }
    // Assertions record a level as `if` does, because they may have an `else` action. The
    // parenthesis of the condition may come later, so a flag waits for it.
    if (one_of(w, {"assert", "assume", "expect", "cover"})) {
      if_levels().push_back(lvl);
      st_.control_level = lvl;
      open_statement(i);
      st_.assertion_waiting = true;
      return;
    }
    if (one_of(w, {"always", "always_comb", "always_ff", "always_latch", "initial", "final", "forever"})) {
      st_.control_level = lvl;
      open_statement(i);
      // With an event or delay control the body is expected after that control, else directly
      // after the keyword.
      if (is(i + 1, "@") || is(i + 1, "#"))
        st_.event_expected = true;
      else
        st_.pending = lvl + 1;
      return;
    }
    if (one_of(w, {"typedef", "extern", "export", "pure", "import"})) {
      // An import in a design unit's header ends with a semicolon that must not end the header.
      // Elsewhere these words mark a prototype or type declaration, and the flag keeps the
      // keywords after it from opening blocks until the statement ends.
      if (is_text(w, "import") && st_.unit_header && st_.stmt_open)
        st_.header_import = true;
      else
        st_.prototype = true;
      if (!st_.stmt_open) open_statement(i);
      return;
    }
    plain_word(i, prev);
  }

  // A word that is none of the engine's keywords.
  void plain_word(std::size_t i, std::string_view prev) {
    // In `always @clk` the name is the whole event, so the body follows. A parenthesis after the
    // name leaves the control open.
    if (st_.event_expected && is_text(prev, "@") && !is(i + 1, "(")) return event_control_closed();
    if (!st_.stmt_open) {
      open_statement(i);
      // walk_word counts words only while a statement is open, so the word that opens it is
      // counted here.
      st_.word_count = 1;
    }
  }

  std::string_view text_;
  const std::vector<Lexeme>& lx_;
  const std::vector<FormatLine>& lines_;
  const FormatOptions& opt_;
  const std::vector<std::uint8_t>& held_mask_;
  const std::uint64_t ts_;
  // Points to the result local to run() and is valid only during that call.
  std::vector<IndentDecision>* decisions_ = nullptr;
  IndentState st_;
  // Open conditionals, innermost last. They stay outside IndentState, since each entry holds
  // copies of that state.
  std::vector<CondEntry> conds_;
  std::vector<std::int64_t> columns_;
  // Lexeme indices of the braces on the current line that pushed a Brace frame.
  std::vector<std::size_t> brace_openers_;
  std::size_t min_depth_ = 0;
  // Level of the line being walked, taken from the width it really ends up with. Blocks and
  // statements opened on the line build on it.
  std::int64_t line_level_ = 0;
};

}  // namespace

// Builds a new engine for each call, so nothing but the mask in `held` passes from one run to the
// next.
IndentResult indent_lines(std::string_view text, const std::vector<Lexeme>& lexemes,
                          const std::vector<FormatLine>& lines, const FormatOptions& options,
                          const std::vector<std::uint8_t>& held) {
  return Engine(text, lexemes, lines, options, held).run();
}

}  // namespace zandrel::format
