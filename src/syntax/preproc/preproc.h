// The preprocessor: token text rendering, macro definitions, the file source
// it reads through, and the preprocessing of one compilation unit.
#ifndef ZANDREL_SYNTAX_PREPROC_PREPROC_H
#define ZANDREL_SYNTAX_PREPROC_PREPROC_H

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/small_str.h"
#include "syntax/lexer.h"
#include "syntax/macro_table.h"
#include "syntax/preproc/paths.h"
#include "syntax/span.h"

namespace zandrel::preproc {

// Writes tokens back as source text: one space where the source had blanks,
// comments or line breaks before a token (line breaks are not written),
// directives with their backquote, and identifiers that would not lex back as
// themselves (keywords, other characters) escaped with a backslash and ended
// by a space.
std::string tokens_to_text(std::span<const lexer::Token> tokens);

}  // namespace zandrel::preproc

// ---- Macro definitions, the file source and the preprocessor ----

namespace zandrel::preproc {

// A definition as made for a build's `+define+` option: the body lexed with
// the no-file id (empty without a body text), no formal list, site
// {no file, 0, 0}.
MacroDef predefine(std::string_view name, std::optional<std::string_view> body);

// The two macros that simulators predefine for real-number models (body
// "0.0", site {no file, 1, 1}), in the order the build adds them.
std::vector<MacroDefPtr> simulator_macros();

// "`define NAME" or "`define NAME(a, b=1 + 2)", as hover shows a definition.
std::string render_define(const MacroDef& def);

// The documentation of a simulator-predefined macro; none for any other
// definition (build defines of the same name included).
std::optional<std::string_view> predefined_macro_doc(const MacroDef& def);

// Whether some formal of `a` differs from the formal at the same position of
// `b`, over the common length only (callers compare the counts).
bool params_differ(std::span<const MacroParam> a, std::span<const MacroParam> b);

// Definition equality: one object, or the same name, the same text byte for
// byte and the same formals. Bodies and sites are not compared.
bool defs_equal(const MacroDef& a, const MacroDef& b);

// ---- File source ----

using SharedText = std::shared_ptr<const std::string>;
using TokenList = std::shared_ptr<const std::vector<lexer::Token>>;

struct TextAndTokens {
  SharedText text;
  TokenList tokens;
};

// The operations through which the preprocessor reads files. Borrowed for one
// call; several units may use one provider at once, so every operation must be
// safe under concurrent callers.
class SourceProvider {
 public:
  virtual ~SourceProvider() = default;
  // The id of a path, interning a path not seen before. Never fails.
  virtual FileId file_id(std::string_view path) = 0;
  // The path of an id; empty for an unknown id.
  virtual std::string path(FileId file) = 0;
  // The current text of a file; null when it cannot be read.
  virtual SharedText shared_text(FileId file) = 0;
  // The current text and its token list; none for an unknown id or a file
  // whose text cannot be had.
  virtual std::optional<TextAndTokens> text_and_tokens(FileId file) = 0;
  // The line starts of `text`, the file's current text, when the provider
  // keeps them from run to run; none (this default) leaves them to the run.
  virtual std::shared_ptr<const span::LineIndex> line_index(FileId file, const SharedText& text);
  // A file whose text is loaded, or an existing regular file on disk.
  virtual bool exists(std::string_view path) = 0;
  // The include search's question about one candidate path: the file's id
  // when `exists` holds for the path, else none. The path is interned as
  // given when `as_written` (an absolute include name), else normalised
  // first. This default asks `exists` and then `file_id`; a provider that can
  // answer both with one normalisation of the path overrides it.
  virtual std::optional<FileId> find_file(std::string_view path, bool as_written);
};

// The include directories of an invocation, searched in order, then the
// project folder.
struct IncludeSettings {
  std::vector<std::string> include_dirs;
  std::string project_folder;
};

// ---- Output ----

// Where an include was found: 0 the name is an absolute path, 1 the folder of
// the including file, 2 an include directory (`index` its position), 3 the
// project folder.
struct IncludeOrigin {
  std::uint8_t kind = 0;
  std::uint32_t index = 0;
  friend bool operator==(const IncludeOrigin&, const IncludeOrigin&) = default;
};

// One `include directive that produced a file name.
struct Include {
  std::string name;
  std::optional<FileId> file;
  std::optional<std::uint32_t> parent;  // index into `includes`
  std::optional<IncludeOrigin> found_via;
  Span span;
  bool entered = false;
};

// One recorded macro use.
struct MacroUse {
  SmallStr name;
  MacroDefPtr definition;  // null for an undefined macro
  Span span;               // the name token
  Span use_span;           // extended to the closing parenthesis of the arguments
};

// A macro name tested by a conditional directive or named by `undef.
struct MacroRef {
  SmallStr name;
  MacroDefPtr definition;  // the definition at that point; null when undefined
  Span span;
};

// The state of a run at the `include directives the root file itself makes
// (outside macros, in active code): where a later run of the same unit can
// start again. Defined with the preprocessor's internals.
struct ResumePoints;

// The preprocessor's output for one compilation unit.
struct Preprocessed {
  std::vector<lexer::Token> tokens;
  // Set (and `tokens` left empty) only when the caller allowed it and the
  // root file holds nothing for the preprocessor to do: its token list, which
  // the output would copy unchanged, is shared instead.
  TokenList shared_tokens;
  // With `shared_tokens`: how many tokens at its start are directives that
  // leave nothing behind (a netlist's `timescale line), which the output
  // skips.
  std::uint32_t shared_from = 0;
  std::vector<Problem> problems;
  std::vector<Include> includes;
  std::vector<MacroUse> macro_uses;
  std::vector<MacroDefPtr> defines;
  std::vector<MacroRef> macro_refs;
  std::vector<SmallStr> indirect_macro_names;
  std::vector<FileId> files;
  // For each entry of `files`: how many output tokens had been written when
  // the file was first entered. A later run from the same macros over the
  // same files makes the same tokens up to (but not including, as a based
  // number may take its value from the file) the last one before that.
  std::vector<std::uint32_t> file_starts;
  std::vector<Span> inactive_ranges;
  std::vector<Span> protected_ranges;
  // Output positions to flag MARKED; always empty once returned.
  std::vector<std::size_t> marked_tokens;
  std::vector<std::pair<FileId, SharedText>> file_texts;
  MacroTable macro_table;
  // Recorded when the caller asked for it.
  std::shared_ptr<const ResumePoints> resume_points;
  // For a run made by `preprocess_from`: how many tokens at the end of
  // `tokens` are the previous run's last ones, taken as they were once the
  // run was back in that run's state (0 when it never was).
  std::uint32_t previous_tail = 0;
};

// Problem codes of the preprocessor. All are errors except
// TEXT_AFTER_DIRECTIVE, a warning.
inline constexpr std::string_view UNREADABLE_FILE = "UNREADABLE_FILE";
inline constexpr std::string_view MISSING_MACRO_NAME = "MISSING_MACRO_NAME";
inline constexpr std::string_view UNMATCHED_DIRECTIVE = "UNMATCHED_DIRECTIVE";
inline constexpr std::string_view MISSING_ENDIF = "MISSING_ENDIF";
inline constexpr std::string_view TEXT_AFTER_DIRECTIVE = "TEXT_AFTER_DIRECTIVE";
inline constexpr std::string_view MACRO_SYNTAX = "MACRO_SYNTAX";
inline constexpr std::string_view INCLUDE_SYNTAX = "INCLUDE_SYNTAX";
inline constexpr std::string_view INCLUDE_NOT_FOUND = "INCLUDE_NOT_FOUND";
inline constexpr std::string_view INCLUDE_TOO_DEEP = "INCLUDE_TOO_DEEP";
inline constexpr std::string_view RECURSIVE_INCLUDE = "RECURSIVE_INCLUDE";
inline constexpr std::string_view UNDEFINED_MACRO = "UNDEFINED_MACRO";
inline constexpr std::string_view MACRO_ARGUMENTS = "MACRO_ARGUMENTS";
inline constexpr std::string_view MACRO_RECURSION = "MACRO_RECURSION";
inline constexpr std::string_view EXPANSION_LIMIT = "EXPANSION_LIMIT";

// The severity of a preprocessor problem code.
inline Severity problem_severity(std::string_view code) {
  return code == TEXT_AFTER_DIRECTIVE ? Severity::Warning : Severity::Error;
}

// Limits of one unit.
inline constexpr std::size_t kMaxExpansionDepth = 128;
inline constexpr std::uint32_t kMaxExpansions = 1'000'000;
inline constexpr std::uint64_t kTokenBudget = 5'000'000;
inline constexpr std::size_t kMaxConditionDepth = 256;

// Preprocesses one compilation unit starting at `root` with the macros of
// `macros` defined. Never fails: what is wrong with the input becomes a
// problem of the result.
// With `share_plain_root`, a root file without directives (but those at its
// top that leave nothing behind), macro-quote marks or split based numbers is
// not copied: see `shared_tokens`.
Preprocessed preprocess(SourceProvider& source, const IncludeSettings& settings, FileId root, MacroTable macros,
                        bool share_plain_root = false, bool record_resume_points = false);

// What a unit's previous run produced (as its unit keeps it) and its resume
// points, for a run that starts again at one of them.
struct PreviousRun {
  const ResumePoints& points;
  std::span<const lexer::Token> tokens;
  std::span<const Problem> problems;
  std::span<const Include> includes;
  std::span<const MacroUse> macro_uses;
  std::span<const MacroDefPtr> defines;
  std::span<const MacroRef> macro_refs;
  std::span<const SmallStr> indirect_macro_names;
  std::span<const FileId> files;
  std::span<const Span> inactive_ranges;
  // The files changed since that run, when known: only then can the rest of
  // that run be taken, at a later point where the new run is in the state
  // the previous one was in and from which the previous run read none of
  // them.
  std::optional<std::span<const FileId>> changed;
};

// The last resume point of `points` before which the run had read only its
// first `unchanged_files` files; none when there is no such point or when
// the run started from another table than `macros` (compared by identity).
std::optional<std::size_t> usable_resume_point(const ResumePoints& points, const MacroTable& macros,
                                               std::size_t unchanged_files);

// The output of `preprocess` (recording resume points) for the unit whose
// previous run is `previous`, made by taking that run's output up to resume
// point `point` (one `usable_resume_point` answered, the files read before it
// unchanged) and running on from there. When the changed files are given,
// the run stops at the first later point where its state (macro table by
// identity, conditionals, counters, pending marks, files read, indirect
// names) is the previous run's at the same root position and the previous
// run read no changed file after it: the rest of that run's output is taken,
// its list indexes shifted (see `previous_tail`).
Preprocessed preprocess_from(SourceProvider& source, const IncludeSettings& settings, FileId root,
                             const PreviousRun& previous, std::size_t point);

// Whether two outputs are equal (definitions compared as `defs_equal` does,
// resume points aside); when not, `difference` (if given) names the first
// list that differs.
bool same_output(const Preprocessed& a, const Preprocessed& b, std::string* difference = nullptr);

// The output tokens of a unit: the shared list when there is one.
inline std::span<const lexer::Token> output_tokens(const Preprocessed& pre) {
  return pre.shared_tokens ? std::span<const lexer::Token>(*pre.shared_tokens).subspan(pre.shared_from)
                           : std::span<const lexer::Token>(pre.tokens);
}

// ---- Include resolution ----

// One path tried for an include name, with where it comes from.
struct IncludeCandidate {
  std::string path;
  IncludeOrigin origin;
};

// The paths tried for an include name, produced one at a time in search
// order: an absolute name only as written; otherwise the including folder
// (when known), each include directory in order, then the project folder.
class IncludeCandidates {
 public:
  IncludeCandidates(std::string_view name, std::optional<std::string_view> including_folder,
                    const IncludeSettings& settings);
  // The next candidate; none once all have been given.
  std::optional<IncludeCandidate> next();
  // All remaining candidates.
  std::vector<IncludeCandidate> rest();

 private:
  std::string name_;
  std::optional<std::string> folder_;
  const IncludeSettings& settings_;
  bool absolute_ = false;
  std::size_t step_ = 0;
};

// The candidates for `name` included from a file in `including_folder`. The
// settings are borrowed by the returned object.
IncludeCandidates include_candidates(std::string_view name, std::optional<std::string_view> including_folder,
                                     const IncludeSettings& settings);

// ---- Expansion for display ----

// Preprocesses a short token list (such as one macro use) that came from
// `file`, with `macros` defined, expanding at most `levels` nested macro uses
// (128 at most). A use found at a depth limit below 128 is written back
// unexpanded with its argument list. Only the resulting tokens are returned.
std::vector<lexer::Token> expand_tokens(SourceProvider& source, const IncludeSettings& settings, FileId file,
                                        std::vector<lexer::Token> tokens, MacroTable macros, std::uint32_t levels);

// Limits of include nesting and of texts built by macros.
inline constexpr std::size_t kMaxOpenFiles = 64;
inline constexpr std::size_t kMaxBuiltString = 1'048'576;
inline constexpr std::size_t kMaxPastedText = 4096;

}  // namespace zandrel::preproc

#endif  // ZANDREL_SYNTAX_PREPROC_PREPROC_H
