// The working state of one preprocessor run and the operations the directive
// handlers share. Internal to the preprocessor's source files.
#ifndef ZANDREL_SYNTAX_PREPROC_STATE_H
#define ZANDREL_SYNTAX_PREPROC_STATE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "syntax/preproc/preproc.h"

namespace zandrel::preproc {

// A file being read.
struct FileSource {
  FileId file = kNoFile;
};

// A macro expansion being replayed: `site` is where the use was written,
// `name` the macro's name (empty for a frame that expands a token list).
struct MacroSource {
  Span site;
  SmallStr name;
};

// One entry of the source stack; the top frame is read first.
struct SourceFrame {
  std::optional<std::uint32_t> include;  // the `Include` this file was entered through
  std::variant<FileSource, MacroSource> source;
  TokenList tokens;
  std::size_t position = 0;
  std::size_t conditional_depth = 0;  // conditionals open when the frame was pushed
  bool read_before = false;           // the file had been entered before in this unit

  bool is_macro() const { return std::holds_alternative<MacroSource>(source); }
  bool at_end() const { return position >= tokens->size(); }
};

// One open conditional directive.
struct Conditional {
  Span span;
  bool parent_active = true;
  bool active = true;
  bool taken = false;
  friend bool operator==(const Conditional&, const Conditional&) = default;
};

// Counters shared by a top-level run and every nested preprocessor made from
// it. Single-threaded: one unit's runs all happen on one thread.
struct SharedCounters {
  std::uint32_t expansions = 0;
  std::uint64_t tokens = 0;
  friend bool operator==(const SharedCounters&, const SharedCounters&) = default;
};

using LineIndexCache = boost::unordered_flat_map<FileId, std::shared_ptr<const span::LineIndex>>;

// A run's state just before it reads an `include directive of the root
// file: the root file's token index of the directive and the lengths of the
// output lists then.
struct ResumePoint {
  std::size_t position = 0;
  std::vector<Conditional> conditionals;
  std::optional<std::pair<FileId, std::uint32_t>> pending_inactive;
  MacroTable macros;
  SharedCounters counters;
  std::vector<std::size_t> pending_marks;  // marks for tokens not written yet
  std::uint32_t tokens = 0;
  std::uint32_t problems = 0;
  std::uint32_t includes = 0;
  std::uint32_t macro_uses = 0;
  std::uint32_t defines = 0;
  std::uint32_t macro_refs = 0;
  std::uint32_t indirect_names = 0;
  std::uint32_t files = 0;
  std::uint32_t inactive_ranges = 0;
  std::uint32_t protected_ranges = 0;
};

struct ResumePoints {
  MacroTable start;  // the table the run started from
  MacroTable end;    // the table it ended with
  std::vector<ResumePoint> points;
  // The run's final lists that its unit does not keep.
  std::vector<std::uint32_t> file_starts;
  std::vector<Span> protected_ranges;
};

struct Preprocessor {
  Preprocessor(SourceProvider& source, const IncludeSettings& settings, MacroTable macros)
      : file_source(source), include_settings(settings), macros(std::move(macros)) {}

  std::vector<SourceFrame> sources;
  std::vector<Conditional> conditionals;
  Preprocessed output;
  SourceProvider& file_source;
  const IncludeSettings& include_settings;
  boost::unordered_flat_set<FileId> seen_files;
  // Position in `output.file_texts` of each file read in this run.
  boost::unordered_flat_map<FileId, std::size_t> file_text_index;
  std::optional<std::pair<FileId, std::uint32_t>> pending_inactive;
  MacroTable macros;

