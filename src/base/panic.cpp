/*
 * Builds the exception a panic throws: `raise` constructs it, and the constructor records the
 * place, the thread's name and the raw stack addresses while the failing stack still stands.
 */
#include "base/panic.h"

#include <boost/stacktrace.hpp>

#include "base/threads.h"

namespace zandrel::panic {

// Defined here, which keeps Boost out of the header; copies of an exception share one instance.
struct InternalError::Frames {
  boost::stacktrace::stacktrace trace;
};

InternalError::InternalError(std::string message, const std::source_location& where)
    : message_(std::move(message)),
      location_(format_location(where)),
      thread_(threads::display_name()),
      // Capturing addresses is cheap; symbols are resolved only when the text is asked for.
      frames_(std::make_shared<Frames>(Frames{boost::stacktrace::stacktrace(1, 128)})) {}

std::string InternalError::backtrace() const {
  return frames_ ? boost::stacktrace::to_string(frames_->trace) : std::string();
}

void raise(std::string message, const std::source_location& where) {
  throw InternalError(std::move(message), where);
}

std::string format_location(const std::source_location& where) {
  return fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column());
}

}  // namespace zandrel::panic
