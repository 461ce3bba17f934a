// The SystemVerilog parser: a recursive-descent reader of the preprocessed
// token list of one compilation unit that builds an `ast::Ast`.
//
// It never stops on bad input: every operation either consumes tokens or
// leaves the cursor where it was, problems become "SYNTAX_ERROR" values, and
// the item loop reports and skips any token on which nothing made progress.
// Recursion is bounded: items, blocks, statements, types and constraints share
// one nesting counter, the expression scanner has its own, both limited to
// 1000 levels, and a unit gets at most one nesting problem. Deep inputs need a
// large stack (the callers parse on threads with 64 MiB stacks).
#ifndef ZANDREL_SYNTAX_PARSER_PARSER_H
#define ZANDREL_SYNTAX_PARSER_PARSER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "syntax/ast.h"
#include "syntax/lexer.h"
#include "syntax/span.h"

namespace zandrel::allocator {
class PageWarmer;
}

namespace zandrel::parser {

using ast::ItemId;
using ast::ItemKind;
using ast::ReferenceId;
using ast::PatternId;

inline constexpr std::string_view kSyntaxError = "SYNTAX_ERROR";
inline constexpr std::uint32_t kNestingLimit = 1000;

inline constexpr std::string_view kBlocksTooDeep = "Blocks are nested too deeply; the rest of this block is skipped";
inline constexpr std::string_view kStatementsTooDeep =
    "Statements are nested too deeply; the rest of this block is skipped";
inline constexpr std::string_view kTypesTooDeep = "Types are nested too deeply; this one is skipped";
inline constexpr std::string_view kConstraintsTooDeep =
    "Constraints are nested too deeply; the rest of this block is skipped";
inline constexpr std::string_view kExpressionsTooDeep =
    "Expressions are nested too deeply; names in them are not followed";

// The port-name cache of the port declaration parser: the names of the
// header ports of one scope.
struct PortCache {
  ItemId scope = ast::kNoItem;
  std::uint8_t kind = 0;
  boost::unordered_flat_map<SmallStr, ItemId, ast::NameHash, ast::NameEqual> names;
};

// A reference context: kind and owner of the rows a scan records.
struct Context {
  std::uint32_t kind = ast::ContextKind::kNone;
  std::uint32_t owner = 0;
  bool installed() const { return kind != ast::ContextKind::kNone; }
};

struct Checkpoint;
struct ResumeTail;

// Upper bounds, nearly always, of the reference and assignment rows a parse
// of `tokens` records: a reference row starts at a name (an identifier,
// "this" or "super"), and an assignment row has an assignment operator or
// a step ("++", "--"). Comparisons that end in "=" ("<=" in an expression)
// are counted too.
struct RowEstimate {
  std::size_t references = 0;
  std::size_t assignments = 0;
  // Names that end a declarator («a,» «b;») or name an instance («cell u (»):
  // about the items of a flat netlist, whose declarations and instances are
  // dense enough to outgrow the room given for one item per twenty tokens.
  std::size_t items = 0;

  RowEstimate& operator+=(const RowEstimate& other) {
    references += other.references;
    assignments += other.assignments;
    items += other.items;
    return *this;
  }
};
RowEstimate estimate_rows(std::span<const lexer::Token> tokens);

// `estimate_rows` of a run of tokens taken one at a time, in order.
class RowCounter {
 public:
  void take(const lexer::Token& token);
  const RowEstimate& counts() const { return counts_; }

 private:
  RowEstimate counts_;
  bool name_before_ = false;       // the token before the one taken is a name
  bool name_two_before_ = false;   // and the one before that
};

// Where a block of `TokenBlocks` starts.
struct BlockStart {
  std::size_t first = 0;        // index of its first token
  std::uint32_t start = 0;      // text offset of its first token
  lexer::TokenFlags flags = 0;  // its first token's flags
  friend bool operator==(const BlockStart&, const BlockStart&) = default;
};

// The blocks `TokenBlocks` reads a long text's tokens in, found by one scan
// of the text without the list of its tokens: how many tokens there are
// from the start, the last of them, the estimate of the rows a parse of
// them records, and where each block starts (at the first token of a line
// once the block before it holds the block size; at the start of each chunk
// of the scan too).
struct BlockPlan {
  std::size_t size = 0;
  lexer::Token last;
  RowEstimate estimate;
  std::vector<BlockStart> blocks;
};

// The plan of the tokens of `text` from `start`, a seam in the lexer's plain
// state whose token has `first_flags`, to its end, in blocks of about
// `block_tokens` tokens. None when there is no token, or when the tokens
// hold what the preprocessor does not pass on as it is: a directive, a
// macro-quote mark, or a based number that a name or number follows.
std::optional<BlockPlan> plan_blocks(std::string_view text, FileId file, std::size_t start,
                                     lexer::TokenFlags first_flags, std::size_t block_tokens);

// The tokens of a long text that holds nothing for the preprocessor, cut
// into blocks at line starts. A block is lexed again from the text when it
// is read (by a thread of its own, a few blocks ahead of the reads) and let
// go of once the parse is past it, so that the parse holds a few blocks
// rather than the whole list (a flat netlist's list is several times the
// size of its text). The long names of the blocks lexed view the text
// rather than copy it, and keep it: a parse over blocks is for a text that
// no edit follows, kept as long as its tree anyway.
class TokenBlocks {
 public:
  // `tokens`: a run of `lex(*text, file)`'s tokens, from one whose start is
  // a line start to the text's end. Blocks hold about `block_tokens` tokens;
  // with `ahead` above 0, a thread lexes up to that many blocks past the
  // last one read.
  TokenBlocks(std::shared_ptr<const std::string> text, FileId file, std::span<const lexer::Token> tokens,
              std::size_t block_tokens, std::size_t ahead = 0);
  // The blocks of a plan of `text`'s tokens (`plan_blocks`).
  TokenBlocks(std::shared_ptr<const std::string> text, FileId file, BlockPlan plan, std::size_t ahead = 0);
  ~TokenBlocks();
  TokenBlocks(const TokenBlocks&) = delete;
  TokenBlocks& operator=(const TokenBlocks&) = delete;

