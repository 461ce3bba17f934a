/*
 * Picks a host name to report by gathering up to three optional texts and taking the first that
 * qualifies. The reading of the file and the environment stays in host_name, so the choice itself
 * depends on its arguments alone.
 */
#include "server/fs.h"

#include <cstdlib>
#include <fstream>

#include "base/utf8.h"

namespace zandrel::fs {

namespace {

constexpr const char* kKernelHostNameFile = "/proc/sys/kernel/hostname";

std::optional<std::string> read_small_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  // The kernel limits a host name to 64 bytes; read a little more, never a
  // whole unexpected file.
  char buffer[4096];
  in.read(buffer, sizeof buffer);
  // A file shorter than the buffer sets the eof and fail bits, so only the bad bit can tell a real
  // read error here.
  if (in.bad()) return std::nullopt;
  text.assign(buffer, static_cast<std::size_t>(in.gcount()));
  return text;
}

std::optional<std::string_view> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

std::string host_name_from(std::optional<std::string_view> kernel_file, std::optional<std::string_view> hostname_var,
                           std::optional<std::string_view> computername_var) {
  // White space alone passes this test and yields an empty name; it does not fall through to the
  // variables.
  if (kernel_file && utf8::is_valid(*kernel_file)) return std::string(utf8::trim_white_space(*kernel_file));
  if (hostname_var && utf8::is_valid(*hostname_var)) return std::string(*hostname_var);
  if (computername_var && utf8::is_valid(*computername_var)) return std::string(*computername_var);
  return "localhost";
}

std::string host_name() {
  const std::optional<std::string> file = read_small_file(kKernelHostNameFile);
  std::optional<std::string_view> kernel;
  // The view points into `file`, which must therefore outlive the call below.
  if (file) kernel = *file;
  return host_name_from(kernel, env("HOSTNAME"), env("COMPUTERNAME"));
}

}  // namespace zandrel::fs
