/*
 * Keeps emptied token lists so that their storage can be used again by later callers. A list
 * travels from `take` to its user and back through `give_back`, and one mutex guards the shared
 * pool. The pool favours large lists: the largest is handed out first, and when it is full the
 * smallest makes way for a larger newcomer.
 */
#include "syntax/token_buffers.h"

#include <algorithm>
#include <mutex>

namespace zandrel::token_buffers {

namespace {

struct KeptLists {
  std::mutex lock;
  std::vector<std::vector<lexer::Token>> lists;  // each empty, none without storage
};

KeptLists& kept_lists() {
  static KeptLists* kept = new KeptLists();  // never destroyed: lists may come back during exit
  return *kept;
}

}  // namespace

std::vector<lexer::Token> take() {
  KeptLists& k = kept_lists();
  std::lock_guard guard(k.lock);
  if (k.lists.empty()) return {};
  auto largest = std::max_element(k.lists.begin(), k.lists.end(),
                                  [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
  std::vector<lexer::Token> out = std::move(*largest);
  *largest = std::move(k.lists.back());
  // The last list has filled the gap, so removal shifts nothing.
  k.lists.pop_back();
  return out;
}

void give_back(std::vector<lexer::Token>&& tokens) {
  std::vector<lexer::Token> list = std::move(tokens);
  // A list without storage would take a place and save no allocation.
  if (list.capacity() == 0) return;
  list.clear();  // the tokens' texts are released outside the lock
  KeptLists& k = kept_lists();
  // Declared before the locked block, so the replaced storage is freed after the lock is released.
  std::vector<lexer::Token> dropped;
  {
    std::lock_guard guard(k.lock);
    if (k.lists.size() < kKeptLists) {
      k.lists.push_back(std::move(list));
      return;
    }
    auto smallest = std::min_element(k.lists.begin(), k.lists.end(),
                                     [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
    if (smallest->capacity() >= list.capacity()) return;  // `list` is freed below, outside the lock
    dropped = std::move(*smallest);
    *smallest = std::move(list);
  }
}

void release_all() {
  // Swapped out under the lock and freed after it.
  std::vector<std::vector<lexer::Token>> lists;
  KeptLists& k = kept_lists();
  {
    std::lock_guard guard(k.lock);
    lists.swap(k.lists);
  }
}

std::size_t kept_count() {
  KeptLists& k = kept_lists();
  std::lock_guard guard(k.lock);
  return k.lists.size();
}

}  // namespace zandrel::token_buffers