  std::size_t size() const { return size_; }
  const lexer::Token& last() const { return last_; }
  const RowEstimate& estimate() const { return estimate_; }
  // The block that holds token `index` (below `size()`), lexed when it is
  // not held, and the index of its first token. Called by one thread.
  std::span<const lexer::Token> block_holding(std::size_t index, std::size_t& first);
  // Lets go of the blocks that end at or before token `index`. Tokens of the
  // blocks kept stay where they are. Whether it let go of any; it looks
  // only once the parse has passed the start of the block after the one the
  // last look kept (it is called at every item).
  bool release_before(std::size_t index) {
    if (index <= kKeptBehind || index - kKeptBehind < next_release_at_) return false;
    return release_behind(index - kKeptBehind);
  }
  // How many times a block was lexed after it had been let go of.
  std::size_t lexed_again() const;
  // How many blocks were held at most at once.
  std::size_t most_held() const;

 private:
  struct Block {
    std::size_t first = 0;        // index of its first token
    std::uint32_t start = 0;      // text offset of its first token
    lexer::TokenFlags flags = 0;  // its first token's flags
    bool lexed = false;           // lexed at least once
    std::vector<lexer::Token> tokens;  // empty when not held
  };
  struct Ahead;
  // Tokens this far behind the one `release_before` is given are kept: the
  // item just ended is read back by its last token (`previous`).
  static constexpr std::size_t kKeptBehind = 64;
  bool release_behind(std::size_t at);
  void start_ahead(std::size_t ahead);
  std::size_t block_index(std::size_t token) const;
  std::vector<lexer::Token> lex_block(std::size_t b) const;
  void hold(std::size_t b, std::vector<lexer::Token>&& tokens);
  void lex_ahead();

  std::shared_ptr<const std::string> text_;
  FileId file_;
  std::size_t size_ = 0;
  lexer::Token last_;
  RowEstimate estimate_;
  std::vector<Block> blocks_;
  std::size_t released_below_ = 0;  // blocks before this one were let go of
  // The first token of the block after the one `release_before` last kept
  // (read and written by the reading thread alone).
  std::size_t next_release_at_ = 0;
  std::size_t lexed_again_ = 0;
  std::size_t held_ = 0;
  std::size_t most_held_ = 0;
  std::unique_ptr<Ahead> ahead_;
#ifndef NDEBUG
  // Debug builds check each block lexed against the list it was cut from.
  std::vector<lexer::Token> original_;
#endif
};

// The tokens a parse reads: a list, or the blocks of a long text. Reads go
// to the block last read first; a token read stays where it is until the
// parse lets go of the blocks behind it (`release_before`).
class TokenSeq {
 public:
  TokenSeq() = default;
  TokenSeq(std::span<const lexer::Token> all) : window_(all.data()), count_(all.size()), size_(all.size()) {}
  explicit TokenSeq(TokenBlocks& blocks) : size_(blocks.size()), blocks_(&blocks) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const lexer::Token& operator[](std::size_t index) const {
    const std::size_t at = index - first_;
    if (at < count_) [[likely]] return window_[at];
    return read_block(index);
  }
  const lexer::Token& back() const { return blocks_ ? blocks_->last() : window_[count_ - 1]; }
  // The whole list; only for a parse over a list.
  std::span<const lexer::Token> all() const;
  TokenBlocks* blocks() const { return blocks_; }
  // Lets go of the blocks wholly behind token `index` (but a few tokens), at
  // a point of the parse where nothing refers to their tokens.
  void release_before(std::size_t index) {
    if (!blocks_ || !blocks_->release_before(index)) return;
    // The block read last may be one of those let go of.
    first_ = 0;
    count_ = 0;
    window_ = nullptr;
  }

 private:
  const lexer::Token& read_block(std::size_t index) const;

