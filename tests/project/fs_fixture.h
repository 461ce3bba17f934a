// Helpers for tests that touch the disk: a temporary folder, a guard for the
// allowed network hosts, and a file system that forwards to POSIX with faults
// that tests switch on.
#ifndef ZANDREL_TESTS_PROJECT_FS_FIXTURE_H
#define ZANDREL_TESTS_PROJECT_FS_FIXTURE_H

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "project/fsx.h"
#include "project/netpath.h"

namespace zandrel::testing {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zandrel-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    EXPECT_NE(made, nullptr);
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

  // Writes a file, making its folders.
  std::string file(std::string_view rel, std::string_view text = "") const {
    std::string p = *this / rel;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  std::string dir(std::string_view rel) const {
    std::string p = *this / rel;
    std::filesystem::create_directories(p);
    return p;
  }
  // A symbolic link at `rel` whose stored target text is `target`.
  std::string link(std::string_view rel, const std::string& target) const {
    std::string p = *this / rel;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    EXPECT_EQ(::symlink(target.c_str(), p.c_str()), 0) << p;
    return p;
  }

 private:
  std::string path_;
};

// Sets the allowed hosts for one test and lifts the restriction afterwards.
class AllowedHosts {
 public:
  explicit AllowedHosts(std::optional<std::vector<std::string>> hosts) { netpath::set_allowed_hosts(std::move(hosts)); }
  ~AllowedHosts() { netpath::set_allowed_hosts(std::nullopt); }
};

// Forwards to the POSIX file system, counting calls; `fail` may answer an
// error in place of any call (given the operation's name and the path).
class FakeFileSystem : public fsx::FileSystem {
 public:
  std::function<std::optional<fsx::IoError>(std::string_view op, const std::string& path)> fail;
  std::atomic<int> calls{0};

  fsx::IoResult<fsx::Metadata> symlink_metadata(const std::string& p) override {
    if (auto e = fault("symlink_metadata", p)) return *e;
    return real().symlink_metadata(p);
  }
  fsx::IoResult<fsx::Metadata> metadata(const std::string& p) override {
    if (auto e = fault("metadata", p)) return *e;
    return real().metadata(p);
  }
  fsx::IoResult<std::string> read_link(const std::string& p) override {
    if (auto e = fault("read_link", p)) return *e;
    return real().read_link(p);
  }
  fsx::IoResult<std::string> canonicalize(const std::string& p) override {
    if (auto e = fault("canonicalize", p)) return *e;
    return real().canonicalize(p);
  }
  fsx::IoResult<std::vector<fsx::DirEntry>> read_dir(const std::string& p) override {
    if (auto e = fault("read_dir", p)) return *e;
    return real().read_dir(p);
  }

 private:
  static fsx::FileSystem& real() { return fsx::posix_file_system(); }
  std::optional<fsx::IoError> fault(std::string_view op, const std::string& p) {
    ++calls;
    return fail ? fail(op, p) : std::nullopt;
  }
};

// Windows refuses names holding "*" or "?" as invalid; this fault does the same.
inline std::optional<fsx::IoError> wildcard_names_invalid(std::string_view, const std::string& p) {
  if (p.find_first_of("*?") != std::string::npos)
    return fsx::IoError{fsx::ErrorKind::InvalidName, "The filename, directory name, or volume label syntax is incorrect."};
  return std::nullopt;
}

}  // namespace zandrel::testing

#endif  // ZANDREL_TESTS_PROJECT_FS_FIXTURE_H
