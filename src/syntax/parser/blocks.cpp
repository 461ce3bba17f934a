// Token blocks: a long text's tokens lexed again, block by block, as a parse
// reads them, and let go of behind it.
#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/panic.h"
#include "syntax/parser/parser.h"

namespace zandrel::parser {

using lexer::Token;

// The thread that lexes blocks in order ahead of the reads. `next` and the
// tokens of the blocks from `next` on are the thread's; `wanted` is the
// furthest block read, and the thread stays at most `blocks` past it.
struct TokenBlocks::Ahead {
  std::mutex lock;
  std::condition_variable changed;
  std::size_t next = 0;
  std::size_t wanted = 0;
  std::size_t blocks = 0;
  bool stop = false;
  // A check that failed on the thread, raised again on the reading one.
  std::exception_ptr failed;
  std::thread thread;
};

namespace {

// Whether token `index` of a list starts a block once the block before it,
// which started at `block_first`, holds `block_tokens`: at the first token
// on a line, since a line start between tokens is a seam in the lexer's
// plain state, where a run makes the same tokens.
bool starts_block(std::size_t index, std::size_t block_first, const Token& token, std::size_t block_tokens) {
  return index - block_first >= block_tokens && (token.flags & lexer::NEWLINE_BEFORE);
}

// Tokens handed over at a time by the scan of a plan.
constexpr std::size_t kPlanWindow = 16384;

// What the scan of a plan found in one chunk's run; block firsts count from
// the run's start.
struct RunPlan {
  std::vector<BlockStart> blocks;
  RowCounter rows;
  std::size_t count = 0;
  bool plain = true;
  bool first_joins = false;  // its first token is a name or a number
  bool last_based = false;   // its last token is a based number
  Token last;
};

}  // namespace

std::optional<BlockPlan> plan_blocks(std::string_view text, FileId file, std::size_t start,
                                     lexer::TokenFlags first_flags, std::size_t block_tokens) {
  block_tokens = std::max<std::size_t>(block_tokens, 1);
  const std::vector<std::size_t> bounds = lexer::scan_bounds(text, start);
  std::vector<RunPlan> runs(bounds.size() - 1);
  auto take = [&](std::size_t chunk, std::size_t index, std::span<const Token> tokens) {
    RunPlan& run = runs[chunk];
    for (std::size_t j = 0; j < tokens.size(); ++j) {
      const Token& t = tokens[j];
      const std::size_t i = index + j;
      if (i == 0) {
        run.first_joins = lexer::joins_a_number(t);
        run.blocks.push_back(BlockStart{0, t.span.start, t.flags});
      } else if (starts_block(i, run.blocks.back().first, t, block_tokens)) {
        run.blocks.push_back(BlockStart{i, t.span.start, t.flags});
      }
      if (lexer::preprocessor_token(t) || (run.last_based && lexer::joins_a_number(t))) run.plain = false;
      run.last_based = lexer::based_number(t);
      run.rows.take(t);
    }
    if (!tokens.empty()) run.last = tokens.back();
    run.count = index + tokens.size();
  };
  const std::vector<lexer::ScannedRun> scanned = lexer::scan_in_parts(text, file, bounds, first_flags, kPlanWindow, take);

  BlockPlan plan;
  bool last_based = false;
  bool last_is_first = false;  // the last token is the first of its run
  lexer::TokenFlags last_pending = 0;
  for (const lexer::ScannedRun& s : scanned) {
    RunPlan& run = runs[s.chunk];
    ZCHECK(run.count == s.count, "a scanned run of {} tokens handed over {}", s.count, run.count);
    if (s.count == 0) continue;
    if (!run.plain || (last_based && run.first_joins)) return std::nullopt;
    // The seams lose what the counting of items looks back at: a name or
    // two before a chunk's start, not an item in a netlist's lines.
    plan.estimate += run.rows.counts();
    for (std::size_t b = 0; b < run.blocks.size(); ++b) {
      BlockStart block = run.blocks[b];
      block.first += s.first;
      if (b == 0) block.flags |= s.pending;
      plan.blocks.push_back(block);
    }
    last_based = run.last_based;
    plan.last = std::move(run.last);
    last_is_first = s.count == 1;
    last_pending = s.pending;
    plan.size = s.first + s.count;
  }
  if (plan.size == 0) return std::nullopt;
  if (last_is_first) plan.last.flags |= last_pending;
  // The scan leaves long names without their texts: the last token is
  // lexed again whole.
  if (plan.last.text.empty()) {
    std::vector<Token> again = lexer::lex_range(text, file, plan.last.span.start, text.size());
    ZCHECK(!again.empty(), "the last token of a plan lexed again");
    again.front().flags = plan.last.flags;
    plan.last = std::move(again.front());
  }
  return plan;
}

TokenBlocks::TokenBlocks(std::shared_ptr<const std::string> text, FileId file, std::span<const Token> tokens,
                         std::size_t block_tokens, std::size_t ahead)
    : text_(std::move(text)), file_(file), size_(tokens.size()), estimate_(estimate_rows(tokens)) {
  ZCHECK(text_ != nullptr, "token blocks are lexed from a text");
  if (!tokens.empty()) last_ = tokens.back();
  block_tokens = std::max<std::size_t>(block_tokens, 1);
  for (std::size_t i = 0; i < tokens.size(); ++i)
    if (blocks_.empty() || starts_block(i, blocks_.back().first, tokens[i], block_tokens))
      blocks_.push_back(Block{i, tokens[i].span.start, tokens[i].flags, false, {}});
#ifndef NDEBUG
  original_.assign(tokens.begin(), tokens.end());
#endif
  start_ahead(ahead);
}

TokenBlocks::TokenBlocks(std::shared_ptr<const std::string> text, FileId file, BlockPlan plan, std::size_t ahead)
    : text_(std::move(text)), file_(file), size_(plan.size), last_(std::move(plan.last)), estimate_(plan.estimate) {
  ZCHECK(text_ != nullptr, "token blocks are lexed from a text");
  blocks_.reserve(plan.blocks.size());
  for (const BlockStart& b : plan.blocks) blocks_.push_back(Block{b.first, b.start, b.flags, false, {}});
#ifndef NDEBUG
  // Debug builds check the plan against the tokens of a whole run.
  if (!blocks_.empty()) {
    original_ = lexer::lex_range(*text_, file_, blocks_.front().start, text_->size());
    original_.front().flags = blocks_.front().flags;
  }
  ZCHECK(original_.size() == size_, "a plan of {} tokens where a run makes {}", size_, original_.size());
  ZCHECK(size_ == 0 || original_.back() == last_, "a plan's last token differs from a run's");
  for (const Block& b : blocks_)
    ZCHECK(b.first < original_.size() && original_[b.first].span.start == b.start &&
               original_[b.first].flags == b.flags && (b.first == 0 || (b.flags & lexer::NEWLINE_BEFORE)),
           "a plan's block at token {} differs from a run's", b.first);
  ZCHECK(estimate_rows(original_).references == estimate_.references &&
             estimate_rows(original_).assignments == estimate_.assignments,
         "a plan's estimate differs from a run's");
#endif
  start_ahead(ahead);
}

void TokenBlocks::start_ahead(std::size_t ahead) {
  if (ahead > 0 && blocks_.size() > 1) {
    ahead_ = std::make_unique<Ahead>();
    ahead_->blocks = ahead;
    try {
      ahead_->thread = std::thread([this] { lex_ahead(); });
    } catch (const std::system_error&) {
      // No thread to be had: the reads lex their blocks themselves.
      ahead_.reset();
    }
  }
}

TokenBlocks::~TokenBlocks() {
  if (!ahead_) return;
  {
    std::lock_guard hold(ahead_->lock);
    ahead_->stop = true;
  }
  ahead_->changed.notify_all();
  ahead_->thread.join();
}

std::size_t TokenBlocks::block_index(std::size_t token) const {
  const auto after = std::upper_bound(blocks_.begin(), blocks_.end(), token,
                                      [](std::size_t t, const Block& b) { return t < b.first; });
  return static_cast<std::size_t>(after - blocks_.begin()) - 1;
}

std::vector<Token> TokenBlocks::lex_block(std::size_t b) const {
  const Block& block = blocks_[b];
  const bool last = b + 1 == blocks_.size();
  const std::size_t count = (last ? size_ : blocks_[b + 1].first) - block.first;
  const std::size_t end = last ? text_->size() : blocks_[b + 1].start;
  // The text stays for as long as the tree: its long names are not copied.
  std::vector<Token> tokens = lexer::lex_range(text_, file_, block.start, end, count);
  ZCHECK(tokens.size() == count, "block {} lexed again gave {} tokens where it held {}", b, tokens.size(), count);
  tokens.front().flags = block.flags;
#ifndef NDEBUG
  ZCHECK(std::equal(tokens.begin(), tokens.end(), original_.begin() + static_cast<std::ptrdiff_t>(block.first)),
         "block {} lexed again differs from the tokens it was cut from", b);
#endif
  return tokens;
}

// Under the lock when a thread lexes ahead.
void TokenBlocks::hold(std::size_t b, std::vector<Token>&& tokens) {
  Block& block = blocks_[b];
  block.tokens = std::move(tokens);
  if (block.lexed) ++lexed_again_;
  block.lexed = true;
  // Let go of again with the blocks after it.
  released_below_ = std::min(released_below_, b);
  most_held_ = std::max(most_held_, ++held_);
}

void TokenBlocks::lex_ahead() {
  Ahead& a = *ahead_;
  std::unique_lock lock(a.lock);
  for (;;) {
    a.changed.wait(lock, [&] { return a.stop || (a.next < blocks_.size() && a.next <= a.wanted + a.blocks); });
    if (a.stop) return;
    const std::size_t b = a.next;
    lock.unlock();
    std::vector<Token> tokens;
    std::exception_ptr failed;
    try {
      tokens = lex_block(b);
    } catch (...) {
      failed = std::current_exception();
    }
    lock.lock();
    if (failed) {
      a.failed = failed;
      a.changed.notify_all();
      return;
    }
    hold(b, std::move(tokens));
    ++a.next;
    a.changed.notify_all();
  }
}

std::span<const Token> TokenBlocks::block_holding(std::size_t index, std::size_t& first) {
  ZCHECK(index < size_, "token {} of {} read from blocks", index, size_);
  const std::size_t b = block_index(index);
  first = blocks_[b].first;
  if (!ahead_) {
    if (blocks_[b].tokens.empty()) hold(b, lex_block(b));
    return blocks_[b].tokens;
  }
  Ahead& a = *ahead_;
  std::unique_lock lock(a.lock);
  if (b > a.wanted) {
    a.wanted = b;
    a.changed.notify_all();
  }
  a.changed.wait(lock, [&] { return b < a.next || a.failed; });
  if (a.failed) std::rethrow_exception(a.failed);
  if (blocks_[b].tokens.empty()) {
    // A block read again after it was let go of: lexed here.
    lock.unlock();
    std::vector<Token> tokens = lex_block(b);
    lock.lock();
    hold(b, std::move(tokens));
  }
  return blocks_[b].tokens;
}

// Nothing more is let go of until the parse passes the start of the block
// after the last one kept. (A block lexed again behind that one is let go of
// then.)
bool TokenBlocks::release_behind(std::size_t at) {
  if (blocks_.empty()) return false;
  const std::size_t keep = block_index(std::min(at, size_ - 1));
  next_release_at_ = keep + 1 < blocks_.size() ? blocks_[keep + 1].first : SIZE_MAX;
  std::vector<std::vector<Token>> freed;  // let go of after the lock
  {
    std::unique_lock<std::mutex> lock;
    if (ahead_) lock = std::unique_lock(ahead_->lock);
    for (; released_below_ < keep; ++released_below_) {
      Block& block = blocks_[released_below_];
      if (block.tokens.empty()) continue;
      freed.push_back(std::move(block.tokens));
      block.tokens = {};
      --held_;
    }
  }
  return !freed.empty();
}

std::size_t TokenBlocks::lexed_again() const {
  std::unique_lock<std::mutex> lock;
  if (ahead_) lock = std::unique_lock(ahead_->lock);
  return lexed_again_;
}

std::size_t TokenBlocks::most_held() const {
  std::unique_lock<std::mutex> lock;
  if (ahead_) lock = std::unique_lock(ahead_->lock);
  return most_held_;
}

std::span<const Token> TokenSeq::all() const {
  ZCHECK(blocks_ == nullptr, "the whole token list of a parse over blocks");
  return {window_, count_};
}

const Token& TokenSeq::read_block(std::size_t index) const {
  ZCHECK(blocks_ != nullptr && index < size_, "token {} of {} read", index, size_);
  const std::span<const Token> block = blocks_->block_holding(index, first_);
  window_ = block.data();
  count_ = block.size();
  return window_[index - first_];
}

}  // namespace zandrel::parser
