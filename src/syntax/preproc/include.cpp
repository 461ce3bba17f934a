// The `include directive: reading the file name (a string, a name in angle
// brackets, or a macro that expands to either), the search for the file, the
// limit of open files and the recursion test.
#include <fmt/format.h>

#include "base/paths.h"
#include "syntax/preproc/state.h"

namespace zandrel::preproc {

using lexer::Token;
using lexer::TokenKind;

std::optional<FileId> SourceProvider::find_file(std::string_view path, bool as_written) {
  if (!exists(path)) return std::nullopt;
  // Existence is tested on `path` as given, but the id is asked for under the normalized path
  // unless `as_written` is set, which include_directive does for absolute names.
  return file_id(as_written ? std::string(path) : normalize_path(path));
}

// ---- Candidates ----

IncludeCandidates::IncludeCandidates(std::string_view name, std::optional<std::string_view> including_folder,
                                     const IncludeSettings& settings)
    : name_(name), settings_(settings), absolute_(paths::is_absolute(name)) {
  if (including_folder) folder_.emplace(*including_folder);
}

// Answers one candidate per call and keeps its place in step_, so a search can stop at the first
// hit without building the rest. An absolute name gives itself once.
std::optional<IncludeCandidate> IncludeCandidates::next() {
  if (absolute_) {
    if (step_++ > 0) return std::nullopt;
    return IncludeCandidate{name_, IncludeOrigin{0, 0}};
  }
  // Steps: 0 the including folder, 1..n the include directories, n+1 the
  // project folder.
  const std::size_t dirs = settings_.include_dirs.size();
  // With two include directories the steps run from 0 to 3: including folder, directory 0,
  // directory 1, project folder. After that step_ is 4 and further calls answer nullopt. Step 0 is
  // passed over when there is no including folder.
  while (step_ <= dirs + 1) {
    const std::size_t step = step_++;
    if (step == 0) {
      if (folder_) return IncludeCandidate{paths::join(*folder_, name_), IncludeOrigin{1, 0}};
      continue;
    }
    if (step <= dirs) {
      const std::size_t index = step - 1;
      return IncludeCandidate{paths::join(settings_.include_dirs[index], name_),
                              IncludeOrigin{2, static_cast<std::uint32_t>(index)}};
    }
    return IncludeCandidate{paths::join(settings_.project_folder, name_), IncludeOrigin{3, 0}};
  }
  return std::nullopt;
}

// Uses up the object: candidates already taken by next() are not repeated.
std::vector<IncludeCandidate> IncludeCandidates::rest() {
  std::vector<IncludeCandidate> out;
  while (auto c = next()) out.push_back(std::move(*c));
  return out;
}

IncludeCandidates include_candidates(std::string_view name, std::optional<std::string_view> including_folder,
                                     const IncludeSettings& settings) {
  return IncludeCandidates(name, including_folder, settings);
}

namespace {

std::string_view include_name_unquoted(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// Macro frames are skipped, so an `include produced by an expansion belongs to the file below it
// on the stack. The pointer leads into pp.sources and should not be kept across a push.
const SourceFrame* innermost_file_frame(const Preprocessor& pp) {
  for (auto it = pp.sources.rbegin(); it != pp.sources.rend(); ++it)
    if (!it->is_macro()) return &*it;
  return nullptr;
}

std::optional<FileId> innermost_file(const Preprocessor& pp) {
  if (const SourceFrame* f = innermost_file_frame(pp)) return std::get<FileSource>(f->source).file;
  return std::nullopt;
}

// The file name a macro use gives: the use and its argument list are run
// through a nested preprocessor, and the first string or angle-bracket name
// of the result is taken.
std::optional<std::string> name_from_macro(Preprocessor& pp, const Token& use) {
  std::vector<Token> collected{use};
  // Both readers stay on the directive's line, so an unclosed list ends with the line instead of
  // taking in the text below.
  if (const Token* open = peek_on_line(pp); open && open->is(TokenKind::Punct, "(")) {
    std::size_t depth = 0;
    while (auto t = next_on_line(pp)) {
      const bool close = t->is(TokenKind::Punct, ")");
      if (t->is(TokenKind::Punct, "(")) ++depth;
      collected.push_back(std::move(*t));
      if (close && --depth == 0) break;
    }
  }
  std::vector<Token> expanded;
  // Null at the depth or expansion limit: `expanded` then stays empty and the problem at the end
  // is reported.
  if (std::unique_ptr<Preprocessor> nested = nested_preprocessor(pp, {})) {
    SourceFrame& frame = nested->sources.emplace_back();
    // A file frame makes macro_use record the uses written directly in it, even for tokens marked
    // FROM_MACRO, which it would not record in a macro frame.
    frame.source.emplace<FileSource>(FileSource{innermost_file(pp).value_or(use.span.file)});
    frame.tokens = std::make_shared<const std::vector<Token>>(std::move(collected));
    run(*nested);
    auto& uses = nested->output.macro_uses;
    pp.output.macro_uses.insert(pp.output.macro_uses.end(), std::make_move_iterator(uses.begin()),
                                std::make_move_iterator(uses.end()));
    expanded = std::move(nested->output.tokens);
  }
  for (std::size_t i = 0; i < expanded.size(); ++i) {
    const Token& t = expanded[i];
    if (t.kind == TokenKind::String) return std::string(include_name_unquoted(t.view()));
    if (t.is(TokenKind::Punct, "<")) {
      std::string name;
      // Token texts are joined without their spaces: < a / b.v > gives a/b.v. An empty pair <>
      // ends the search and is reported.
      for (std::size_t j = i + 1; j < expanded.size() && !expanded[j].is(TokenKind::Punct, ">"); ++j)
        name += expanded[j].view();
      if (name.empty()) break;
      return name;
    }
  }
  add_problem(pp, fmt::format("`{} does not expand to a file name", use.view()), INCLUDE_SYNTAX, use.span);
  return std::nullopt;
}

std::size_t file_frame_count(const Preprocessor& pp) {
  std::size_t n = 0;
  for (const SourceFrame& f : pp.sources) n += f.is_macro() ? 0 : 1;
  return n;
}

bool file_open(const Preprocessor& pp, FileId file) {
  for (const SourceFrame& f : pp.sources)
    if (!f.is_macro() && std::get<FileSource>(f.source).file == file) return true;
  return false;
}

}  // namespace

void include_directive(Preprocessor& pp, const Token& directive) {
  if (!peek_on_line(pp)) {
    add_problem(pp, "`include needs a file name", INCLUDE_SYNTAX, directive.span);
    return;
  }
  auto t = next_on_line(pp);
  if (!t) return;
  std::string name;
  Span span = t->span;
  if (t->kind == TokenKind::String) {
    name = include_name_unquoted(t->view());
  } else if (t->is(TokenKind::Punct, "<")) {
    Span last = t->span;
    while (auto n = next_on_line(pp)) {
      last = n->span;
      if (n->is(TokenKind::Punct, ">")) break;
      name += n->view();
    }
    if (last.file == span.file && last.end >= span.start) span = Span{span.file, span.start, last.end};
  } else if (t->kind == TokenKind::Directive) {
    auto from_macro = name_from_macro(pp, *t);
    if (!from_macro) return;
    name = std::move(*from_macro);
  } else {
    add_problem(pp, "`include needs a quoted file name", INCLUDE_SYNTAX, t->span);
    return;
  }
  span = site_or(pp, span);

  const SourceFrame* including = innermost_file_frame(pp);
  const std::optional<std::uint32_t> parent = including ? including->include : std::nullopt;

  // The including file is part of the key because its folder is searched first, so one name can
  // mean different files. File 3 and a.vh give "3", a line break, then "a.vh"; the digits end at
  // the break, so keys cannot run together.
  std::string key = including ? std::to_string(std::get<FileSource>(including->source).file) : std::string("-");
  key += '\n';
  key += name;
  // A failed lookup is kept too: its entry stays without a file, and a repeat is reported again
  // without another search.
  auto [cached, fresh] = pp.include_lookups.try_emplace(std::move(key));
  if (fresh) {
    // Null means no including file; a pointer to an empty optional means that its path has no
    // parent. Both leave out the folder step.
    const std::optional<std::string>* folder = nullptr;
    if (including) {
      const FileId including_file = std::get<FileSource>(including->source).file;
      auto [known, first] = pp.including_folders.try_emplace(including_file);
      if (first) {
        const std::string path = pp.file_source.path(including_file);
        if (auto up = paths::parent(path)) known->second.emplace(*up);
      }
      folder = &known->second;
    }
    IncludeCandidates candidates(name,
                                 folder && *folder ? std::optional<std::string_view>(**folder) : std::nullopt,
                                 pp.include_settings);
    while (auto c = candidates.next()) {
      const std::optional<FileId> found = pp.file_source.find_file(c->path, c->origin.kind == 0);
      if (!found) continue;
      cached->second.file = found;
      cached->second.origin = c->origin;
      break;
    }
  }
  const std::optional<FileId> file = cached->second.file;
  const std::optional<IncludeOrigin> origin = cached->second.origin;

  // The include is recorded even when no file was found; `entered` starts false and is set through
  // this index once the limits are passed.
  const auto index = static_cast<std::uint32_t>(pp.output.includes.size());
  pp.output.includes.push_back(Include{name, file, parent, origin, span, false});
  if (!file) {
    add_problem(pp, fmt::format("Cannot find include file \"{}\"", name), INCLUDE_NOT_FOUND, span);
    return;
  }
  // An open file may be entered again, since a guard can stop the recursion deeper down; it is
  // refused once the limit of open files is reached.
  const bool open = file_open(pp, *file);
  // The limit was reported when this recursion first reached it.
  if (open && pp.runaway_files.contains(*file)) return;
  if (file_frame_count(pp) < kMaxOpenFiles) {
    pp.output.includes[index].entered = true;
    enter_file(pp, *file, index);
    return;
  }
  if (open) {
    // Marks the file so that further includes of it return early while it is open. A file that
    // includes itself twice would otherwise be entered again at each level on the way back,
    // doubling the work per level.
    pp.runaway_files.insert(*file);
    add_problem(pp,
                fmt::format("Recursive include of \"{}\" ({} levels deep and not stopped by a guard)", name,
                            kMaxOpenFiles),
                RECURSIVE_INCLUDE, span);
  } else {
    add_problem(pp, fmt::format("Includes nested more than {} deep at \"{}\"", kMaxOpenFiles, name),
                INCLUDE_TOO_DEEP, span);
  }
}

}  // namespace zandrel::preproc
