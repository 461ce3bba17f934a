// The command line of `check`: options, values and queries files.
#include <fmt/core.h>

#include <algorithm>
#include <iterator>

#include "base/utf8.h"
#include "server/check/check.h"

namespace zandrel::check {

namespace {

// Queries files are read up to this many bytes.
constexpr std::uint64_t kQueriesFileLimit = 64ull * 1024 * 1024;

// Query options that take a value (`--format-check` and `--census` take none).
constexpr std::string_view kValueQueries[] = {
    "--goto",    "--refs",      "--impl",    "--sig",       "--hover",     "--calls",   "--loads",
    "--drivers", "--checks",    "--expand",  "--expandall", "--complete",  "--uvm",     "--hier",
    "--uvm-tests", "--structure", "--registers", "--regtree", "--outline", "--context", "--symbols",
    "--fixes",   "--files",     "--format",  "--format-twice", "--tokens",
};

// Compares the whole argument, so `--goto=x` does not match and is treated as positional.
bool is_value_query(std::string_view arg) {
  return std::find(std::begin(kValueQueries), std::end(kValueQueries), arg) != std::end(kValueQueries);
}

Error needs_number(std::string_view option) { return make_error(fmt::format("check: {} needs a number", option)); }

}  // namespace

// Decimal digits with at most one leading "+": "+7" and "007" give 7, while "", "+", "-1" and " 5"
// give nothing.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. With value
    // 1844674407370955161, digit 5 passes and yields exactly UINT64_MAX; digit 6 lowers the bound
    // to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Each line gives one query: its first word, then the trimmed rest as the argument. The word is
// not checked against the known query options here.
std::vector<Query> parse_queries_text(std::string_view text) {
  std::vector<Query> queries;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // The last line may lack a newline. Without the npos case, nl + 1 would wrap to 0 and the loop
    // would read the same text forever.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = utf8::trim_white_space(line);
    // "#" starts a comment only at the head of the trimmed line; further in, it stays part of the
    // query.
    if (line.empty() || line.front() == '#') continue;
    std::size_t cut = line.size();
    // Steps by decoded code points, so white space of several bytes also separates. "--goto a.sv"
    // cuts at 6; a lone word keeps the cut at its end and gets an empty argument.
    for (std::size_t i = 0; i < line.size();) {
      utf8::Decoded d = utf8::decode_at(line, i);
      if (utf8::is_white_space(d.code_point)) {
        cut = i;
        break;
      }
      i += d.length;
    }
    queries.push_back(Query{std::string(line.substr(0, cut)), std::string(utf8::trim_white_space(line.substr(cut)))});
  }
  return queries;
}

// Reads the arguments from left to right and stops at the first error. Queries pile up in the
// order met, those of a queries file at the place of its option.
Result<CheckOptions> parse_check_args(const std::vector<std::string>& args) {
  CheckOptions o;
  bool have_folder = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    // The next argument as the option's value, whatever it looks like.
    auto take = [&]() -> std::optional<std::string> {
      if (!has_value) return std::nullopt;
      // Moves the loop's own index past the value. `has_value` is computed once per option, so a
      // branch may call this only once.
      return args[++i];
    };
    auto number_or_fail = [&](std::uint64_t& field) -> std::optional<Error> {
      auto v = take();
      auto n = v ? parse_number(*v) : std::nullopt;
      // `a` still refers to the option itself, although the index has moved on to its value.
      if (!n) return needs_number(a);
      field = *n;
      return std::nullopt;
    };

    if (a == "-q" || a == "--quiet") {
      o.quiet = true;
    } else if (a == "--fuzz-disk") {
      o.fuzz_disk = true;
    } else if (a == "--fuzz-verbose") {
      o.fuzz_verbose = true;
    } else if (a == "--seed" || a == "--fuzz-edits" || a == "--fuzz-samples" || a == "--fuzz-findings" ||
               a == "--write-check" || a == "--max-nodes" || a == "--fuzz-step-budget" ||
               a == "--fuzz-reduce-limit") {
      // The last arm catches whatever is left, so an option added to the condition above without
      // an arm here would write to max_nodes.
      std::uint64_t& field = a == "--seed"                ? o.seed
                             : a == "--fuzz-edits"        ? o.fuzz_edits
                             : a == "--fuzz-samples"      ? o.fuzz_samples
                             : a == "--fuzz-findings"     ? o.fuzz_findings
                             : a == "--write-check"       ? o.write_check
                             : a == "--fuzz-step-budget"  ? o.fuzz_step_budget
                             : a == "--fuzz-reduce-limit" ? o.fuzz_reduce_limit
                                                          : o.max_nodes;
      if (auto failed = number_or_fail(field)) return std::move(*failed);
      // Zero is raised to one, so `--fuzz-findings 0` behaves like `--fuzz-findings 1`.
      if (a == "--fuzz-findings" && o.fuzz_findings == 0) o.fuzz_findings = 1;
    } else if (a == "--max") {
      // A missing or malformed value keeps the previous limit.
      if (auto v = take())
        if (auto n = parse_number(*v)) o.max = *n;
    } else if (a == "--query-timeout") {
      // A missing or malformed value means no limit.
      auto v = take();
      // The malformed value is still consumed: `--query-timeout abc` stores 0, and "abc" is not
      // read as the folder.
      o.query_timeout = v ? parse_number(*v).value_or(0) : 0;
    } else if (a == "--build") {
      auto v = take();
      if (!v) return make_error("check: --build needs a build file");
      o.build = std::move(*v);
    } else if (a == "--fuzz-save" || a == "--fuzz-replay") {
      auto v = take();
      if (!v) return make_error(fmt::format("check: {} needs a path", a));
      (a == "--fuzz-save" ? o.fuzz_save : o.fuzz_replay) = std::move(*v);
    } else if (a == "--env") {
      // NAME=VALUE; a value without "=" is ignored. A later NAME wins.
      if (auto v = take()) {
        std::size_t eq = v->find('=');
        // Splits at the first "=", so `A=B=C` sets A to "B=C" and `A=` sets it to an empty string.
        if (eq != std::string::npos) o.env.insert_or_assign(v->substr(0, eq), v->substr(eq + 1));
      }
    } else if (a == "--format-check" || a == "--census") {
      o.queries.push_back(Query{a, ""});
    } else if (is_value_query(a)) {
      // As the last argument, the option gets an empty value instead of an error.
      o.queries.push_back(Query{a, take().value_or("")});
    } else if (a == "--queries") {
      auto v = take();
      const std::string path = v.value_or("");
      if (!v) return make_error("check: cannot read the query file ");
      auto bytes = project::read_limited(path, kQueriesFileLimit);
      // Invalid UTF-8 anywhere rejects the whole file, before any of its queries is added.
      if (!bytes || !utf8::is_valid(*bytes)) return make_error(fmt::format("check: cannot read the query file {}", path));
      for (Query& q : parse_queries_text(*bytes)) o.queries.push_back(std::move(q));
      // Set even when the file held only comments and blank lines.
      o.queries_from_file = true;
    } else if (!have_folder) {
      // Anything else is positional, a misspelt option included.
      o.folder = a;
      have_folder = true;
    } else {
      // Only one positional is accepted: with `--quite proj`, "--quite" becomes the folder and the
      // error names "proj".
      return make_error(fmt::format("check: unexpected argument {}", a));
    }
  }
  // Checked after the loop because the folder may stand anywhere among the options.
  if (!have_folder) return make_error(std::string(kUsageLine));
  return o;
}

}  // namespace zandrel::check
