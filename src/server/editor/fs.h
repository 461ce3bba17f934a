// File operations on the server's machine for the client (the
// `zandrel/fs/` requests) and facts about that machine.
//
// Every path a client gives passes `client_path` first: "~" is expanded and
// the network-host rule refuses a path that leads, directly or through links,
// to a host that is not allowed, before anything touches the disk. The
// operations reach any other path the server's user may reach: the client is
// the editor that started the server, or a TCP client past the token
// handshake. No path ever passes through a shell. Nothing is kept between
// requests; operations on the same files race only at the file system.
#ifndef ZANDREL_SERVER_EDITOR_FS_H
#define ZANDREL_SERVER_EDITOR_FS_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include <boost/json/value.hpp>

#include "base/panic.h"
#include "base/result.h"

namespace zandrel::fs {

// The failure codes the client sees.
inline constexpr std::string_view kFileNotFound = "FileNotFound";
inline constexpr std::string_view kNoPermissions = "NoPermissions";
inline constexpr std::string_view kFileExists = "FileExists";
inline constexpr std::string_view kFileNotADirectory = "FileNotADirectory";
inline constexpr std::string_view kFileIsADirectory = "FileIsADirectory";
inline constexpr std::string_view kUnavailable = "Unavailable";

// The failure of an operation: a message for the user and one of the codes.
struct FsError {
  std::string message;
  std::string code;
  bool operator==(const FsError&) const = default;
};

// A value or an `FsError`.
template <class T>
class [[nodiscard]] FsResult {
 public:
  FsResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  FsResult(FsError error) : v_(std::in_place_index<1>, std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  T& value() & {
    ZCHECK(ok(), "FsResult::value on an error: {}", std::get<1>(v_).message);
    return std::get<0>(v_);
  }
  const T& value() const& {
    ZCHECK(ok(), "FsResult::value on an error: {}", std::get<1>(v_).message);
    return std::get<0>(v_);
  }
  T&& value() && {
    ZCHECK(ok(), "FsResult::value on an error: {}", std::get<1>(v_).message);
    return std::get<0>(std::move(v_));
  }
  const FsError& error() const {
    ZCHECK(!ok(), "FsResult::error on a value");
    return std::get<1>(v_);
  }

 private:
  std::variant<T, FsError> v_;
};

// Files larger than this many bytes are not read.
inline constexpr std::uint64_t kReadLimit = 512ull * 1024 * 1024;

// Settings of the operations; tests lower the read limit.
struct FsOptions {
  std::uint64_t read_limit = kReadLimit;  // bytes; "larger than {read_limit / 1 MiB} MB"
};

// Runs the operation `operation` ("stat", "readFile", ...: exact names) on
// `params`: its JSON result, or the failure. An unknown name fails with
// "unknown file system operation {}" and "Unavailable".
FsResult<boost::json::value> handle_request(std::string_view operation, boost::json::value params,
                                            const FsOptions& options = {});

// The path for a client's path text: a leading "~" (then any "/") is the
// home folder when HOME is set; the network-host rule refuses the result
// with "NoPermissions".
FsResult<std::string> client_path(std::string_view text);

// The failure for an operating-system error about `path`:
// "{path}: {description}", with the code of the error's kind.
FsError io_error(std::error_code error, std::string_view path);

// The failure of opening a file for writing: an existing file, or a missing
// one without `create`, is named by the bare path; others go to `io_error`.
FsError open_error(std::error_code error, std::string_view path, bool create);

// The file type number of a path: 1 a file, 2 a folder, 0 neither or
// unknown, plus 64 when the path itself is a symbolic link. Never fails.
std::uint32_t file_type(std::string_view path);

// Deletes a file, link or folder; links are removed as links, never
// followed, also inside a folder removed with `recursive`. Without it only
// an empty folder is removed.
std::error_code remove(std::string_view path, bool recursive);

// Moves `from` to `to`, which must not exist ("already exists" otherwise);
// across file systems by a copy and the removal of the source.
std::error_code rename_no_replace(std::string_view from, std::string_view to);

// A free name beside `to` to move it aside: ".{name}.zandrel-replaced-{pid}-{n}"
// for n from 0 to 999, the first that does not exist; none when all do.
std::optional<std::string> aside_name(std::string_view to);

// Milliseconds since 1970 of a time in 100-nanosecond units since 1601;
// 0 before 1970.
std::uint64_t unix_millis_from_filetime(std::uint64_t units);

// Standard Base64 with "=" padding.
std::string base64_encode(std::string_view bytes);
// The bytes of canonical standard Base64 (padding required, no stray bits
// in the last symbol), or a description of the first fault.
Result<std::string> base64_decode(std::string_view text);

// The machine's host name; never fails. The first source that gives a value:
// the kernel's host-name file with white space trimmed at both ends, the
// environment variable HOSTNAME, then COMPUTERNAME (each used unchanged, even
// when empty), else "localhost". A source whose text is not valid UTF-8
// gives no value.
std::string host_name();

// The same choice over given sources (none: the source is unreadable or unset).
std::string host_name_from(std::optional<std::string_view> kernel_file, std::optional<std::string_view> hostname_var,
                           std::optional<std::string_view> computername_var);

}  // namespace zandrel::fs

namespace zandrel::crash {
class NotificationSink;
}

namespace zandrel::server {

// `fs::handle_request` under the crash guard as `feature`, reporting a crash
// through `sink` when there is one; none after a crash.
std::optional<zandrel::fs::FsResult<boost::json::value>> run_fs_request(std::string_view feature, std::string_view operation,
                                                                        boost::json::value params,
                                                                        crash::NotificationSink* sink);

// A function called at the start of every file operation, for tests; an
// empty one removes it.
void set_fs_test_hook(std::function<void()> hook);

}  // namespace zandrel::server

#endif  // ZANDREL_SERVER_EDITOR_FS_H