  mutable const lexer::Token* window_ = nullptr;
  mutable std::size_t first_ = 0;
  mutable std::size_t count_ = 0;
  std::size_t size_ = 0;
  TokenBlocks* blocks_ = nullptr;
};

// The state of one parse.
struct Parser {
  ast::Ast ast;
  std::vector<ItemId> scopes;             // never empty during a parse
  std::vector<std::string_view> end_words;  // end keywords the enclosing lists wait for
  std::vector<std::uint32_t> block_counters;  // one per scope, for "genblk{}" names
  Context context_override;               // replaces the context of scanned rows when installed
  lexer::Token eof;                       // answered beyond the last token
  std::optional<lexer::Token> pending_label;
  PortCache port_cache;
  TokenSeq tokens;
  std::size_t pos = 0;
  // An unterminated "(*" met by the expression scanner: [first, end) token indices.
  std::pair<std::size_t, std::size_t> attribute_range{0, 0};
  std::uint32_t depth = 0;             // items, blocks, statements, types, constraints
  std::uint32_t expression_depth = 0;  // the expression scanner
  bool nesting_reported = false;
  // A scanned «.name» declares a variable in the current scope: set while
  // the patterns of a «matches» condition or case item are read.
  bool pattern_variables = false;
  // Where the type of an assignment pattern written as the whole of the
  // next expression scanned comes from (see `ast::PatternOrigin`): the
  // target of an assignment, an initialised declaration, the function a
  // `return` leaves, a call's argument, an instance's parameter value or
  // port connection. The scan that starts next takes it (and clears it), so
  // the scans of its brackets and arguments never see it. Set through
  // `PatternTypeGuard`.
  std::optional<ast::PatternSite> pattern_place;
  // Patterns that are arguments of a call whose row is not made yet (the
  // rows of the arguments come first); that row becomes their source when
  // it is pushed.
  std::vector<PatternId> unowned_arguments;
  ast::ProcessKind process = ast::ProcessKind::None;
  // One past the furthest token index read so far (every read goes through
  // `token_at`): what the tree built up to now can depend on.
  mutable std::size_t seen = 0;
  // Where the state at the item boundaries of the outermost list and of a
  // package's list is recorded; null when not wanted.
  std::vector<Checkpoint>* checkpoints = nullptr;
  // Hand-over flags that mark those two lists: the next item list is one
  // (set before it is entered), the next item is one of the outermost list,
  // the package being opened is such an item.
  bool list_recorded = false;
  bool outermost_item = false;
  bool outermost_package = false;
  // Set before a list after whose items nothing refers to the tokens before
  // them (the outermost list and a design unit's list): over token blocks,
  // the list lets go of those behind each item it starts.
  bool list_releases = false;
  // How often the port-name cache was filled from the children of the root
  // or of a package in the outermost list: the only reads of rows that an
  // item boundary leaves open (see `ResumeTail`).
  std::uint32_t outer_port_reads = 0;
  // Set by a resumed parse: where the rest of the previous tree may be taken
  // once this parse is back in step with it.
  ResumeTail* tail = nullptr;
  // Set by a parse of many tokens: faults in the pages of the reference and
  // assignment tables (its regions 0 and 1) ahead of their filling, as long
  // as neither has moved (see `report_progress`).
  allocator::PageWarmer* warmer = nullptr;
  // Rows of «.name» bindings in parameter values «C #(.name(v))» scanned
  // before the row of their type name is made; that row takes them as its
  // own (`own_bindings`) when it is pushed.
  std::vector<ReferenceId> unowned_bindings;
  // The pending parameter values `parse_type_name` last handed its caller,
  // as (first token index, the type name's row): the caller scans them
  // after the row is made.
  std::pair<std::size_t, ReferenceId> handed_values{0, ast::kNoReference};

  // A parser over `tokens` with an empty tree: no root item, no scopes. The
  // root is created by `parse_unit` (or `start_unit` for tests of single
  // operations).
  Parser(std::span<const lexer::Token> tokens, FileId file);
  Parser(TokenBlocks& blocks, FileId file);
};

// How many rows the tree's largest tables are expected to get (for example
// the counts of the same unit's previous parse); a zero count is estimated
// from the number of tokens. Only the tables' room depends on it.
struct TableRoom {
  std::size_t items = 0;
  std::size_t references = 0;
  std::size_t assignments = 0;
};

// Parses one compilation unit. Never fails: problems are in the result.
ast::Ast parse_unit(std::span<const lexer::Token> tokens, FileId file);

// The row counts of every table of a tree.
struct TableSizes {
  std::uint32_t items = 0;
  std::uint32_t references = 0;
  std::uint32_t problems = 0;
  std::uint32_t bind_targets = 0;
  std::uint32_t bind_instances = 0;
  std::uint32_t checks = 0;
  std::uint32_t assignments = 0;
  std::uint32_t processes = 0;
  std::uint32_t generates = 0;
  std::uint32_t defparams = 0;
  std::uint32_t end_labels = 0;
  std::uint32_t specialisations = 0;
  std::uint32_t patterns = 0;
  friend bool operator==(const TableSizes&, const TableSizes&) = default;
};

// The parser's whole state at the start of one iteration of the outermost
// item list, or of the item list of a package that is an item of it. Parsing
// on from here over a token list that agrees with the parsed one on tokens
// [0, seen) gives what a parse from the start gives: the state is made from
// those tokens alone. The tables' rows are those of the finished tree up to
// `sizes`, except the open scopes (the root and the package), kept here
// without their child lists, which hold their first `*_children` ids then.
struct Checkpoint {
  std::size_t pos = 0;
  std::size_t seen = 0;
  TableSizes sizes;
  ItemId package = ast::kNoItem;  // kNoItem in the outermost list
  ast::Item root;
  ast::Item package_item;
  std::uint32_t root_children = 0;
  std::uint32_t package_children = 0;
  std::vector<std::uint32_t> block_counters;
  std::optional<lexer::Token> pending_label;
  PortCache port_cache;
  Context context_override;
  std::pair<std::size_t, std::size_t> attribute_range{0, 0};
  std::uint32_t depth = 0;
  std::uint32_t expression_depth = 0;
  bool nesting_reported = false;
  bool pattern_variables = false;
  ast::ProcessKind process = ast::ProcessKind::None;
  std::uint32_t outer_port_reads = 0;
};

// What a later parse of the same unit can start from: the checkpoints of a
// parse and the token list it read.
struct ResumeLog {
  std::vector<Checkpoint> checkpoints;
  // The token list: owned, or shared with whoever made it.
  std::vector<lexer::Token> owned_tokens;
  std::shared_ptr<const std::vector<lexer::Token>> shared_tokens;
  std::uint32_t shared_from = 0;  // the first token of the shared list that is read
  // The files the token list was made from, each with the index of its first
  // token in the list (as the preprocessor's `files` and `file_starts`): a
  // caller that knows which files changed knows how far a new list of the
  // same unit agrees with this one.
  std::vector<std::pair<FileId, std::uint32_t>> file_starts;