  // Expansion limits and nesting.
  std::vector<SmallStr> active_names;
  std::shared_ptr<SharedCounters> counters = std::make_shared<SharedCounters>();
  std::size_t depth = 0;
  std::size_t depth_limit = kMaxExpansionDepth;
  std::vector<MacroUse> nested_macro_uses;
  std::vector<Problem> nested_problems;
  // The names already in `output.indirect_macro_names`.
  boost::unordered_flat_set<SmallStr> indirect_names_seen;
  std::shared_ptr<LineIndexCache> line_indexes = std::make_shared<LineIndexCache>();
  // Where each include name was found from each including file in this run:
  // a file entered again and again (repeated or recursive includes) searches
  // the include path once.
  struct IncludeLookup {
    std::optional<FileId> file;
    std::optional<IncludeOrigin> origin;
  };
  boost::unordered_flat_map<std::string, IncludeLookup> include_lookups;
  // The folder of each file that included something in this run (none: the
  // path has no parent).
  boost::unordered_flat_map<FileId, std::optional<std::string>> including_folders;
  // Files whose recursive includes reached the nesting limit in this run:
  // they are not entered again while open, so a file that includes itself
  // twice is read about as often as one that includes itself once (instead
  // of twice as often at every level).
  boost::unordered_flat_set<FileId> runaway_files;
  // Where the state at the root file's includes is recorded (the outermost
  // run only); null when not wanted.
  ResumePoints* points = nullptr;
  // A run made by `preprocess_from` that may take the rest of the previous
  // run: that run, the first of its points not passed yet, and the first of
  // its includes after which it read no changed file.
  struct TailSource {
    const PreviousRun* run = nullptr;
    std::size_t next_point = 0;
    std::size_t clean_from_include = 0;
  };
  std::optional<TailSource> tail_source;

