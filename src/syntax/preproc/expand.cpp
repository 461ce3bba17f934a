// Expansion of a macro body into the token list that replaces a use
// (substitution, quoted strings, pasting), and the nested preprocessors that
// expand a few constructs on the spot while sharing the unit's limits.
#include <algorithm>

#include <fmt/format.h>

#include "syntax/preproc/state.h"

namespace zandrel::preproc {

using lexer::Token;
using lexer::TokenFlags;
using lexer::TokenKind;

namespace {

constexpr TokenFlags kLineBits = lexer::NEWLINE_BEFORE | lexer::SPACE_BEFORE;
// NEWLINE_BEFORE is left out on purpose: line breaks inside a body are dropped when its tokens are
// copied.
constexpr TokenFlags kBodyBits = lexer::SPACE_BEFORE | lexer::CONTINUATION;

using Arguments = std::vector<std::vector<Token>>;

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

bool pastable(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_name_char); }

std::string_view string_body(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 character.
void cut_at_boundary(std::string& text, std::size_t limit) {
  if (text.size() <= limit) return;
  // text[end] is the first byte to be cut; while it is a continuation byte, its character started
  // earlier and must go too. With limit 4 and "abc" followed by a two-byte character, text[4] is a
  // continuation byte, end drops to 3 and "abc" remains.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
}

bool holds_macro_use(const std::vector<Token>& tokens) {
  return std::any_of(tokens.begin(), tokens.end(), [](const Token& t) { return is_macro_use_token(t); });
}

// One expansion of a body (or of a quoted part of an argument, which is
// expanded as a body without formals).
struct Expander {
  Preprocessor& pp;
  std::span<const Token> body;
  const std::vector<MacroParam>* params;  // null: no formals
  const Arguments& args;
  Span site;
  // A soft limit on output tokens: run() tests it before each body token, so the argument copied
  // last can carry the output past it.
  std::uint64_t budget;
  // macro_use pushes this macro's frame after expand_stream returns, so nested runs cannot find
  // the name among the parent's frames and must be given it to detect recursion.
  std::string_view name;  // the macro being expanded; active in nested runs

  std::optional<std::size_t> formal_index(const Token& t) const {
    if (!params || (t.kind != TokenKind::Ident && t.kind != TokenKind::Keyword)) return std::nullopt;
    return directive_formal_index(t);
  }

  std::optional<std::size_t> directive_formal_index(const Token& t) const {
    if (!params) return std::nullopt;
    for (std::size_t i = 0; i < params->size(); ++i)
      if ((*params)[i].name == t.view()) return i;
    return std::nullopt;
  }

  // The tokens a formal stands for: the actual argument, else the default,
  // else nothing.
  std::vector<Token> argument(std::size_t index) const {
    std::vector<Token> out;
    // An argument given but empty counts as missing: in a use M(,2) the first formal takes its
    // default.
    if (index < args.size() && !args[index].empty()) {
      out = args[index];
      for (Token& t : out) {
        t.flags &= static_cast<TokenFlags>(~(lexer::NEWLINE_BEFORE | lexer::CONTINUATION));
        // The origin decides how macro_use tests recursion later: a FROM_ARGUMENT use is exempt.
        // Tokens already marked FROM_MACRO keep that mark, so a use that came from a body stays
        // subject to the test.
        const TokenFlags origin = t.flags & lexer::ORIGIN_MASK;
        if (origin != lexer::FROM_MACRO && origin != lexer::FROM_ARGUMENT)
          t.flags = static_cast<TokenFlags>((t.flags & ~lexer::ORIGIN_MASK) | lexer::FROM_ARGUMENT);
      }
      return out;
    }
    const MacroParam& formal = (*params)[index];
    if (formal.default_value) {
      out.reserve(formal.default_value->size());
      for (const Token& d : *formal.default_value)
        out.emplace_back(d.kind, d.text, site, static_cast<TokenFlags>((d.flags & kBodyBits) | lexer::FROM_MACRO));
    }
    return out;
  }

  Token copied(const Token& t) const {
    return Token(t.kind, t.text, site, static_cast<TokenFlags>((t.flags & kBodyBits) | lexer::FROM_MACRO));
  }

  bool paste_next_to(std::size_t i) const {
    return (i + 1 < body.size() && body[i + 1].kind == TokenKind::MacroPaste) ||
           (i > 0 && body[i - 1].kind == TokenKind::MacroPaste);
  }

  // Replaces each quoted part of an argument (a MacroQuote up to a later one)
  // by the string it makes.
  std::vector<Token> with_quoted_parts(std::vector<Token> arg) const {
    if (std::none_of(arg.begin(), arg.end(), [](const Token& t) { return t.kind == TokenKind::MacroQuote; }))
      return arg;
    std::vector<Token> out;
    out.reserve(arg.size());
    for (std::size_t i = 0; i < arg.size(); ++i) {
      if (arg[i].kind != TokenKind::MacroQuote) {
        out.push_back(std::move(arg[i]));
        continue;
      }
      std::size_t close = i + 1;
      while (close < arg.size() && arg[close].kind != TokenKind::MacroQuote) ++close;
      if (close == arg.size()) {
        out.push_back(std::move(arg[i]));
        continue;
      }
      static const Arguments kNone;
      // The range includes both quotes: with quotes at 2 and 5 it is subspan(2, 4), so the part's
      // run() sees a body that opens with MacroQuote.
      Expander part{pp, std::span<const Token>(arg).subspan(i, close - i + 1), nullptr, kNone, site, budget, name};
      std::vector<Token> made = part.run(arg[i].flags & lexer::SPACE_BEFORE);
      for (Token& t : made) out.push_back(std::move(t));
      i = close;
    }
    return out;
  }

  // The text an expansion adds to a string being built.
  static void add_expansion_text(std::string& text, const std::vector<Token>& expansion) {
    for (std::size_t i = 0; i < expansion.size() && text.size() <= kMaxBuiltString; ++i) {
      const Token& t = expansion[i];
      if (i > 0 && (t.flags & kLineBits)) text += ' ';
      text += t.kind == TokenKind::String ? string_body(t.view()) : t.view();
    }
  }

  // Builds the string of a quoted part starting after the opening quote at
  // `open`; answers the index of the closing quote (or the body's end).
  std::size_t build_string(std::size_t open, std::vector<Token>& out) {
    std::string text = "\"";
    bool first = true;
    bool after_paste = false;
    std::size_t i = open + 1;
    for (; i < body.size() && body[i].kind != TokenKind::MacroQuote; ++i) {
      const Token& t = body[i];
      // A paste adds no text but swallows the space of the next token: a `` b inside quotes gives
      // ab.
      if (t.kind == TokenKind::MacroPaste) {
        after_paste = true;
        continue;
      }
      // Past the limit the scan still goes on to the closing quote; leaving early would make run()
      // treat the rest of the quoted text as body tokens.
      if (text.size() > kMaxBuiltString) continue;
      if ((t.flags & kLineBits) && !first && !after_paste) text += ' ';
      first = false;
      after_paste = false;
      if (auto index = formal_index(t)) {
        const std::vector<Token> arg = argument(*index);
        std::optional<std::vector<Token>> expanded;
        // A copy of `arg` is passed because a failed expansion falls back to the argument's own
        // text. Forwarding is on, so the problems of a failed run reach the parent.
        if (holds_macro_use(arg)) expanded = expand_macro(pp, arg, site, name, true);
        if (expanded)
          add_expansion_text(text, *expanded);
        else
          text += tokens_to_text(arg);
      } else if (t.kind == TokenKind::Directive && !is_macro_use_token(t)) {
        text += '`';
        text += t.view();
      } else if (t.kind == TokenKind::Directive) {
        i = quoted_macro_use(i, text);
      } else if (t.kind == TokenKind::String) {
        text += string_body(t.view());
      } else if (t.kind == TokenKind::MacroEscQuote) {
        text += "\\\"";
      } else {
        text += t.view();
      }
    }
    cut_at_boundary(text, kMaxBuiltString);
    text += '"';
    out.emplace_back(TokenKind::String, SmallStr(text), site,
                     static_cast<TokenFlags>((body[open].flags & kBodyBits) | lexer::FROM_MACRO));
    return i;
  }

  // A macro use inside a quoted part at `at`, with its argument list when one
  // follows at once and closes before the quote ends. Answers the index of the
  // last token consumed.
  std::size_t quoted_macro_use(std::size_t at, std::string& text) {
    // Body tokens are marked as copies from the body, so the nested run
    // treats the use as one a body produced.
    std::vector<Token> collected{copied(body[at])};
    std::size_t last = at;
    if (at + 1 < body.size() && body[at + 1].is(TokenKind::Punct, "(")) {
      std::size_t depth = 0;
      std::size_t j = at + 1;
      for (; j < body.size() && body[j].kind != TokenKind::MacroQuote; ++j) {
        if (body[j].is(TokenKind::Punct, "(")) ++depth;
        if (body[j].is(TokenKind::Punct, ")") && --depth == 0) break;
      }
      // An unclosed list is not consumed: `last` stays at the name, and build_string writes the
      // bracket as ordinary text.
      if (j < body.size() && body[j].kind != TokenKind::MacroQuote) {
        for (std::size_t k = at + 1; k <= j; ++k) {
          if (auto index = formal_index(body[k])) {
            for (Token& a : argument(*index)) collected.push_back(std::move(a));
          } else {
            collected.push_back(copied(body[k]));
          }
        }
        last = j;
      }
    }
    if (auto expanded = expand_macro(pp, std::move(collected), site, name, false)) {
      add_expansion_text(text, *expanded);
      return last;
    }
    // The use could not be expanded and is written as it stands. Answering `at` instead of `last`
    // sends its argument list back through build_string, which still puts in the formals.
    text += '`';
    text += body[at].view();
    return at;
  }

  // Second pass: resolves the MacroPaste tokens of the main pass's output.
  std::vector<Token> paste(std::vector<Token>& in) const {
    std::vector<Token> out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
      if (in[i].kind != TokenKind::MacroPaste) {
        out.push_back(std::move(in[i++]));
        continue;
      }
      const TokenFlags paste_flags = in[i].flags;
      while (i < in.size() && in[i].kind == TokenKind::MacroPaste) ++i;
      Token* next = i < in.size() ? &in[i] : nullptr;
      Token* last = out.empty() ? nullptr : &out.back();
      if (last && next && last->is(TokenKind::Punct, "/") && next->is(TokenKind::Punct, "*")) {
        // A comment was pasted together: drop it up to its "*" "/".
        out.pop_back();
        ++i;
        // Starts false because the opening "*" is already passed, so a "/" right after it does not
        // close the comment. Paste tokens leave `star` alone, so "*" and "/" with a paste between
        // them do close it. With no end found, the rest of the expansion is dropped.
        bool star = false;
        while (i < in.size()) {
          const Token& t = in[i++];
          if (t.kind == TokenKind::MacroPaste) continue;
          if (star && t.is(TokenKind::Punct, "/")) break;
          star = t.is(TokenKind::Punct, "*");
        }
        continue;
      }
      if (!next) continue;
      ++i;
      // White space before the paste keeps the two sides apart: a ``b gives a and b as two tokens
      // with a space between.
      if (paste_flags & kLineBits) {
        next->flags |= lexer::SPACE_BEFORE;
        out.push_back(std::move(*next));
      } else if (!last) {
        out.push_back(std::move(*next));
      } else if (pastable(last->view()) && pastable(next->view()) &&
                 last->text.size() + next->text.size() <= kMaxPastedText) {
        std::string joined = last->text.str();
        joined += next->view();
        const char c = joined[0];
        // The joined text is classified anew by its first character: data and _1 give the Ident
        // data_1, 1 and 0 the Number 10. A Directive stays one under the longer name, and
        // MACRO_DIRECTIVE tells macro_use that the name was formed during expansion.
        if (last->kind != TokenKind::Directive) {
          if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')
            last->kind = lexer::is_keyword(joined) ? TokenKind::Keyword : TokenKind::Ident;
          else if (c >= '0' && c <= '9')
            last->kind = TokenKind::Number;
        }
        last->text = SmallStr(joined);
        last->span = site;
        last->flags = static_cast<TokenFlags>((last->flags & kBodyBits) | lexer::FROM_MACRO |
                                              (last->kind == TokenKind::Directive ? lexer::MACRO_DIRECTIVE : 0));
      } else {
        next->flags &= static_cast<TokenFlags>(~kLineBits);
        out.push_back(std::move(*next));
      }
    }
    return out;
  }

  std::vector<Token> run(TokenFlags use_bits) {
    std::vector<Token> out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size() && out.size() <= budget; ++i) {
      const Token& t = body[i];
      if (auto index = formal_index(t)) {
        std::vector<Token> arg = with_quoted_parts(argument(*index));
        // Beside a paste the argument must be expanded now, since pasting works on finished
        // tokens: with x``_q and an argument `N that expands to ab, the result is ab_q. Elsewhere
        // the use is left for the directive loop, which expands it when the new frame is read. If
        // expansion fails here, the argument goes in as written.
        if (paste_next_to(i) && holds_macro_use(arg)) {
          if (auto expanded = expand_macro(pp, arg, site, name, false)) {
            arg = std::move(*expanded);
            for (Token& a : arg)
              a.flags = static_cast<TokenFlags>((a.flags & ~(lexer::NEWLINE_BEFORE | lexer::CONTINUATION)) |
                                                lexer::FROM_MACRO);
          }
        }
        // The first token takes its spacing from the formal in the body, not from the argument
        // list of the use; an empty argument leaves nothing behind.
        if (!arg.empty()) {
          arg[0].flags = static_cast<TokenFlags>((arg[0].flags & ~kBodyBits) | (t.flags & kBodyBits));
          for (Token& a : arg) out.push_back(std::move(a));
        }
        continue;
      }
      if (t.kind == TokenKind::Directive && !is_compiler_directive(t.view())) {
        // A formal can name the macro to use: with body `f(1) and argument ADD the output is
        // `ADD(1), looked up when the frame is read. If no name can be formed, the formal's own
        // name stays.
        if (auto index = directive_formal_index(t)) {
          Token d(TokenKind::Directive, t.text, site,
                  static_cast<TokenFlags>((t.flags & kBodyBits) | lexer::FROM_MACRO | lexer::MACRO_DIRECTIVE));
          if (auto formed = formal_macro_name(pp, argument(*index), site, name)) d.text = std::move(*formed);
          out.push_back(std::move(d));
          continue;
        }
      }
      if (t.kind == TokenKind::MacroQuote) {
        i = build_string(i, out);
        continue;
      }
      out.push_back(copied(t));
    }
    if (std::any_of(out.begin(), out.end(), [](const Token& t) { return t.kind == TokenKind::MacroPaste; }))
      out = paste(out);
    if (!out.empty()) out[0].flags = static_cast<TokenFlags>((out[0].flags & ~kLineBits) | (use_bits & kLineBits));
    return out;
  }
};

}  // namespace