  std::span<const lexer::Token> tokens() const {
    return shared_tokens ? std::span<const lexer::Token>(*shared_tokens).subspan(shared_from)
                         : std::span<const lexer::Token>(owned_tokens);
  }
  ResumeLog() = default;
  ResumeLog(const ResumeLog&) = delete;
  ResumeLog& operator=(const ResumeLog&) = delete;
  // Hands an owned list back to the token list pool.
  ~ResumeLog();
};

// `parse_unit` with the expected table sizes and without the name index:
// `ast::build_name_index` fills it (callers that have other work on the
// finished tree do both at once). With `checkpoints`, the parse's
// checkpoints are appended to it.
ast::Ast parse_tree(std::span<const lexer::Token> tokens, FileId file, const TableRoom& room,
                    std::vector<Checkpoint>* checkpoints = nullptr);
// `parse_tree` over the blocks of a long text: the same tree, made while
// holding a few blocks of tokens at a time.
ast::Ast parse_tree(TokenBlocks& blocks, FileId file, const TableRoom& room);

// The last checkpoint of `log` from which a parse of `tokens` can go on: the
// one furthest on whose `seen` tokens agree with `tokens` (kind, text, span
// and flags). None when no checkpoint past the first item qualifies. The
// first `known_equal` tokens are known to agree and are not compared again.
std::optional<std::size_t> usable_checkpoint(const ResumeLog& log, std::span<const lexer::Token> tokens,
                                             std::size_t known_equal = 0);

// The tree `parse_tree` gives for `tokens`, made by taking the rows of
// `before` (the tree of the parse that recorded `log`) up to checkpoint
// `index` of `log` and parsing on from there. `index` must be one that
// `usable_checkpoint` answered for these tokens. When the parse reaches an
// item boundary where it is in the state the previous parse was in at one of
// its own, over the same remaining tokens, the rest of `before` is taken as
// well. The checkpoints of the new parse are appended to `checkpoints` when
// given. The last `known_equal_tail` tokens are known to be the last ones of
// the previous parse's list and are not compared again. `same_names` (when
// given) is set when the new tree's name index and file items are those of
// `before`: the parse got back in step with the previous one, and every item
// it made anew declares what the previous tree's item with the same id
// declared (kind, parent, name, indexing flags, file of the name).
ast::Ast parse_tree_from(std::span<const lexer::Token> tokens, FileId file, const TableRoom& room,
                         const ast::Ast& before, const ResumeLog& log, std::size_t index,
                         std::vector<Checkpoint>* checkpoints = nullptr, std::size_t known_equal_tail = 0,
                         bool* same_names = nullptr);

// Whether two trees have equal tables, row by row (the name index and the
// file items aside); when not, `difference` (if given) names the first
// table and row that differ.
bool same_tables(const ast::Ast& a, const ast::Ast& b, std::string* difference = nullptr);

// Reserves the tables, appends the root item "$unit" and pushes it as the
// scope (steps that precede the outermost item loop).
void start_unit(Parser& p, FileId file);
void start_unit(Parser& p, FileId file, const TableRoom& room);
// Reserves the tables of a parse of `p.tokens` (the first step of `start_unit`).
void reserve_tables(Parser& p, const TableRoom& room);
// Moves the finished tree out of the parser, giving back the room of tables
// that stayed mostly empty.
ast::Ast finish_tree(Parser& p);
// Records a checkpoint when the parse keeps them (the item list loops call it
// at the start of every iteration of a recorded list).
void record_checkpoint(Parser& p);

// ---------------------------------------------------------------------------
// Cursor

// The cursor and the token tests below run for every token: they are inline,
// and texts are compared without a library call (operator and keyword texts
// are a few bytes long).

inline bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}
// The token at an index (the end-of-input token at or beyond the end).
inline const lexer::Token& token_at(const Parser& p, std::size_t index) {
  if (index >= p.seen) p.seen = index + 1;
  return index < p.tokens.size() ? p.tokens[index] : p.eof;
}
// Records that the parse has read up to token index `end` (exclusive)
// without `token_at`.
inline void note_seen(const Parser& p, std::size_t end) {
  if (end > p.seen) p.seen = end;
}
inline const lexer::Token& current(const Parser& p) { return token_at(p, p.pos); }
// The token `ahead` places after the current one (the end-of-input token
// beyond the last).
inline const lexer::Token& peek(const Parser& p, std::size_t ahead = 1) { return token_at(p, p.pos + ahead); }
const lexer::Token& previous(const Parser& p);
// Moves to the next token; never beyond the end.
inline void advance(Parser& p) {
  if (p.pos < p.tokens.size()) ++p.pos;
}
// Tells the table warmer, if any, how far the reference table is filled;
// drops it once a table has outgrown its room.
void report_progress(Parser& p);
// The current token is the end of input (past the last token, or an Eof token).
inline bool at_eof(const Parser& p) { return current(p).kind == lexer::TokenKind::Eof; }
inline bool is_punct(const lexer::Token& t, std::string_view text) {
  return t.kind == lexer::TokenKind::Punct && same_text(t.text.view(), text);
}
inline bool is_keyword(const lexer::Token& t, std::string_view word) {
  return t.kind == lexer::TokenKind::Keyword && same_text(t.text.view(), word);
}
inline bool at_keyword(const Parser& p, std::string_view word) { return is_keyword(current(p), word); }
// The token was written in a macro body (a macro argument's tokens keep
// their place at the use site and do not count).
inline bool is_from_macro(const lexer::Token& t) { return (t.flags & lexer::ORIGIN_MASK) == lexer::FROM_MACRO; }
// A keyword that closes a block («end», «endclass», ...).
bool is_end_keyword_token(const lexer::Token& t);
// One name of a reference path, made from its token.
inline ast::Segment segment_of(const lexer::Token& t, std::uint8_t separator) {
  return ast::Segment{t.text, t.span, 0, separator, false, is_from_macro(t)};
}
// Consumes an end label «: name» when one follows.
void eat_end_label(Parser& p);

