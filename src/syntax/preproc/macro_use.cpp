// Macro uses: a directive token that names no compiler directive. The name is
// looked up, an argument list is read and checked, the use is recorded, the
// expansion limits are applied, and the expansion is pushed as a macro frame
// that the directive loop reads next.
#include <algorithm>

#include <fmt/format.h>

#include "syntax/preproc/state.h"

namespace zandrel::preproc {

using lexer::Token;
using lexer::TokenKind;

namespace {

constexpr lexer::TokenFlags kUseLineBits = lexer::NEWLINE_BEFORE | lexer::SPACE_BEFORE;
constexpr std::string_view kUndefinedHead = "Macro `";
constexpr std::string_view kUndefinedTail = " is not defined";

// The next token of the source stack: the first frame from the top that still
// has tokens.
const Token* peek_stack(const Preprocessor& pp) {
  for (auto it = pp.sources.rbegin(); it != pp.sources.rend(); ++it)
    if (!it->at_end()) return &(*it->tokens)[it->position];
  return nullptr;
}

bool is_single_punct(const Token& t, char c) {
  return t.kind == TokenKind::Punct && t.text.size() == 1 && t.view()[0] == c;
}

void note_indirect_name(Preprocessor& pp, const Token& use) {
  if ((use.flags & lexer::MACRO_DIRECTIVE) == 0) return;
  if (pp.indirect_names_seen.insert(use.text).second) pp.output.indirect_macro_names.push_back(use.text);
}

bool is_recursive(const Preprocessor& pp, std::string_view name) {
  if (std::find(pp.active_names.begin(), pp.active_names.end(), name) != pp.active_names.end()) return true;
  for (const SourceFrame& f : pp.sources)
    if (f.is_macro() && std::get<MacroSource>(f.source).name == name) return true;
  return false;
}

// A use refused at a display depth limit goes to the output as written.
void write_back(Preprocessor& pp, const Token& use, const std::optional<MacroArguments>& arguments, Span site) {
  pp.output.tokens.push_back(use);
  if (!arguments) return;
  const auto punct = [&](const char* text) {
    pp.output.tokens.emplace_back(TokenKind::Punct, SmallStr(text), site, lexer::FROM_MACRO);
  };
  punct("(");
  for (std::size_t i = 0; i < arguments->args.size(); ++i) {
    if (i > 0) punct(",");
    for (const Token& t : arguments->args[i]) pp.output.tokens.push_back(t);
  }
  punct(")");
}

template <typename T>
void move_append(std::vector<T>& to, std::vector<T>& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  from.clear();
}

}  // namespace

std::size_t macro_frame_count(const Preprocessor& pp) {
  std::size_t n = 0;
  for (const SourceFrame& f : pp.sources) n += f.is_macro() ? 1 : 0;
  return n;
}

namespace {

// The bracket depth and quoting of an argument list being read.
struct ArgumentNesting {
  std::size_t depth = 1;
  bool quoted = false;

  enum class Step { Ordinary, Separator, Close };

  // Moves past `t`: a comma at the top level separates arguments, the bracket
  // that ends the list closes it.
  Step take(const Token& t) {
    if (quoted && (t.flags & lexer::NEWLINE_BEFORE)) quoted = false;
    if (t.kind == TokenKind::MacroQuote) quoted = !quoted;
    if (quoted || t.kind != TokenKind::Punct || t.text.size() != 1) return Step::Ordinary;
    const char c = t.view()[0];
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth == 1) return Step::Close;
      --depth;
    } else if (c == ',' && depth == 1) {
      return Step::Separator;
    }
    return Step::Ordinary;
  }
};

void unterminated_arguments(Preprocessor& pp, const Token& name) {
  add_problem(pp, fmt::format("Unterminated arguments of macro `{}", name.view()), MACRO_ARGUMENTS, name.span);
}

// Reads past an actual argument list after its "(" (already consumed),
// keeping nothing: the arguments of a use of an undefined macro. Where the
// token reader would hand out the top frame's tokens as they are (a file
// frame whose tokens are not counted against the budget), they are looked at
// in place; everything else goes through the reader.
void skip_macro_arguments(Preprocessor& pp, const Token& name) {
  ArgumentNesting nesting;
  for (;;) {
    if (!pp.sources.empty()) {
      SourceFrame& top = pp.sources.back();
      if (!top.is_macro() && !(top.read_before && pp.active())) {
        const std::vector<Token>& tokens = *top.tokens;
        for (std::size_t i = top.position; i < tokens.size(); ++i) {
          if (nesting.take(tokens[i]) == ArgumentNesting::Step::Close) {
            top.position = i + 1;
            return;
          }
        }
        top.position = tokens.size();
      }
    }
    auto t = read_token(pp);
    if (!t) {
      unterminated_arguments(pp, name);
      return;
    }
    if (nesting.take(*t) == ArgumentNesting::Step::Close) return;
  }
}

}  // namespace

std::optional<MacroArguments> read_macro_arguments(Preprocessor& pp, const Token& name) {
  MacroArguments out;
  out.args.emplace_back();
  ArgumentNesting nesting;
  for (;;) {
    auto t = read_token(pp);
    if (!t) {
      unterminated_arguments(pp, name);
      return std::nullopt;
    }
    switch (nesting.take(*t)) {
      case ArgumentNesting::Step::Close:
        out.close = t->span;
        return out;
      case ArgumentNesting::Step::Separator:
        out.args.emplace_back();
        break;
      case ArgumentNesting::Step::Ordinary:
        out.args.back().push_back(std::move(*t));
        break;
    }
  }
}

