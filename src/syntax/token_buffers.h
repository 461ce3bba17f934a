// Recycled token lists for the preprocessor's output.
//
// A unit's output list lives from its preprocessing to the end of its
// parsing, then is dropped. Handing the emptied list back keeps its storage
// (already touched, already the size of the units seen so far) for the next
// unit, so that a unit preprocessed again after an edit neither grows its
// list step by step nor faults fresh pages in. At most `kKeptLists` lists are
// kept; the longest are preferred. Safe to call from any thread.
#ifndef ZANDREL_SYNTAX_TOKEN_BUFFERS_H
#define ZANDREL_SYNTAX_TOKEN_BUFFERS_H

#include <cstddef>
#include <vector>

#include "syntax/lexer.h"

namespace zandrel::token_buffers {

inline constexpr std::size_t kKeptLists = 8;

// An empty list, with the largest storage kept (none when nothing is kept).
std::vector<lexer::Token> take();

// Empties `tokens` and keeps its storage when it is among the largest.
void give_back(std::vector<lexer::Token>&& tokens);

// Frees every kept list (tests, and the end of a process that wants its
// memory back).
void release_all();

// How many lists are kept now.
std::size_t kept_count();

}  // namespace zandrel::token_buffers

#endif  // ZANDREL_SYNTAX_TOKEN_BUFFERS_H