  bool active() const { return conditionals.empty() || conditionals.back().active; }
};

// ---- Reading ----

// Runs the directive loop until the input ends, or until the run takes the
// rest of the previous run (see `note_resume_point`).
void run(Preprocessor& pp);
// Records the state before `directive` (just read) into `pp.points` when it
// is an `include of the root file read outside macros in active code. Answers
// true when the run took the rest of the previous run there (see
// `Preprocessor::tail_source`) and is over.
bool note_resume_point(Preprocessor& pp, const lexer::Token& directive);
// The next token of the source stack, or none at the end of the input. Pops
// finished frames (closing the conditionals of a finished file) and applies
// the token budget.
std::optional<lexer::Token> read_token(Preprocessor& pp);
// Adds the budget problem (once per output) and ends the input.
void stop_preprocessing(Preprocessor& pp, Span span);
// Pushes a file frame for `file`, recording it in `files` and `file_texts`
// the first time.
void enter_file(Preprocessor& pp, FileId file, std::optional<std::uint32_t> include);

// The next token of the directive line in the top frame, without consuming
// it; null when the line (or the frame) is over. The line ends at a token
// starting a new line, and in a macro frame also at a continuation.
const lexer::Token* peek_on_line(const Preprocessor& pp);
// Consumes and answers the next token of the directive line.
std::optional<lexer::Token> next_on_line(Preprocessor& pp);
// Consumes and answers the rest of the directive line.
std::vector<lexer::Token> rest_of_line(Preprocessor& pp);
// Whether `token` ends a directive line read from the top frame.
bool ends_line(const Preprocessor& pp, const lexer::Token& token);

// The site span of the outermost macro frame of the run of macro frames at
// the top of the source stack; none when the top frame is a file frame.
std::optional<Span> outermost_site(const Preprocessor& pp);
// `span`, or the outermost site when the top frame is a macro frame.
Span site_or(const Preprocessor& pp, Span span);

void add_problem(Preprocessor& pp, std::string message, std::string_view code, Span span);

// Records a `MacroRef` for an identifier written in a file (not made by a
// macro body), with the definition it has now.
void record_macro_ref(Preprocessor& pp, const lexer::Token& token);

// The text of a file read in this run, else the file source's current text.
SharedText text_of(Preprocessor& pp, FileId file);

// ---- Conditional compilation ----

bool eval_condition(Preprocessor& pp, const lexer::Token& directive);
void check_text_after(Preprocessor& pp, std::string_view directive);

// ---- Directive handlers (active code only) ----

// What the directive loop does with a directive name (without the
// backquote): one of the 32 compiler directives, grouped by handling, or a
// macro use (`MacroUse`). Case matters.
enum class DirectiveName : std::uint8_t {
  MacroUse,
  Ifdef,
  Ifndef,
  Elsif,
  Else,
  Endif,
  Define,
  Undef,
  Undefineall,
  Include,
  File,       // __FILE__
  Line,       // __LINE__
  Protected,
  Pragma,
  TakesLine,  // `timescale and the others that consume the rest of their line
  Vanishes,   // `resetall and the others that only disappear
};
DirectiveName directive_name(std::string_view name);
// Whether `name` (without the backquote) is one of the 32 compiler directives
// the directive loop acts on; any other directive token is a macro use. Case
// matters.
inline bool is_compiler_directive(std::string_view name) { return directive_name(name) != DirectiveName::MacroUse; }

void define_directive(Preprocessor& pp, const lexer::Token& directive);
void undef_directive(Preprocessor& pp, const lexer::Token& directive);
void undefineall_directive(Preprocessor& pp);
// `__FILE__`, `__LINE__`, protected regions, `pragma and the directives that
// take their line or vanish (`kind` is the directive's name class, one of
// those).
void other_directive(Preprocessor& pp, const lexer::Token& directive, DirectiveName kind);
// Appends a token made from the directive token with a new kind and text.
void emit_token(Preprocessor& pp, const lexer::Token& directive, lexer::TokenKind kind, std::string text);
// Records a skipped protected region and marks the next output token.
void record_protected(Preprocessor& pp, const lexer::Token& opening, Span end);

// The `include directive.
void include_directive(Preprocessor& pp, const lexer::Token& directive);
// A directive token that names no compiler directive: a macro use.
void macro_use(Preprocessor& pp, const lexer::Token& use);

// ---- Macro uses and expansion ----

// The actual arguments of a macro use and the span of the closing bracket.
struct MacroArguments {
  std::vector<std::vector<lexer::Token>> args;
  Span close;
};

// Reads an actual argument list after its "(" (already consumed) through the
// token reader; none, after an "Unterminated arguments" problem, when the
// input ends first.
std::optional<MacroArguments> read_macro_arguments(Preprocessor& pp, const lexer::Token& name);

// The token list that replaces a use of `def`: arguments substituted, quoted
// parts turned into strings, pastes resolved, every token marked with its
// origin and the site span. `use_bits` are the use token's NEWLINE_BEFORE and
// SPACE_BEFORE bits; at most about `budget` tokens are produced.
std::vector<lexer::Token> expand_stream(Preprocessor& pp, const MacroDef& def,
                                        const std::vector<std::vector<lexer::Token>>& args, Span site,
                                        lexer::TokenFlags use_bits, std::uint64_t budget);

// A preprocessor for expanding a few tokens on the spot, sharing the parent's
// counters, with a copy of its macro table; none when the depth limit or the
// expansion counter refuses it.
std::unique_ptr<Preprocessor> nested_preprocessor(Preprocessor& parent, std::string_view macro_name);

// Runs `tokens` as one macro frame (site `span`) on a nested preprocessor.
// None when it was refused or hit an undefined or recursive macro; with
// `forward`, that failed run's problems (less the undefined-macro problems of
// its own unknown uses) are handed to the parent's nested problems.
std::optional<std::vector<lexer::Token>> expand_macro(Preprocessor& parent, std::vector<lexer::Token> tokens,
                                                      Span span, std::string_view macro_name, bool forward);

// The macro name an argument gives to a directive named by a formal.
std::optional<SmallStr> formal_macro_name(Preprocessor& parent, const std::vector<lexer::Token>& arg, Span span,
                                          std::string_view macro_name);

// Appends `problems` to `target`, without the UNDEFINED_MACRO problems whose
// span is one of `undefined_spans`.
void forward_nested_problems(std::vector<Problem>& target, std::vector<Problem>&& problems,
                             const std::vector<Span>& undefined_spans);

// Whether `t` is a macro use in a body: a directive that is no compiler
// directive, or `__FILE__` / `__LINE__`.
bool is_macro_use_token(const lexer::Token& t);

// Number of macro frames on the source stack.
std::size_t macro_frame_count(const Preprocessor& pp);

}  // namespace zandrel::preproc

#endif  // ZANDREL_SYNTAX_PREPROC_STATE_H
