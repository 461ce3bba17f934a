// Help on open build files: in which setting a build document is read, the
// check that reads its editor text as the project loader would, and the
// hover and document-link answers drawn from a check's result.
//
// Everything here is a pure function of its arguments: the setting is found
// on the event loop's thread, checks and answers run there or on a worker
// thread, and a `server::BuildFileResult` is shared read-only by both.
#ifndef ZANDREL_SERVER_REQUESTS_BUILD_DOCS_H
#define ZANDREL_SERVER_REQUESTS_BUILD_DOCS_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "server/dispatch/dispatch.h"

namespace zandrel::build_docs {

// True when the paths are equal as paths (byte-equal, or equal component by
// component); otherwise, when their file names agree (`same_file_name`),
// whether both exist and lead to the same file once normalised and resolved.
bool same_path(std::string_view a, std::string_view b);

// True when both paths end in a name (not "..", not a root) and the two names,
// read as text with invalid sequences replaced, have the same length and
// equal bytes after folding "A".."Z" onto "a".."z".
bool same_file_name(std::string_view a, std::string_view b);

// The setting in which the build document at `path` is read; never fails.
// In order: the project's own build file; one of the argument files the
// project read (an exact path match over all of them first, then a file of
// the same name that resolves to the same file); a file with the extension
// "build" (read from the folder that holds its ".zandrel" folder, else from
// the fallback folder); anything else is a file list the project does not
// read, read on its own in the mode "default" without its problems. The
// fallback folder is `workspace`, else the document's folder, else "".
server::BuildFileContext find_build_file(std::string_view path, const std::optional<std::string>& workspace,
                                         const world::LoadedProject* project,
                                         const project::BuildVariables& environment);

// What one check of a build document's text found, in the loader's order.
struct BuildFileFindings {
  std::vector<project::BuildProblem> problems;  // empty when the setting keeps none
  std::vector<server::HoverAnnotation> hovers;
  std::vector<server::LinkAnnotation> links;
};

// Reads `text` as the build file `path` in `context`: the loader's problems
// (dropped unless the context keeps them), hovers and links of that file.
BuildFileFindings check_build_file(const std::string& path, std::string_view text,
                                   const server::BuildFileContext& context,
                                   const project::BuildVariables& environment);

// The answer of `textDocument/hover` (a hover or null) or
// `textDocument/documentLink` (an array, possibly empty) from a check's
// result; null for parameters that do not read and for any other method.
boost::json::value answer_build_file(std::string_view method, const boost::json::value& params,
                                     const server::BuildFileResult& result);

// The file URL of an absolute path; none for a relative path or one whose
// prefix has no URL form.
std::optional<std::string> file_url(std::string_view path);

// The innermost hover annotation at `offset`: starting from `best`, each
// annotation of `rest` that holds the offset and is strictly shorter takes
// its place, so that of equally short ones the earliest stays.
const server::HoverAnnotation& innermost_range_at(std::span<const server::HoverAnnotation> rest,
                                                  std::uint32_t offset, const server::HoverAnnotation& best);

// One protocol document link per link annotation whose range fits the text
// (both ends inside it and on character boundaries), in order. A link
// covers only the path that ends its range: from the opening quote when the
// range ends in a quote, else from just past the range's last white space.
boost::json::array document_links(const server::BuildFileResult& result);

}  // namespace zandrel::build_docs

#endif  // ZANDREL_SERVER_REQUESTS_BUILD_DOCS_H
