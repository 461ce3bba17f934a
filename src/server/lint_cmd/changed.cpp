/*
 * Finds the lines that differ from a git reference by running git and reading its output.
 * changed_lines turns the reference into a commit, moves to its merge base with HEAD unless an
 * exact comparison is asked for, passes the diff to parse_diff and then adds the untracked files.
 * Its commands go through a GitRunner; run_git is the one that starts a real process, collects
 * both of its outputs and waits for it. Paths are joined to the repository's top folder before
 * they become keys of the result.
 */
#include "server/lint_cmd/changed.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/paths.h"
#include "base/utf8.h"

extern char** environ;

namespace zandrel::changed {

namespace {

// Closes a descriptor when it goes out of scope.
struct ChangedFd {
  // Negative means that nothing is open; changed_drain relies on this to see which pipes have
  // ended.
  int fd = -1;
  ChangedFd() = default;
  // A copy would close the same descriptor twice.
  ChangedFd(const ChangedFd&) = delete;
  ChangedFd& operator=(const ChangedFd&) = delete;
  ~ChangedFd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct ChangedOutput {
  std::string out;
  std::string err;
  // The raw status from waitpid, to be read with WIFEXITED and its companions.
  int status = 0;
};

// Reads both pipes until each reaches its end, whichever has data first.
bool changed_drain(ChangedFd& out_fd, ChangedFd& err_fd, std::string& out, std::string& err) {
  char buffer[65536];
  // Both pipes are read together because a child that fills one while the parent waits on the
  // other would block both for good.
  while (out_fd.fd >= 0 || err_fd.fd >= 0) {
    pollfd polled[2];
    nfds_t count = 0;
    // Once one pipe has ended, the other moves to index 0, so these arrays record which descriptor
    // and text each slot belongs to.
    ChangedFd* owners[2];
    std::string* sinks[2];
    if (out_fd.fd >= 0) {
      polled[count] = {out_fd.fd, POLLIN, 0};
      owners[count] = &out_fd;
      sinks[count++] = &out;
    }
    if (err_fd.fd >= 0) {
      polled[count] = {err_fd.fd, POLLIN, 0};
      owners[count] = &err_fd;
      sinks[count++] = &err;
    }
    if (::poll(polled, count, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (nfds_t i = 0; i < count; ++i) {
      // Any event leads to a read, not just POLLIN: a hang-up without data has to reach the read
      // that returns 0 and closes the pipe.
      if (polled[i].revents == 0) continue;
      const ssize_t n = ::read(polled[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        owners[i]->reset();  // the end, or an error that reading again would repeat
      }
    }
  }
  return true;
}

// Runs `program` with `argv`, no standard input and both outputs captured.
// The error is the system's text for a start that failed.
Result<ChangedOutput> changed_spawn(const std::string& program, const std::vector<std::string>& argv) {
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 at 1 and
  // 2 do not inherit the flag.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return make_error(std::strerror(errno));
  ChangedFd out_read, out_write;
  out_read.fd = out_pipe[0];
  out_write.fd = out_pipe[1];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return make_error(std::strerror(errno));
  ChangedFd err_read, err_write;
  err_read.fd = err_pipe[0];
  err_write.fd = err_pipe[1];

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.fd, 2);
  std::vector<char*> args;
  // posix_spawn wants non-const pointers. They point into the strings of `argv`, which must stay
  // unchanged until the call returns.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int started = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write ends must go before reading starts; while one is open, its pipe never
  // reports an end.
  out_write.reset();
  err_write.reset();
  // posix_spawn returns its error number directly and need not set errno.
  if (started != 0) return make_error(std::strerror(started));

  ChangedOutput result;
  const bool drained = changed_drain(out_read, err_read, result.out, result.err);
  // Closed before the wait, so that after a failed drain a child still writing gets an error
  // instead of blocking on a full pipe.
  out_read.reset();
  err_read.reset();
  int status = 0;
  // The child is waited for even when draining failed, or it would remain as a zombie.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return make_error(std::strerror(errno));
  }
  if (!drained) return make_error("reading its output failed");
  result.status = status;
  return result;
}

std::string changed_trimmed(std::string_view text) { return std::string(utf8::trim_white_space(text)); }

std::string_view changed_trim_tabs(std::string_view text) {
  while (!text.empty() && text.back() == '\t') text.remove_suffix(1);
  return text;
}

// Drops the prefix that changed_lines asks for with "--dst-prefix=b/", once only: "b/b/x.sv"
// becomes "b/x.sv".
std::string_view changed_without_b(std::string_view path) {
  if (path.starts_with("b/")) path.remove_prefix(2);
  return path;
}

// A decimal u32 as the standard parser reads one: an optional "+", then
// digits only, no overflow.
std::optional<std::uint32_t> changed_read_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so the 64-bit value cannot itself overflow however long the text
    // is.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// The error of a git command that ended with `reason`, as `run_git` words it.
std::string changed_git_failure(const std::vector<std::string>& args, std::string_view reason) {
  // changed_lines builds this same text to recognise a particular exit code, so the wording must
  // stay in step with run_git.
  return fmt::format("git {}: {}", fmt::join(args, " "), reason);
}

// Why HEAD and the commit of `ref` have no merge base. A shallow clone (what
// a CI checkout fetches unless told otherwise) lacks the history that joins
// them; a full one holds two unrelated histories.
// What a shallow clone (a CI checkout's default) needs to see more history.
constexpr std::string_view kShallowRemedy =
    "fetch more history (fetch-depth: 0 in actions/checkout, or git fetch --unshallow)";

bool changed_is_shallow(std::string_view folder, const GitRunner& git) {
  const Result<std::string> shallow = git(folder, {"rev-parse", "--is-shallow-repository"});
  // A query that fails counts as not shallow, which leads to the plainer message.
  return shallow && changed_trimmed(*shallow) == "true";
}

// A REF that names no commit: in a shallow clone, often a single-branch one,
// the branch was never fetched.
std::string changed_not_a_commit(std::string_view folder, std::string_view ref, const GitRunner& git) {
  if (changed_is_shallow(folder, git))
    return fmt::format("{} is not a commit in this shallow clone: {}", ref, kShallowRemedy);
  return fmt::format("{} is not a commit", ref);
}

std::string changed_no_merge_base(std::string_view folder, std::string_view ref, const GitRunner& git) {
  if (changed_is_shallow(folder, git))
    return fmt::format("HEAD has no common history with {} in this shallow clone: {}", ref, kShallowRemedy);
  return fmt::format("HEAD has no common history with {}: use --changed-exact to compare with {} itself", ref, ref);
}

std::uint32_t changed_clamp(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

// Goes through the colon-separated entries in order and returns the first match. Empty and
// relative entries are skipped, so the result does not depend on the current folder.
std::optional<std::string> find_program(std::string_view name, std::string_view path_variable) {
  while (true) {
    const std::size_t colon = path_variable.find(':');
    const std::string_view entry = path_variable.substr(0, colon);
    if (entry.starts_with('/')) {
      std::string candidate = paths::join_name(entry, name);
      struct stat st{};
      // The regular-file test is needed because folders usually pass the X_OK check as well.
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    path_variable.remove_prefix(colon + 1);
  }
}

// Returns what git printed, unchanged, if it exits with 0. Otherwise the error carries git's own
// message or, when it printed none, its exit code or signal.
Result<std::string> run_git(std::string_view folder, const std::vector<std::string>& args) {
  const char* path_variable = std::getenv("PATH");
  const std::optional<std::string> program = find_program("git", path_variable ? path_variable : "");
  if (!program) return make_error(fmt::format("cannot run git: {}", std::strerror(ENOENT)));
  // "-C" makes git act in `folder` without changing this process's current folder; the "-c"
  // setting turns off the file-system monitor for this call.
  std::vector<std::string> argv = {"git", "-C", std::string(folder), "-c", "core.fsmonitor=false"};
  argv.insert(argv.end(), args.begin(), args.end());
  Result<ChangedOutput> ran = changed_spawn(*program, argv);
  if (!ran) return make_error(fmt::format("cannot run git: {}", ran.error()));
  if (!WIFEXITED(ran->status) || WEXITSTATUS(ran->status) != 0) {
    std::string reason = changed_trimmed(utf8::lossy(ran->err));
    if (reason.empty())
      reason = WIFEXITED(ran->status) ? fmt::format("exited with code {}", WEXITSTATUS(ran->status))
                                      : fmt::format("ended by signal {}", WTERMSIG(ran->status));
    return make_error(changed_git_failure(args, reason));
  }
  // Refused rather than repaired, since replaced bytes in a path would name a different file.
  if (!utf8::is_valid(ran->out)) return make_error("git printed text that is not UTF-8");
  return std::move(ran->out);
}

Result<ChangedLines> changed_lines(std::string_view folder, std::string_view ref, bool exact) {
  return changed_lines(folder, ref, exact, run_git);
}

// Any git command that fails ends the whole call with an error, so a partial map is never
// returned.
Result<ChangedLines> changed_lines(std::string_view folder, std::string_view ref, bool exact, const GitRunner& git) {
  Result<std::string> top = git(folder, {"rev-parse", "--show-toplevel"});
  if (!top) return make_error(top.error());
  // The diff and the file list below are both relative to the top folder, even when `folder` lies
  // deeper.
  const std::string top_level = changed_trimmed(*top);

  // The suffix makes git resolve a tag to its commit: for "v1" the argument is "v1^{commit}".
  // "--end-of-options" keeps a reference that begins with a dash from being read as an option.
  Result<std::string> commit_out =
      git(folder, {"rev-parse", "--verify", "--quiet", "--end-of-options", fmt::format("{}^{{commit}}", ref)});
  if (!commit_out) return make_error(changed_not_a_commit(folder, ref, git));
  const std::string commit = changed_trimmed(*commit_out);

  std::string base = commit;
  if (!exact) {
    const std::vector<std::string> args = {"merge-base", commit, "HEAD"};
    Result<std::string> merge_base = git(folder, args);
    // git merge-base exits 1 and prints nothing when there is no merge base.
    if (!merge_base && merge_base.error() == changed_git_failure(args, "exited with code 1"))
      return make_error(changed_no_merge_base(folder, ref, git));
    if (!merge_base) return make_error(merge_base.error());
    base = changed_trimmed(*merge_base);
  }

  // The options fix the form that parse_diff expects, whatever the user's git settings say. With
  // no context lines, the hunk ranges cover changed lines only. Naming one commit compares it with
  // the working tree, so uncommitted edits count too.
  Result<std::string> diff = git(folder, {"diff", "--unified=0", "--no-color", "--no-ext-diff", "--no-textconv",
                                          "--no-relative", "--src-prefix=a/", "--dst-prefix=b/", "--submodule=diff",
                                          "-M", base, "--"});
  if (!diff) return make_error(diff.error());
  ChangedLines map;
  parse_diff(map, top_level, *diff);

  // The diff leaves out untracked files. With "-z" the names come unquoted and end in NUL, so they
  // need no unquote_path.
  Result<std::string> untracked = git(folder, {"ls-files", "-z", "--others", "--exclude-standard", "--full-name"});
  if (!untracked) return make_error(untracked.error());
  std::string_view rest = *untracked;
  while (!rest.empty()) {
    const std::size_t nul = rest.find('\0');
    const std::string_view piece = rest.substr(0, nul);
    if (!piece.empty()) map[paths::join(top_level, piece)] = ChangeExtent::whole();
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return map;
}

// Reads the diff line by line and adds to `map`. Header lines choose the current file, and hunk
// headers give its ranges and say how many body lines to pass over.
void parse_diff(ChangedLines& map, std::string_view top_level, std::string_view diff) {
  std::optional<std::string> current;
  // Set by the header lines for new, renamed and copied files, which come before the "+++" line
  // that uses it.
  bool whole = false;
  std::uint32_t old_left = 0, new_left = 0;
  const auto lower = [](std::uint32_t& counter) {
    if (counter > 0) --counter;
  };
  while (!diff.empty()) {
    const std::size_t lf = diff.find('\n');
    std::string_view line = diff.substr(0, lf);
    diff.remove_prefix(lf == std::string_view::npos ? diff.size() : lf + 1);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);

    // While lines of a hunk remain, nothing is read as a header. An added line "++ x" appears as
    // "+++ x" and would otherwise be taken for a file name.
    if (old_left > 0 || new_left > 0) {
      if (line.empty()) {
        lower(old_left);
        lower(new_left);
      } else if (line.front() == '+') {
        lower(new_left);
      } else if (line.front() == '-') {
        lower(old_left);
      } else if (line.front() != '\\') {
        // A context line counts on both sides. A line with a backslash, such as the note about a
        // missing final newline, counts on neither.
        lower(old_left);
        lower(new_left);
      }
      continue;
    }

    if (line.starts_with("diff --git ")) {
      current.reset();
      whole = false;
    } else if (line.starts_with("new file mode") || line.starts_with("rename from") || line.starts_with("copy from")) {
      whole = true;
    } else if (line == "+++ /dev/null") {
      // A deleted file has no new lines to record, and without a current file its hunk headers are
      // ignored.
      current.reset();
    } else if (line.starts_with("+++ ")) {
      // git puts a tab after a name that contains spaces. The quotes enclose the prefix too, so
      // unquoting comes before "b/" is dropped.
      const std::string name = unquote_path(changed_trim_tabs(line.substr(4)));
      std::string key = paths::join(top_level, changed_without_b(name));
      map[key] = whole ? ChangeExtent::whole() : ChangeExtent{};
      current = std::move(key);
    } else if (line.starts_with("Binary files ") && line.ends_with(" differ") && line.size() >= 20) {
      // 13 is the length of "Binary files " and 20 adds that of " differ". The size test above
      // matters for "Binary files differ": its 19 characters pass both text tests by sharing a
      // space, and the subtraction would wrap.
      const std::string_view names = line.substr(13, line.size() - 20);
      const std::size_t and_at = names.rfind(" and ");
      if (and_at == std::string_view::npos) continue;
      const std::string name = unquote_path(names.substr(and_at + 5));
      if (name != "/dev/null") map[paths::join(top_level, changed_without_b(name))] = ChangeExtent::whole();
    } else if (line.starts_with("rename to ") && whole) {
      // A rename without edits has no "+++" line, so it is recorded here. This header carries no
      // "b/" prefix to remove.
      map[paths::join(top_level, unquote_path(changed_trim_tabs(line.substr(10))))] = ChangeExtent::whole();
    } else if (line.starts_with("@@ ") && current) {
      const std::string_view header = line.substr(3);
      const auto [new_start, new_count] = hunk_side(header, '+');
      const auto [old_start, old_count] = hunk_side(header, '-');
      (void)old_start;
      // Set before the whole-file test, so that the hunk's body is skipped for those files as
      // well.
      new_left = new_count;
      old_left = old_count;
      const auto entry = map.find(*current);
      if (entry == map.end() || entry->second.whole_file) continue;
      if (new_count > 0)
        entry->second.ranges.emplace_back(new_start, changed_clamp(std::uint64_t{new_start} + new_count - 1));
      else
        entry->second.ranges.emplace_back(changed_clamp(std::uint64_t{new_start} + 1),
                                          changed_clamp(std::uint64_t{new_start} + 1));
    }
  }
}

// Returns start and count from the first word with the given sign: in "-10,2 +12 @@", '-' gives
// {10, 2} and '+' gives {12, 1}, because a missing count means 1. Without such a word both are 0.
std::pair<std::uint32_t, std::uint32_t> hunk_side(std::string_view header, char sign) {
  const auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t i = 0;
  while (i < header.size()) {
    while (i < header.size() && is_blank(header[i])) ++i;
    const std::size_t start = i;
    while (i < header.size() && !is_blank(header[i])) ++i;
    std::string_view word = header.substr(start, i - start);
    if (word.empty() || word.front() != sign) continue;
    word.remove_prefix(1);
    const std::size_t comma = word.find(',');
    const std::uint32_t first = changed_read_u32(word.substr(0, comma)).value_or(0);
    const std::uint32_t count =
        comma == std::string_view::npos ? 1 : changed_read_u32(word.substr(comma + 1)).value_or(1);
    return {first, count};
  }
  return {0, 0};
}

// Undoes git's C-style quoting; text without quotes at both ends is returned as it is. For
// example, \303\251 becomes the bytes 195 and 169, the UTF-8 form of "é".
std::string unquote_path(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::string(text);
  const std::string_view inner = text.substr(1, text.size() - 2);
  const auto is_octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string bytes;
  for (std::size_t i = 0; i < inner.size();) {
    if (inner[i] != '\\') {
      bytes += inner[i++];
      continue;
    }
    // A lone backslash at the end has nothing to escape and is kept.
    if (i + 1 == inner.size()) {
      bytes += '\\';
      break;
    }
    const char next = inner[i + 1];
    if (i + 3 < inner.size() && is_octal(next) && is_octal(inner[i + 2]) && is_octal(inner[i + 3])) {
      const int value = (next - '0') * 64 + (inner[i + 2] - '0') * 8 + (inner[i + 3] - '0');
      // A larger value does not fit a byte: \777 would be 511, so it falls to the switch, which
      // drops the backslash and keeps the digits.
      if (value <= 255) {
        bytes += static_cast<char>(value);
        i += 4;
        continue;
      }
    }
    switch (next) {
      case 'a': bytes += '\a'; break;
      case 'b': bytes += '\b'; break;
      case 'f': bytes += '\f'; break;
      case 'n': bytes += '\n'; break;
      case 'r': bytes += '\r'; break;
      case 't': bytes += '\t'; break;
      case 'v': bytes += '\v'; break;
      // Covers the escaped quote and backslash, which stand for themselves.
      default: bytes += next; break;
    }
    i += 2;
  }
  // Checked only once all bytes are joined, since one character may be spread over several
  // escapes.
  return utf8::lossy(bytes);
}

}  // namespace zandrel::changed
