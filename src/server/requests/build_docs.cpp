/*
 * Works out the setting in which an open build document is read, has the project loader check its
 * editor text, and answers hover and document-link requests from the findings. `find_build_file`
 * yields the root folder, an optional argument-file entry and whether problems are kept;
 * `check_build_file` hands these to the loader and reshapes what it returns. `answer_build_file`
 * later works only from a `BuildFileResult`. Annotation ranges are byte offsets, so they are
 * turned into positions with the text and line index stored in that same result.
 */
#include "server/requests/build_docs.h"

#include <boost/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "analysis/ide/ide.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "project/loading.h"
#include "server/protocol/protocol.h"
#include "server/shared.h"
#include "server/dispatch/spawn.h"

namespace zandrel::build_docs {

namespace {

namespace json = boost::json;

// The last component when it is a name.
std::optional<std::string> last_name(std::string_view path) {
  const auto parts = paths::components(path);
  // A root or a path ending in ".." has no name to compare, so it never passes `same_file_name`.
  if (parts.empty() || parts.back().kind != paths::ComponentKind::Normal) return std::nullopt;
  return utf8::lossy(parts.back().text);
}

// Folds ASCII letters only and ignores the locale: 'B' becomes 'b', while the bytes of a non-ASCII
// letter pass unchanged, so names differing in the case of such a letter stay different.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal as paths: the same text, or the same components.
bool build_docs_equal_paths(std::string_view a, std::string_view b) { return a == b || ide::paths_equal(a, b); }

// The parent folder, none for a path without one (a root, a bare name).
std::optional<std::string> build_docs_parent(std::string_view path) {
  const auto parent = paths::parent(path);
  // An empty parent counts as none, so that `value_or` in `find_build_file` falls through to its
  // next choice.
  if (!parent || parent->empty()) return std::nullopt;
  return std::string(*parent);
}

// Whether the last component's extension is exactly "build". A name that
// starts with its only dot (".build") has no extension.
bool build_docs_has_build_extension(std::string_view path) {
  const auto parts = paths::components(path);
  if (parts.empty() || parts.back().kind != paths::ComponentKind::Normal) return false;
  const std::string_view name = parts.back().text;
  // The last dot decides: "a.b.build" has the extension "build", "a.build.txt" has "txt". The
  // comparison below is case-sensitive, so "a.BUILD" does not match.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "build";
}

// UTF-8 continuation bytes have the form 10xxxxxx. In "é" (C3 A9) offset 1 is inside the
// character. An offset equal to the text's size is not a continuation, so a range may end at the
// end of the text.
bool build_docs_is_continuation(std::string_view text, std::uint32_t offset) {
  return offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80;
}

// Where the path of a link annotation's text begins, as an offset into it.
std::uint32_t build_docs_link_start(std::string_view named) {
  // The size test keeps `size() - 2` from wrapping, and the search starts before the closing quote
  // so that it cannot find that quote itself. For `-f "a b"` (8 bytes) it searches back from 6 and
  // returns 3, the opening quote. Without an opening quote the whole range is kept.
  if (named.size() >= 2 && (named.back() == '"' || named.back() == '\'')) {
    const std::size_t open = named.rfind(named.back(), named.size() - 2);
    return open == std::string_view::npos ? 0 : static_cast<std::uint32_t>(open);
  }
  // Steps by whole characters, so white space of several bytes is passed in full. `-f a.build`
  // gives 3; text without white space gives 0.
  std::size_t past_space = 0;
  for (std::size_t i = 0; i < named.size();) {
    const utf8::Decoded d = utf8::decode_at(named, i);
    i += d.length;
    if (utf8::is_white_space(d.code_point)) past_space = i;
  }
  return static_cast<std::uint32_t>(past_space);
}

json::value build_docs_hover(const json::value& params, const server::BuildFileResult& result) {
  const auto read = server::read_protocol_params<server::TextDocumentPositionParams>(params);
  if (!read.ok()) return nullptr;
  const std::string_view text = result.text ? std::string_view(*result.text) : std::string_view();
  const server::Position position = read.value().position;
  const std::uint32_t offset = span::offset_at(result.line_index, text, position.line, position.character);
  const auto& hovers = result.hovers;
  // Finds the first annotation that holds the offset and leaves the rest to `innermost_range_at`.
  // The annotations before it need no second look, as they do not hold the offset.
  for (std::size_t i = 0; i < hovers.size(); ++i) {
    // Ranges are half-open: a cursor at `end` is outside, and an empty range never matches.
    if (hovers[i].start > offset || offset >= hovers[i].end) continue;
    const server::HoverAnnotation& best =
        innermost_range_at(std::span(hovers).subspan(i + 1), offset, hovers[i]);
    const ide::Range range{span::position_at(result.line_index, text, best.start),
                           span::position_at(result.line_index, text, best.end)};
    return server::markdown_hover_to_json(best.text, range);
  }
  return nullptr;
}

}  // namespace

bool same_file_name(std::string_view a, std::string_view b) {
  const auto x = last_name(a);
  const auto y = last_name(b);
  // Equal sizes are required before the loop, which indexes both names with one counter. Folding
  // replaces bytes one for one, so it never changes a length.
  if (!x || !y || x->size() != y->size()) return false;
  for (std::size_t i = 0; i < x->size(); ++i)
    if (fold((*x)[i]) != fold((*y)[i])) return false;
  return true;
}

bool same_path(std::string_view a, std::string_view b) {
  if (build_docs_equal_paths(a, b)) return true;
  // The name test comes first and spares unrelated paths the file lookup. It also means that two
  // differently named links to one file do not count as the same path.
  return same_file_name(a, b) && server::same_path(a, b);
}

server::BuildFileContext find_build_file(std::string_view path, const std::optional<std::string>& workspace,
                                         const world::LoadedProject* project,
                                         const project::BuildVariables& environment) {
  const std::optional<std::string> parent = build_docs_parent(path);
  const std::string fallback = workspace ? *workspace : parent.value_or(std::string());
  server::BuildFileContext context;
  // Problems are kept unless the last case below, a file list outside the project, turns this off.
  context.keep_problems = true;

  if (project) {
    const project::Project& description = project->project;
    // The project's own build file is read from the project root without an entry. With no project
    // loaded, only the rules on the path itself further down apply.
    if (description.build_file && same_path(*description.build_file, path)) {
      context.root = project->root;
      return context;
    }
    // Exact matches win over every match through the file system.
    const project::ArgumentFileContext* found = nullptr;
    for (const auto& record : description.argument_files) {
      if (build_docs_equal_paths(record.file, path)) {
        found = &record;
        break;
      }
    }
    if (!found) {
      for (const auto& record : description.argument_files) {
        if (same_file_name(record.file, path) && server::path_matches(record.file, path)) {
          found = &record;
          break;
        }
      }
    }
    // The recorded entry is copied into the context, so the file is read with the settings the
    // project used for it. This stands before the extension test, so an argument file named
    // "x.build" keeps its recorded entry.
    if (found) {
      context.root = project->root;
      context.entry = *found;
      return context;
    }
  }

  if (build_docs_has_build_extension(path)) {
    // A build file inside a ".zandrel" folder is read from the folder that
    // holds it.
    if (parent && paths::file_name(*parent) == ".zandrel") {
      // For "/w/.zandrel/x.build" the root becomes "/w", whatever the workspace is.
      if (auto holder = paths::parent(*parent)) {
        context.root = std::string(*holder);
        return context;
      }
    }
    context.root = fallback;
    return context;
  }

  project::ArgumentFileContext entry;
  entry.file = std::string(path);
  // The base is the document's own folder, while the two roots use the fallback. With workspace
  // "/w" and path "/w/sub/list.txt", `base` is "/w/sub" and `compilation_root` is "/w".
  entry.base = parent.value_or(fallback);
  entry.mode = "default";
  entry.compilation_root = fallback;
  // The entry gets its own copy of the variables, so it does not depend on how long the caller's
  // `environment` lives.
  entry.variables = std::make_shared<const project::BuildVariables>(environment);
  context.root = fallback;
  context.entry = std::move(entry);
  context.keep_problems = false;
  return context;
}

BuildFileFindings check_build_file(const std::string& path, std::string_view text,
                                   const server::BuildFileContext& context,
                                   const project::BuildVariables& environment) {
  project::BuildFileCheck check = project::load_build_text(context.root, path, text, environment, context.entry);
  BuildFileFindings out;
  // Dropping the problems does not affect hovers and links, which are returned in either case.
  if (context.keep_problems) out.problems = std::move(check.problems);
  out.hovers.reserve(check.hovers.size());
  for (auto& [range, note] : check.hovers) out.hovers.push_back({range.first, range.second, std::move(note)});
  out.links.reserve(check.links.size());
  for (auto& [range, target] : check.links) out.links.push_back({range.first, range.second, std::move(target)});
  return out;
}

json::value answer_build_file(std::string_view method, const json::value& params,
                              const server::BuildFileResult& result) {
  if (method == "textDocument/hover") return build_docs_hover(params, result);
  if (method == "textDocument/documentLink") return document_links(result);
  return nullptr;
}

std::optional<std::string> file_url(std::string_view path) { return ide::url_from_path(path); }

const server::HoverAnnotation& innermost_range_at(std::span<const server::HoverAnnotation> rest,
                                                  std::uint32_t offset, const server::HoverAnnotation& best) {
  // `best` must already hold the offset; this is not checked here. At offset 9, starting from
  // 0..20, the candidates 5..15, 8..12 and 6..10 lead to 8..12, since the last is not strictly
  // shorter. The returned reference points at `best` or into `rest`, so it lasts only as long as
  // they do.
  const server::HoverAnnotation* innermost = &best;
  std::uint32_t length = best.end - best.start;
  for (const server::HoverAnnotation& candidate : rest) {
    if (candidate.start > offset || offset >= candidate.end) continue;
    const std::uint32_t candidate_length = candidate.end - candidate.start;
    if (candidate_length < length) {
      innermost = &candidate;
      length = candidate_length;
    }
  }
  return *innermost;
}

json::array document_links(const server::BuildFileResult& result) {
  const std::string_view text = result.text ? std::string_view(*result.text) : std::string_view();
  json::array out;
  for (const server::LinkAnnotation& link : result.links) {
    // Must precede the `substr` and the subtraction below, which rely on start <= end <= size.
    if (link.start > link.end || link.end > text.size()) continue;
    if (build_docs_is_continuation(text, link.start) || build_docs_is_continuation(text, link.end)) continue;
    // The helper's result is relative to the link's range, so the start is added back: a range
    // 10..18 reading `-f "a b"` becomes 13..18.
    const std::uint32_t start = link.start + build_docs_link_start(text.substr(link.start, link.end - link.start));
    const ide::Range range{span::position_at(result.line_index, text, start),
                           span::position_at(result.line_index, text, link.end)};
    out.push_back(server::document_link_to_json(range, file_url(link.path), utf8::lossy(link.path)));
  }
  return out;
}

}  // namespace zandrel::build_docs