// ---------------------------------------------------------------------------
// Items and scopes

// Appends an item created in the current scope; `name` may be null.
ItemId new_item(Parser& p, ItemKind kind, const lexer::Token* name, Span start);
void push_scope(Parser& p, ItemId id);
void pop_scope(Parser& p);
inline ItemId current_scope(const Parser& p) { return p.scopes.empty() ? 0 : p.scopes.back(); }
// Extends the item's span to the end of the previous token.
void close_span(Parser& p, ItemId id);

// ---------------------------------------------------------------------------
// Problems

// Appends a "SYNTAX_ERROR" unless the last problem has exactly this span.
void syntax_error(Parser& p, Span span, std::string message);
void syntax_error_str(Parser& p, Span span, std::string_view message);
// The empty span at the end of the previous token, where expectation
// problems are reported.
Span end_of_previous(const Parser& p);
// After a named entry of a connection or parameter value list that ends
// before token index `next`: reports "Expected ','" at the entry's end when
// `next` is inside the list (before `end`) and holds no ",". Nothing moves.
void expect_comma_after_entry(Parser& p, std::size_t next, std::size_t end);
// Reports `message` when no nesting problem was reported in this parse yet.
void report_nesting(Parser& p, Span span, std::string_view message);

// ---------------------------------------------------------------------------
// Small token tests

inline bool at_punct(const Parser& p, char c) {
  const lexer::Token& t = current(p);
  return t.kind == lexer::TokenKind::Punct && t.text.size() == 1 && t.text[0] == c;
}
bool eat_colon(Parser& p);
bool eat_keyword(Parser& p, std::string_view word);
bool at_disable(const Parser& p);
inline bool is_apostrophe(const lexer::Token& t) { return is_punct(t, "'"); }
// Consumes the punctuation `text`, or reports "Expected '{}'" and consumes nothing.
bool expect_punct(Parser& p, std::string_view text);
ast::Direction port_direction(const Parser& p);
Span prev_span(const Parser& p);
bool is_item_start_keyword(std::string_view text);
bool ident_is_declared_name(const Parser& p);
bool at_wreal_declaration(const Parser& p);

// ---------------------------------------------------------------------------
// Skipping and recovery

void skip_attributes(Parser& p);
void skip_past_semicolon(Parser& p);
void skip_statement(Parser& p);
void skip_to_close_paren(Parser& p);
// After one entry of a parenthesised list: consumes a "," and answers true
// when another entry follows; otherwise consumes the ")" or, after reporting
// "Expected ',' or ')' in <list_name> list", skips past the closing
// parenthesis, and answers false.
// Before an entry of a parenthesised list: skips attributes and answers true,
// consuming the ")", when the list closes here or the tokens end.
bool at_list_end(Parser& p);
bool continue_list(Parser& p, std::string_view list_name);
// Index just after the first closing bracket at level 1 or below, counting
// from `from`; the index of an end keyword met first; or the token count.
// The cursor does not move.
std::size_t skip_balanced(const Parser& p, std::size_t from);
void skip_to_end_keyword(Parser& p, std::string_view word);
void skip_delay(Parser& p);

// ---------------------------------------------------------------------------
// Expressions inside recovery