bool is_macro_use_token(const Token& t) {
  if (t.kind != TokenKind::Directive) return false;
  const std::string_view name = t.view();
  // __FILE__ and __LINE__ are compiler directives by name but stand for tokens, so they count as
  // uses.
  return !is_compiler_directive(name) || name == "__FILE__" || name == "__LINE__";
}

std::vector<Token> expand_stream(Preprocessor& pp, const MacroDef& def, const Arguments& args, Span site,
                                 TokenFlags use_bits, std::uint64_t budget) {
  Expander e{pp, def.body, def.params ? &*def.params : nullptr, args, site, budget, def.name.view()};
  return e.run(use_bits);
}

std::unique_ptr<Preprocessor> nested_preprocessor(Preprocessor& parent, std::string_view macro_name) {
  // Depth adds up through the nested levels: a parent at depth 2 with 3 macro frames gives 6,
  // which a limit of 7 admits and a limit of 6 refuses. Both limits are tested before the counter
  // moves, so a refused run is not counted. Callers must handle null.
  const std::size_t depth = macro_frame_count(parent) + parent.depth + 1;
  if (depth >= parent.depth_limit) return nullptr;
  if (parent.counters->expansions >= kMaxExpansions) return nullptr;
  ++parent.counters->expansions;
  auto nested = std::make_unique<Preprocessor>(parent.file_source, parent.include_settings, parent.macros);
  // The nested run has its own source stack, so the names active above it are passed down as a
  // list; without them a macro could re-enter itself through a quoted string or a paste. Frames
  // without a name, as expand_macro makes them, add nothing.
  nested->active_names = parent.active_names;
  for (const SourceFrame& f : parent.sources) {
    if (!f.is_macro()) continue;
    const SmallStr& n = std::get<MacroSource>(f.source).name;
    if (!n.empty()) nested->active_names.push_back(n);
  }
  if (!macro_name.empty()) nested->active_names.emplace_back(macro_name);
  // Both preprocessors point to the same counters, so what nested runs spend is taken from the
  // same limits.
  nested->counters = parent.counters;
  nested->line_indexes = parent.line_indexes;
  nested->depth = depth;
  nested->depth_limit = parent.depth_limit;
  return nested;
}