void macro_use(Preprocessor& pp, const Token& use) {
  const std::string_view name = use.view();
  MacroDefPtr def = macro_table::get(pp.macros, name);
  note_indirect_name(pp, use);

  const bool from_macro_frame = !pp.sources.empty() && pp.sources.back().is_macro();
  const bool body_token = (use.flags & lexer::ORIGIN_MASK) == lexer::FROM_MACRO;
  const bool recorded = !from_macro_frame || !body_token;
  const std::optional<Span> outer = outermost_site(pp);
  const Span problem_span = (from_macro_frame && body_token && outer) ? *outer : use.span;

  if (!def) {
    // Common in projects read without their libraries' macros: the message
    // is put together without a format pass, and the arguments are read
    // past without being kept.
    std::string message(kUndefinedHead.size() + name.size() + kUndefinedTail.size(), '\0');
    char* at = message.data();
    at = std::copy(kUndefinedHead.begin(), kUndefinedHead.end(), at);
    at = std::copy(name.begin(), name.end(), at);
    std::copy(kUndefinedTail.begin(), kUndefinedTail.end(), at);
    add_problem(pp, std::move(message), UNDEFINED_MACRO, problem_span);
    if (recorded) pp.output.macro_uses.push_back(MacroUse{use.text, nullptr, use.span, use.span});
    if (const Token* next = peek_stack(pp);
        next && is_single_punct(*next, '(') && (next->flags & lexer::NEWLINE_BEFORE) == 0) {
      if (read_token(pp)) skip_macro_arguments(pp, use);
    }
    return;
  }

  std::optional<MacroArguments> arguments;
  if (def->params) {
    if (const Token* next = peek_stack(pp); next && is_single_punct(*next, '(')) {
      if (!read_token(pp)) return;
      arguments = read_macro_arguments(pp, use);
      if (!arguments) return;
      const std::size_t given = arguments->args.size();
      const bool empty_pair = given == 1 && arguments->args[0].empty();
      if (given > def->params->size() && !empty_pair)
        add_problem(pp, fmt::format("Macro `{} expects {} argument(s), got {}", name, def->params->size(), given),
                    MACRO_ARGUMENTS, problem_span);
    } else {
      add_problem(pp, fmt::format("Macro `{} needs arguments", name), MACRO_ARGUMENTS, problem_span);
    }
    const std::size_t first_missing = std::max<std::size_t>(arguments ? arguments->args.size() : 0, 1);
    for (std::size_t i = first_missing; i < def->params->size(); ++i) {
      const MacroParam& formal = (*def->params)[i];
      if (formal.default_value) continue;
      add_problem(pp, fmt::format("Missing argument '{}' for macro `{}", formal.name.view(), name), MACRO_ARGUMENTS,
                  problem_span);
      break;
    }
  }

  // The use span reaches the closing parenthesis when it lies after the name
  // in the same file; the site span of a use written in a file is the same
  // range, and of a use read from an expansion the outermost site.
  Span use_span = use.span;
  if (arguments && arguments->close.file == use.span.file && arguments->close.start >= use.span.start &&
      arguments->close.end > use.span.end)
    use_span.end = arguments->close.end;
  Span site = use.span;
  if (from_macro_frame && outer) {
    site = *outer;
  } else if (arguments && arguments->close.file == use.span.file) {
    site = Span{use.span.file, std::min(use.span.start, arguments->close.start),
                std::max(use.span.end, arguments->close.end)};
  }
  if (recorded) pp.output.macro_uses.push_back(MacroUse{use.text, def, use.span, use_span});

  // Limits, in order: depth, recursion, the expansion counter.
  const std::size_t depth = macro_frame_count(pp) + pp.depth;
  if (depth >= pp.depth_limit) {
    if (pp.depth_limit >= kMaxExpansionDepth)
      add_problem(pp, fmt::format("Macro `{} expands too deeply", name), MACRO_RECURSION, site);
    else
      write_back(pp, use, arguments, site);
    return;
  }
  // A use written in an actual argument comes from the source text, not from
  // a body, so it cannot feed itself: `F(`F(1)) is an ordinary nested use.
  const bool from_argument = (use.flags & lexer::ORIGIN_MASK) == lexer::FROM_ARGUMENT;
  if (!from_argument && is_recursive(pp, name)) {
    add_problem(pp, fmt::format("Macro `{} is recursive", name), MACRO_RECURSION, site);
    return;
  }
  if (pp.counters->expansions >= kMaxExpansions) {
    add_problem(pp, fmt::format("Macro `{} expands too much", name), MACRO_RECURSION, site);
    return;
  }
  ++pp.counters->expansions;

  const std::uint64_t spent = pp.counters->tokens;
  const std::uint64_t budget = spent > kTokenBudget ? 0 : kTokenBudget - spent;
  static const std::vector<std::vector<Token>> kNoArguments;
  std::vector<Token> expansion =
      expand_stream(pp, *def, arguments ? arguments->args : kNoArguments, site, use.flags & kUseLineBits, budget);
  move_append(pp.output.macro_uses, pp.nested_macro_uses);
  move_append(pp.output.problems, pp.nested_problems);

  SourceFrame& frame = pp.sources.emplace_back();
  frame.source.emplace<MacroSource>(MacroSource{site, def->name});
  frame.tokens = std::make_shared<const std::vector<Token>>(std::move(expansion));
  frame.conditional_depth = pp.conditionals.size();
}

}  // namespace zandrel::preproc