void parse_expressions_to_semicolon(Parser& p, std::uint32_t context);
bool parse_expression_then_close_paren(Parser& p, std::uint32_t context);
void parse_paren_expression(Parser& p, std::uint32_t context);
// Reads the «[...]» groups at the cursor; answers how many.
std::uint32_t parse_dimensions(Parser& p);
void parse_unpacked_dimensions(Parser& p, ItemId id);
// Scans the values of a parameter value list passed over earlier: tokens
// [range.first, range.second); the cursor is restored afterwards. Answers
// the values, each with its name and the row its value starts with. A «.name»
// binding at the top of the list gets a row of kind kNamedTypeParameter,
// owned by the type name's row when these are the values `parse_type_name`
// last handed on, else by none.
std::vector<ast::ParamAssignment> rescan_range(Parser& p, std::optional<std::pair<std::size_t, std::size_t>> range);
// The same scan for values written before their type name's row is made:
// the binding rows wait in `Parser::unowned_bindings`.
std::vector<ast::ParamAssignment> scan_parameter_values(Parser& p, std::pair<std::size_t, std::size_t> range);
// Gives the binding rows that wait since `mark` (a size of
// `Parser::unowned_bindings`) to the row `owner`.
void own_bindings(Parser& p, std::size_t mark, ReferenceId owner);
// Records the value list written after segment `segment` of row `row` (the
// row just pushed: lists are kept in row order); answers its index.
std::uint32_t record_params_list(Parser& p, ReferenceId row, std::uint32_t segment,
                                 std::vector<ast::ParamAssignment> values);
// With the cursor on "{": the constraint items up to "}". Answers whether the
// closing brace is missing.
bool parse_constraint_block(Parser& p);
// The display text of tokens [from, to).
SmallStr tokens_text(const Parser& p, std::size_t from, std::size_t to);
// With the cursor on the "=" of an entry of a comma-separated declaration
// list: reads the value up to the next "," (a data type first when
// `type_value`, as for a type parameter) and keeps its text as the value of
// item `id`. A pattern that is the whole value builds what the item is
// declared to hold.
void read_default_value(Parser& p, ItemId id, bool type_value);

// ---------------------------------------------------------------------------
// Nesting and item lists

// Raises a nesting counter for the lifetime of the guard.
class DepthGuard {
 public:
  explicit DepthGuard(std::uint32_t& counter) : counter_(counter) { ++counter_; }
  ~DepthGuard() { --counter_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  std::uint32_t& counter_;
};

// Runs `body` one level deeper on the shared counter; at the limit reports
// `message` (once per unit) and consumes one token instead. Answers whether
// `body` ran.
template <class Body>
bool with_nesting(Parser& p, std::string_view message, Body&& body) {
  if (p.depth < kNestingLimit) {
    DepthGuard guard(p.depth);
    body();
    return true;
  }
  report_nesting(p, current(p).span, message);
  advance(p);
  return false;
}

void nested_item(Parser& p);
void nested_statement(Parser& p);
void parse_action_block(Parser& p);
// Parses items up to `end_word` (consumed with its label), the end of input,
// or an end keyword or design unit that belongs to an enclosing list.
void parse_item_list(Parser& p, std::optional<std::string_view> end_word);

// ---------------------------------------------------------------------------
// Assignments

void record_assignment(Parser& p, ast::AssignmentKind kind, Span start, ast::TargetList targets,
                       ItemId declared = ast::kNoItem);
// The rows in [first_reference, end_reference) whose first name stands
// outside brackets within tokens [first_token, end_token).
ast::TargetList top_level_references(const Parser& p, std::size_t first_token, std::size_t end_token,
                                              ReferenceId first_reference, ReferenceId end_reference);

// ---------------------------------------------------------------------------
// Expressions and name references

// Where a place's pattern takes its type from: row `source` with
// `PatternOrigin::Row`, item `source` with `Declaration`; none for
// kNoReference.
std::optional<ast::PatternSite> pattern_place(ast::PatternOrigin origin, std::uint32_t source,
                                              std::uint32_t position = 0);

// Installs the place of the patterns of the next expression scan (see
// `Parser::pattern_place`); whatever the scan left is cleared on exit.
class PatternTypeGuard {
 public:
  PatternTypeGuard(Parser& p, std::optional<ast::PatternSite> place) : p_(p) { p.pattern_place = std::move(place); }
  ~PatternTypeGuard() { p_.pattern_place.reset(); }
  PatternTypeGuard(const PatternTypeGuard&) = delete;
  PatternTypeGuard& operator=(const PatternTypeGuard&) = delete;

