// Internal errors ("panics"): one exception type, thrown through ZPANIC, that
// carries the message, the source location and a backtrace taken at the throw.
// The crash guard catches it; nothing else should.
#ifndef ZANDREL_BASE_PANIC_H
#define ZANDREL_BASE_PANIC_H

#include <cstddef>
#include <exception>
#include <memory>
#include <source_location>
#include <string>
#include <utility>

#include <fmt/core.h>

namespace zandrel::panic {

class InternalError : public std::exception {
 public:
  InternalError(std::string message, const std::source_location& where);
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }
  // "file:line:column" of the throw.
  const std::string& location() const { return location_; }
  // Logical name of the throwing thread ("main", "unnamed" or its given name).
  const std::string& thread() const { return thread_; }
  // The backtrace of the throw, rendered as text on first use.
  std::string backtrace() const;

 private:
  struct Frames;
  std::string message_;
  std::string location_;
  std::string thread_;
  std::shared_ptr<const Frames> frames_;
};

[[noreturn]] void raise(std::string message, const std::source_location& where = std::source_location::current());

// "file:line:column".
std::string format_location(const std::source_location& where);

}  // namespace zandrel::panic

#define ZPANIC(...) ::zandrel::panic::raise(::fmt::format(__VA_ARGS__), ::std::source_location::current())

// Checked element access: panics (instead of undefined behaviour) when out of range.
#define ZCHECK(cond, ...)                                     \
  do {                                                        \
    if (!(cond)) ZPANIC(__VA_ARGS__);                         \
  } while (0)

namespace zandrel {
template <class Container>
decltype(auto) checked_at(Container& c, std::size_t i,
                          const std::source_location& where = std::source_location::current()) {
  if (i >= c.size())
    panic::raise(fmt::format("index out of bounds: the len is {} but the index is {}", c.size(), i), where);
  return c[i];
}
}  // namespace zandrel

#endif  // ZANDREL_BASE_PANIC_H
