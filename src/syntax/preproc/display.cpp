// Expansion of a short token list for display, down to a chosen number of
// nested macro levels.
#include <algorithm>

#include "syntax/preproc/state.h"

namespace zandrel::preproc {

std::vector<lexer::Token> expand_tokens(SourceProvider& source, const IncludeSettings& settings, FileId file,
                                        std::vector<lexer::Token> tokens, MacroTable macros, std::uint32_t levels) {
  Preprocessor pp(source, settings, std::move(macros));
  pp.depth_limit = std::min<std::size_t>(levels, kMaxExpansionDepth);
  // A frame that is not a re-read file: its own tokens do not count toward
  // the token budget, the tokens of its expansions do.
  SourceFrame& frame = pp.sources.emplace_back();
  frame.source.emplace<FileSource>(FileSource{file});
  frame.tokens = std::make_shared<const std::vector<lexer::Token>>(std::move(tokens));
  run(pp);
  return std::move(pp.output.tokens);
}

}  // namespace zandrel::preproc