// Leaves out an undefined-macro problem whose span is among `undefined_spans`, since the use
// recorded there already has no definition; other problems pass through.
void forward_nested_problems(std::vector<Problem>& target, std::vector<Problem>&& problems,
                             const std::vector<Span>& undefined_spans) {
  for (Problem& p : problems) {
    if (p.code == UNDEFINED_MACRO &&
        std::find(undefined_spans.begin(), undefined_spans.end(), p.span) != undefined_spans.end())
      continue;
    target.push_back(std::move(p));
  }
}

std::optional<std::vector<Token>> expand_macro(Preprocessor& parent, std::vector<Token> tokens, Span span,
                                               std::string_view macro_name, bool forward) {
  std::unique_ptr<Preprocessor> nested = nested_preprocessor(parent, macro_name);
  if (!nested) return std::nullopt;
  SourceFrame& frame = nested->sources.emplace_back();
  // The frame holds tokens to be expanded, not the expansion of a macro, so it has no name to
  // match in the recursion test. It still counts as a macro frame towards the depth limit.
  frame.source.emplace<MacroSource>(MacroSource{span, SmallStr()});
  frame.tokens = std::make_shared<const std::vector<Token>>(std::move(tokens));
  run(*nested);
  Preprocessed& out = nested->output;
  // These two codes mean that a use gave no tokens, so the result is incomplete; a wrong argument
  // count, for instance, leaves it usable.
  const bool failed = std::any_of(out.problems.begin(), out.problems.end(), [](const Problem& p) {
    return p.code == UNDEFINED_MACRO || p.code == MACRO_RECURSION;
  });
  auto hand_back_uses = [&] {
    parent.nested_macro_uses.insert(parent.nested_macro_uses.end(), std::make_move_iterator(out.macro_uses.begin()),
                                    std::make_move_iterator(out.macro_uses.end()));
  };
  // Without `forward` a failed run reports nothing to the parent, and the caller falls back to
  // what it has.
  if (failed) {
    if (forward) {
      // The spans must be collected before hand_back_uses moves the uses away.
      std::vector<Span> undefined;
      for (const MacroUse& u : out.macro_uses)
        if (!u.definition) undefined.push_back(u.span);
      forward_nested_problems(parent.nested_problems, std::move(out.problems), undefined);
      hand_back_uses();
    }
    return std::nullopt;
  }
  hand_back_uses();
  return std::move(out.tokens);
}

std::optional<SmallStr> formal_macro_name(Preprocessor& parent, const std::vector<Token>& arg, Span span,
                                          std::string_view macro_name) {
  if (arg.empty()) return std::nullopt;
  const auto is_name = [](const Token& t) { return t.kind == TokenKind::Ident || t.kind == TokenKind::Keyword; };
  // A single name is taken as it is; an argument that opens with a directive must expand to
  // exactly one name. ADD gives ADD, `OP gives ADD if OP expands to that, and the two tokens a b
  // give nothing.
  if (arg.size() == 1 && is_name(arg[0])) return arg[0].text;
  if (arg[0].kind != TokenKind::Directive) return std::nullopt;
  auto expanded = expand_macro(parent, arg, span, macro_name, false);
  if (expanded && expanded->size() == 1 && is_name((*expanded)[0])) return (*expanded)[0].text;
  return std::nullopt;
}

}  // namespace zandrel::preproc