 private:
  Parser& p_;
};

// Where one expression scan ends (outside brackets).
struct ExprStops {
  bool comma = false;
  bool colon = false;
  bool brace = false;
  bool iff = false;
  bool equals = false;
  bool declaration = false;
  bool implication_brace = false;
  bool assignment = false;
  // The scan is one entry of a comma-separated list (an argument, a
  // positional connection): two operands side by side at its top level are
  // a missing ",".
  bool list_entry = false;
};

// Scans one expression from the cursor and leaves the cursor on the token
// that ended it. Records a row for every name met; the rows of names inside
// selects and arguments come before the row of the path that holds them.
void parse_expression(Parser& p, ExprStops stops, std::uint32_t kind, std::uint32_t owner);
// With the cursor on the first name of a path: consumes the path with its
// selects, parameter values and arguments and records one row.
ReferenceId parse_reference(Parser& p, std::uint32_t kind, std::uint32_t owner);
bool at_declaration_start(const Parser& p);
void parse_leading_name(Parser& p);

// ---------------------------------------------------------------------------
// Items

// The qualifier keywords collected in front of a declaration.
using Qualifiers = std::uint32_t;
struct Qualifier {
  static constexpr Qualifiers kStatic = 1;
  static constexpr Qualifiers kLocal = 2;
  static constexpr Qualifiers kProtected = 4;
  static constexpr Qualifiers kVirtual = 8;
  static constexpr Qualifiers kPure = 16;
  static constexpr Qualifiers kExtern = 32;
  static constexpr Qualifiers kRand = 64;  // rand and randc
  static constexpr Qualifiers kConst = 128;
  static constexpr Qualifiers kAutomatic = 256;
};

// One item at the cursor, wherever a list of items is allowed. The caller
// judges progress by the cursor.
void parse_item(Parser& p);
// One item that begins with the keyword token `keyword`, which is still under
// the cursor.
void parse_keyword_item(Parser& p, const lexer::Token& keyword);

// A module, interface, program, checker or package from its keyword through
// `end_word`.
void parse_design_unit(Parser& p, ItemKind kind, std::string_view end_word);
// A parameter port list; the cursor is on the "(" of "#(".
void parse_parameter_ports(Parser& p);

// One generate body at the cursor: a "begin" block or a single item. `block`
// is kNoItem, or the loop block that the body belongs to.
void parse_generate_block(Parser& p, ItemId block);
// The "generate", "genvar", "if", "case", "for" and "begin" items; the
// cursor is on the keyword `word`.
void parse_generate_keyword(Parser& p, std::string_view word);
// Raises the innermost block-name counter and answers "genblk{}" with it.
SmallStr next_genblk_name(std::vector<std::uint32_t>& counters);

// Parameter values written after a type name and not scanned yet: token
// indices [first, end).
using TokenRange = std::pair<std::size_t, std::size_t>;
inline constexpr std::uint32_t kNoParamsList = 0xFFFFFFFFu;

// What `parse_type` read.
struct TypeResult {
  std::optional<TokenRange> params;  // the caller scans them with `rescan_type_params`
  // The list recorded for those values, filled when they are scanned.
  std::uint32_t params_list = kNoParamsList;
  ast::TypeRef type_ref;
  bool named_only = false;  // a type name and nothing else
};

// Reads the data type at the cursor; none (nothing consumed, except at the
// nesting limit) when no type starts there. `member_suffix` allows
// «Name . Name2» before a declarator; `context` is the context kind of the
// type name's row.
std::optional<TypeResult> parse_type(Parser& p, bool member_suffix, std::uint32_t context);
// Scans the parameter values `parse_type` passed over into the list it
// recorded for them.
void rescan_type_params(Parser& p, const TypeResult& type);
// Reads a type name from the current token on and records its row; answers
// the row, the pending parameter-value range and the list recorded for it.
struct TypeName {
  ReferenceId row = ast::kNoReference;
  std::optional<TokenRange> params;
  std::uint32_t params_list = kNoParamsList;
};
TypeName parse_type_name(Parser& p, std::uint32_t context);
// An enum type from the keyword `enum` on; answers the enum item.
ItemId parse_enum(Parser& p);

void parse_typedef(Parser& p);
void parse_nettype(Parser& p);
void parse_parameters(Parser& p);
// Appends the defparam rows of the statement whose first token after
// `defparam` is under the cursor; the cursor does not move.
void scan_defparam(Parser& p, Span keyword, ItemId scope);

// One name of a hierarchical instance name such as «top.u_core[1].u_alu».
struct HierarchicalStep {
  SmallStr name;
  ast::Segment segment;  // the name as a row segment, its selects counted
  std::vector<lexer::Token> select_tokens;              // every «[...]» group, brackets included
  std::vector<std::pair<Span, Span>> select_spans;      // first and last inner token of each non-empty group
};
std::vector<HierarchicalStep> parse_hierarchical_name(Parser& p);
// A primitive or configuration: named, then skipped through `end_word`.
void parse_skipped_declaration(Parser& p, ItemKind kind, std::string_view end_word);

// A gate-style instantiation of a primitive or module, the cursor on its
// name: «udp_dff `UNIT_DELAY d0 (q, d, clk);», «u_and (strong0, pull1) #2
// g4 (y, a, b), (y2, c, d);». The name is a design-element row, each named
// instance an instance item with its terminals as positional connections.
void parse_gate_style_instances(Parser& p);
// A declaration of variables, nets, fields or instances from its qualifiers
// or type through its ";".
void parse_declarators(Parser& p, ItemKind kind, Qualifiers qualifiers, Span start);
// The connections of one port list or parameter value list of `instance`, up
// to token index `end`; named rows get `context`. A missing "," after a named
// entry is reported unless `report_commas` is false (a parameter value list
// shared by several instances is read again for each of them). True when
// the list plainly connects each entry by name: see
// `ItemFlags::kPlainConnections`.
bool parse_connections(Parser& p, std::size_t end, Context context, ItemId instance, bool report_commas = true);
// Whether the identifier-led text at the cursor declares a name of a
// user-defined type: 1 yes, 2 when "(" follows the name, 0 no.
int declaration_lookahead(const Parser& p);
// Makes lenient one-name rows from `first_reference` on plain again when
// they stand inside an index bracket between `first_token` and the cursor.
void classify_index_references(Parser& p, std::size_t first_token, ReferenceId first_reference);
// Appends a one-segment row for the name token `name`.
ReferenceId push_name_row(Parser& p, const lexer::Token& name, std::uint32_t kind, std::uint32_t owner = 0);
// The rows of a «package::member» or «package::*» item of an import or export:
// the package name, then the scoped «package::member» path when a member is
// named.
void push_package_rows(Parser& p, const lexer::Token& package, const lexer::Token* member);

// ---------------------------------------------------------------------------
// Statements

// One procedural statement at the cursor. Callers judge progress by the
// cursor.
void parse_statement(Parser& p);
// A "begin" or "fork" block whose keyword is under the cursor; `end_keywords`
// are the words that close it, the first one being named when it is missing.
void parse_block(Parser& p, std::span<const std::string_view> end_keywords);
// Statements up to one of `end_keywords` (not consumed), the end of input, an
// end keyword that closes an enclosing construct, or a keyword that starts a
// new item.
void parse_block_body(Parser& p, std::span<const std::string_view> end_keywords);
// An assignment or expression statement with its ";".
void parse_expression_statement(Parser& p);

// One assignment or expression at the cursor, without its terminator; appends
// the assignment and increment rows it holds. `stop_at_comma` ends both sides
// at "," (the lists of a `for` header).
void parse_assignment(Parser& p, bool stop_at_comma);
// Appends an increment row for every "++" and "--" in tokens
// [first_token, end_token) whose operand is one of the rows
// [first_reference, end_reference).
void record_increments(Parser& p, std::size_t first_token, std::size_t end_token, ReferenceId first_reference,
                       ReferenceId end_reference);
// "assign", "force", "release" or "deassign" in procedural code, with the
// keyword under the cursor, through its ";".
void parse_procedural_continuous_assignment(Parser& p);

// A `for` loop with its keyword under the cursor, including its body.
void parse_for(Parser& p);
// A `foreach` loop with its keyword under the cursor, including its body.
void parse_foreach(Parser& p);
// The parenthesised header of a `foreach`, with the cursor after the keyword:
// records the array name and creates the loop variables in the current scope.
void parse_foreach_header(Parser& p);

// A task or function from its keyword on. `qualifiers` may carry the extra
// bits `ItemFlags::kPrototype` and `ItemFlags::kDpiImport`; `start` is where
// the item's span begins.
void parse_subroutine(Parser& p, Qualifiers qualifiers, Span start);
// A formal argument list with the cursor on "(": one argument item per
// argument under the current scope.
void parse_formal_arguments(Parser& p);
// A package import or a DPI import, with "import" under the cursor.
void parse_import(Parser& p);
// A port or old-style argument declaration with the direction under the
// cursor; completes the ports a header listed by name only.
void parse_port_declarations(Parser& p);

// ---------------------------------------------------------------------------
// Classes, constraints, assertions, covergroups and connecting items

// One constraint item at the cursor: a block, `if`, `foreach`, `soft`,
// `solve ... before`, `disable soft`, or an expression constraint through its
// ";" (an implication may end in a "{" list).
void parse_constraint_item(Parser& p);
// A class or interface class from the keyword `class` (an interface class's
// `interface` already consumed) through `endclass`; only `virtual` of the
// qualifiers reaches the class item.
void parse_class(Parser& p, Qualifiers qualifiers, bool interface_class, Span start);
// A constraint declaration, prototype or out-of-block definition «C::name»
// from the keyword `constraint`; `start` is where the item's span begins.
void parse_constraint(Parser& p, Qualifiers qualifiers, Span start);
// A covergroup from its keyword through `endgroup`.
void parse_covergroup(Parser& p);
// A sequence or property declaration from its keyword through `end_word`.
void parse_sequence_or_property(Parser& p, ItemKind kind, std::string_view end_word);
// A clocking block, or a «clocking name;» reference, from the keyword
// `clocking`; `start` is the span of the construct's first keyword.
void parse_clocking(Parser& p, Span start, bool is_default);
// The parenthesised expression of an assertion statement with the cursor on
// "("; `concurrent` allows a leading clocking event or `disable iff`.
// Answers the sections of the check row.
std::vector<ast::CheckSection> parse_assertion_expression(Parser& p, bool concurrent);
// The number of reference rows recorded so far: where the next section begins.
ReferenceId reference_count(const Parser& p);
// Appends a check row of declaration form (clocking block, sequence,
// property, coverpoint, cross, covergroup event) that starts at `start` and
// ends at the previous token; `label` is its name token, if any.
void append_check(Parser& p, std::vector<ast::CheckSection> sections, ItemId item, const lexer::Token* label,
                  Span start, ast::CheckKind kind);
// Splits the rows [first_row, end_row) into clocking-event and body sections
// by whether their first name lies inside an event control written among
// tokens [first_token, end_token). Without rows: one empty body section.
std::vector<ast::CheckSection> split_clocking_sections(const Parser& p, std::size_t first_token,
                                                       std::size_t end_token, ReferenceId first_row,
                                                       ReferenceId end_row);
// After "assign", its strength and its delay: the assignments through ";".
void parse_continuous_assign(Parser& p);
// A bind directive from its keyword through ";".
void parse_bind(Parser& p);
// A modport declaration from its keyword through ";".
void parse_modport(Parser& p);
// A package export list, or a DPI export, from the keyword through ";".
void parse_export(Parser& p);
// "default" "disable" "iff" and its condition, with the cursor on "default".
void parse_default_disable(Parser& p);
}  // namespace zandrel::parser

#endif  // ZANDREL_SYNTAX_PARSER_PARSER_H
