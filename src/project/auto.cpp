/*
 * Builds a compile configuration for a folder that has no build file. configure drives the steps
 * in a fixed order: read the ignore patterns, walk the folder for sources, reduce each source to a
 * token-level summary in parallel, plan from the summaries, then add the UVM library if the
 * sources need it. The plan refers to files by their index in the summary list, so that list must
 * keep its order from planning onwards. Nothing is preprocessed: both sides of a conditional are
 * read, and choices such as compile roots and compile order rest on names and counts found in the
 * tokens.
 */
#include "project/auto.h"

#include <algorithm>
#include <atomic>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/strong_components.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "base/logging.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "project/fsx.h"
#include "project/glob.h"
#include "syntax/lexer.h"

namespace zandrel::autocfg {

using lexer::Token;
using lexer::TokenKind;

// ---------------------------------------------------------------------------
// Source-file summary

namespace {

// Judges an element keyword by its neighbours, because several uses have no matching end word: an
// extern prototype, a typedef class, a virtual interface variable, an interface port. Counting one
// of these would leave the depth in scan_file too high, and a later initial block outside any
// module would go unnoticed.
bool opens_element(const std::vector<Token>& tokens, std::size_t i) {
  const std::string_view word = tokens[i].view();
  const Token* prev = i > 0 ? &tokens[i - 1] : nullptr;
  const Token* next = i + 1 < tokens.size() ? &tokens[i + 1] : nullptr;
  if (word == "module" || word == "macromodule" || word == "program" || word == "package" || word == "checker")
    return !(prev && prev->view() == "extern");
  if (word == "class") return !(prev && prev->view() == "typedef");
  if (word == "interface") {
    if (next && next->view() == "class") return false;  // "class" opens the element
    // A dot follows the word in a generic port such as "interface.master m", which names a modport
    // and opens nothing.
    if (next && next->is(TokenKind::Punct, ".")) return false;
    if (!prev) return true;
    if (prev->view() == "virtual") return false;
    if (prev->is(TokenKind::Punct, "(") || prev->is(TokenKind::Punct, ",")) return false;  // an interface port
    return true;
  }
  return false;
}

// The end words of what opens_element accepts. A macromodule has no end word of its own: it closes
// with endmodule.
bool closes_element(std::string_view word) {
  return word == "endmodule" || word == "endprogram" || word == "endpackage" || word == "endchecker" ||
         word == "endinterface" || word == "endclass";
}

bool is_procedural(std::string_view word) {
  return word == "initial" || word == "final" || word == "always" || word == "always_ff" || word == "always_comb" ||
         word == "always_latch";
}

// "package" is missing here because scan_file counts it in the branch that also records its name.
// Neighbours are not looked at, so "typedef class c;" counts too; plan only asks whether the total
// is zero.
bool counts_as_declaration(std::string_view word) {
  return word == "task" || word == "class" || word == "module" || word == "program" || word == "function" ||
         word == "interface";
}

}  // namespace

// One pass over the tokens. Package names, declaration counts and scoped names are collected
// inside macro bodies as well; the nesting depth and the stack of conditions change only outside
// them.
SourceSummary scan_file(std::string_view text) {
  const std::vector<Token> tokens = lexer::lex(text, 0);
  SourceSummary s;
  std::uint64_t depth = 0;
  bool in_define = false;
  bool macro_units = false;
  std::vector<bool> conditions;  // one per open ifdef/ifndef: true for an include guard

  const std::size_t n = tokens.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Token& tok = tokens[i];
    // A macro body ends at the first token that the lexer marks as starting a new line. The flag
    // is cleared before that token is handled, so the token already counts as ordinary code.
    if (in_define && (tok.flags & lexer::NEWLINE_BEFORE)) in_define = false;
    const std::string_view word = tok.view();
    switch (tok.kind) {
      case TokenKind::Keyword: {
        const bool opens = opens_element(tokens, i);
        const bool closes = closes_element(word);
        if (in_define) {
          // A macro may hold just one half of an element, so its body must not move the depth. It
          // is enough to remember that the file has such macros; the end of the function uses
          // this.
          if (opens || closes) macro_units = true;
        } else if (opens) {
          ++depth;
        } else if (closes) {
          // An end word without an opener leaves the depth at 0. The counter is unsigned, so going
          // below zero would wrap to a huge value and hide every later top-level statement.
          if (depth > 0) --depth;
        } else if (depth == 0 && is_procedural(word)) {
          s.top_level_statements = true;
        }
        if (word == "package") {
          // A lifetime may stand between the keyword and the name: "package automatic p;" records
          // p. Without an identifier there, the declaration is counted but no name is stored.
          std::size_t at = i + 1;
          if (at < n && (tokens[at].view() == "automatic" || tokens[at].view() == "static")) ++at;
          if (at < n && tokens[at].kind == TokenKind::Ident) s.packages.emplace_back(tokens[at].view());
          ++s.declaration_count;
        } else if (counts_as_declaration(word)) {
          ++s.declaration_count;
        }
        break;
      }
      case TokenKind::Directive: {
        if (!in_define) {
          if (word == "ifdef" || word == "ifndef") {
            // A guard is ifndef NAME directly followed by define NAME: the tokens at i to i + 3
            // are ifndef, A_SVH, define, A_SVH. Any other conditional pushes false, which makes
            // the includes inside it conditional.
            const bool guard = word == "ifndef" && i + 3 < n && tokens[i + 2].is(TokenKind::Directive, "define") &&
                               tokens[i + 3].text == tokens[i + 1].text;
            conditions.push_back(guard);
          } else if (word == "endif") {
            // An endif without an open conditional is ignored. The else and elsif directives do
            // not touch the stack, so all branches of an ordinary conditional count as
            // conditional.
            if (!conditions.empty()) conditions.pop_back();
          }
        }
        if (word == "include") {
          if (i + 1 < n && tokens[i + 1].kind == TokenKind::String) {
            std::string_view name = tokens[i + 1].view();
            while (!name.empty() && name.front() == '"') name.remove_prefix(1);
            while (!name.empty() && name.back() == '"') name.remove_suffix(1);
            // Both slash kinds separate folders. "inc\a.svh" has the base a.svh and is stored as
            // the path inc/a.svh, while "a.svh" has no folder part and goes to plain_includes. The
            // base name is recorded in either case.
            const std::size_t cut = name.find_last_of("/\\");
            const std::string_view base = cut == std::string_view::npos ? name : name.substr(cut + 1);
            // With no open conditional the test holds trivially, so an include is unconditional
            // when nothing but include guards surrounds it.
            if (std::all_of(conditions.begin(), conditions.end(), [](bool g) { return g; }))
              s.unconditional_includes.emplace_back(base);
            s.include_names.emplace_back(base);
            if (base.size() < name.size()) {
              std::string path(name);
              std::replace(path.begin(), path.end(), '\\', '/');
              s.include_paths.push_back(std::move(path));
            } else {
              s.plain_includes.emplace_back(name);
            }
          }
        } else if (word == "define") {
          ++s.define_count;
          in_define = true;
        }
        break;
      }
      case TokenKind::Ident:
        // Any identifier before "::" is taken, class names included. Names that no known file
        // defines as a package drop out later, when visit looks them up among the definers.
        if (i + 1 < n && tokens[i + 1].is(TokenKind::Punct, "::")) s.scoped_names.emplace(word);
        break;
      default:
        break;
    }
  }
  // Where macros open or close elements, a use of such a macro can start a module that the depth
  // does not see, and an initial block in it would look top-level. The flag is dropped, since it
  // would keep the file from being a compile root.
  if (macro_units) s.top_level_statements = false;
  return s;
}

// Runs on several threads at once; what it shares with them are the atomic fields of progress. A
// cancelled or unreadable file is scanned as empty text, so it still gets a summary under its path
// and still counts as done.
std::pair<std::string, SourceSummary> scan_job(const std::string& path, project::BuildProgress& progress) {
  std::string text;
  if (!progress.cancelled.load(std::memory_order_relaxed)) {
    auto bytes = project::read_limited(path, kSourceLimit);
    if (bytes) text = utf8::lossy(*bytes);
  }
  SourceSummary summary = scan_file(text);
  progress.done.fetch_add(1, std::memory_order_relaxed);
  return {path, std::move(summary)};
}

// ---------------------------------------------------------------------------
// .gitignore

std::vector<IgnorePattern> parse_gitignore(std::string_view text) {
  // Patterns are kept in the order of their lines, because ignored lets the last match decide.
  // Blank lines, comments and lines with nothing left after trimming slashes give no pattern.
  std::vector<IgnorePattern> out;
  std::size_t at = 0;
  // The position may equal the size: after a final newline one empty line is read, which is
  // dropped, and the missing newline then ends the loop.
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = utf8::trim_white_space(line);
    if (!line.empty() && line.front() != '#') {
      IgnorePattern p;
      if (line.front() == '!') {
        p.negated = true;
        line.remove_prefix(1);
      } else if (line.size() >= 2 && line[0] == '\\' && (line[1] == '!' || line[1] == '#')) {
        // A backslash makes a leading "!" or "#" literal: "\#a.v" stands for a file named #a.v.
        // Only the backslash goes, and the pattern is not negated.
        line.remove_prefix(1);
      }
      std::string body(line);
      if (body.ends_with("/**")) {
        p.subtree = true;
        body.resize(body.size() - 3);
        if (body.empty()) {
          body = "**";
          p.subtree = false;
        }
      }
      p.dir_only = body.ends_with('/');
      while (!body.empty() && body.back() == '/') body.pop_back();
      if (!body.empty()) {
        // A slash inside the pattern ties it to the root, which is written as exactly one leading
        // slash: "src/gen" and "/src/gen" both become "/src/gen". Trailing slashes must be gone by
        // now, or "logs/" would be tied to the root too instead of matching at any depth.
        if (body.find('/') != std::string::npos || p.subtree) {
          const std::size_t first = body.find_first_not_of('/');
          body = "/" + body.substr(first == std::string::npos ? body.size() : first);
        }
        p.pattern = std::move(body);
        out.push_back(std::move(p));
      }
    }
    if (last) break;
  }
  return out;
}

// Writes the stored form, not the original line: "src/gen" is shown as "/src/gen".
std::string render_pattern(const IgnorePattern& p) {
  std::string out;
  if (p.negated) out += '!';
  out += p.pattern;
  if (p.dir_only) out += '/';
  if (p.subtree) out += "/**";
  return out;
}

std::vector<IgnorePattern> read_gitignore(const std::string& root) {
  auto bytes = project::read_limited(paths::join(root, ".gitignore"), kGitignoreLimit);
  // A .gitignore that is absent or cannot be read means that nothing is ignored; the walk goes on.
  if (!bytes) return {};
  auto patterns = parse_gitignore(utf8::lossy(*bytes));
  if (!patterns.empty() && logging::enabled(logging::Level::Debug)) {
    std::string shown;
    for (const auto& p : patterns) {
      if (!shown.empty()) shown += ' ';
      shown += render_pattern(p);
    }
    ZLOG_DEBUG("auto-configuration: skipping what {} patterns of .gitignore match: {}", patterns.size(), shown);
  }
  return patterns;
}

namespace {

// The path relative to `root`, "/" separated; empty when it is not below it.
std::string relative_to(std::string_view root, std::string_view path) {
  const auto base = paths::components(root);
  const auto comps = paths::components(path);
  // The root itself also gives an empty result, as it has no components beyond its own. With the
  // root /p, the path /p/src/a.sv gives src/a.sv.
  if (comps.size() <= base.size() || !paths::starts_with(path, root)) return {};
  std::string out;
  for (std::size_t i = base.size(); i < comps.size(); ++i) {
    if (!out.empty()) out += '/';
    out += comps[i].text;
  }
  return out;
}

}  // namespace

// Patterns are tried from last to first and the first hit decides, so with "*.v" followed by
// "!top.v" the file top.v is kept. Since walk does not enter an ignored folder, a negated pattern
// cannot bring back a file below one.
bool ignored(const std::vector<IgnorePattern>& patterns, std::string_view root, std::string_view path, bool is_dir) {
  if (patterns.empty()) return false;
  const std::string rel = relative_to(root, path);
  for (auto it = patterns.rbegin(); it != patterns.rend(); ++it) {
    bool matches = false;
    if (it->subtree) {
      std::string_view ancestor = rel;
      while (!matches) {
        const std::size_t cut = ancestor.rfind('/');
        if (cut == std::string_view::npos) break;
        ancestor = ancestor.substr(0, cut);
        if (!ancestor.empty()) matches = glob::path_matches(it->pattern, ancestor);
      }
    } else if (it->dir_only && !is_dir) {
      // A file is not matched by a folder pattern, not even when it lies below such a folder; walk
      // covers that case by not entering the folder.
      matches = false;
    } else {
      matches = glob::path_matches(it->pattern, rel);
    }
    if (matches) return !it->negated;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The folder walk

bool path_less(std::string_view a, std::string_view b) {
  // Comparing by component keeps a folder's contents together. As plain bytes a-b/c.v sorts before
  // a/b.v, because "-" is less than "/"; by component "a" comes before "a-b", so a/b.v is first.
  const auto ca = paths::components(a);
  const auto cb = paths::components(b);
  return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end(),
                                      [](const paths::Component& x, const paths::Component& y) {
                                        return x.text < y.text;
                                      });
}

namespace {

// Names are compared exactly and at any depth: a folder called work is skipped, one called Work is
// walked. Names with a leading dot need no entry, since walk skips those folders anyway.
constexpr std::string_view kToolFolders[] = {
    "out",       "work",       "csrc",      "target",      "obj_dir",     "DVEfiles",    "verdiLog",     "cov_work",
    "INCA_libs", "xcelium.d",  "sim_build", "transcript",  "simv.daidir", "__pycache__", "node_modules",
};

// Must be lower case, because is_source_name lowers the extension before the lookup. Headers are
// listed too: they are summarised like other sources, and is_header later keeps them from becoming
// compile roots.
constexpr std::string_view kSourceExtensions[] = {"v", "sv", "vh", "vp", "svh", "svi", "svp", "sva", "vlib"};

bool is_source_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A name whose only dot comes first, such as ".sv", has no extension here. "a.b.SV" counts by
  // its last part, sv.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext(name.substr(dot + 1));
  if (ext.find("\xEF\xBF\xBD") != std::string::npos) return false;
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::find(std::begin(kSourceExtensions), std::end(kSourceExtensions), ext) != std::end(kSourceExtensions);
}

}  // namespace

// Goes through the folders with its own stack, so deep nesting costs no call depth. A folder that
// cannot be read is logged and passed over. Only a walk that runs to the end sets completed;
// cancelling or reaching the limit returns the files found so far.
WalkResult walk(const std::string& root, const std::vector<IgnorePattern>& patterns,
                project::BuildProgress& progress, std::size_t file_limit) {
  WalkResult out;
  std::vector<std::string> stack{root};
  while (!stack.empty()) {
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    if (progress.cancelled.load(std::memory_order_relaxed)) return out;
    ++out.folders;

    if (auto host = fsx::forbidden_host(folder, fsx::kMaxLinkHops, true)) {
      ZLOG_DEBUG("auto-configuration: cannot read folder {}: {}", folder,
                 fsx::forbidden_host_error(folder, *host).message);
      continue;
    }
    auto listing = fsx::read_dir(folder);
    if (!listing) {
      ZLOG_DEBUG("auto-configuration: cannot read folder {}: {}", folder, listing.error().message);
      continue;
    }
    std::vector<fsx::DirEntry> entries = std::move(listing).value();
    // Directory listings come in no particular order. Sorting makes the walk repeatable, which
    // matters most when the limit cuts it short, since it settles which files are kept. Subfolders
    // are taken from the stack in reverse, so the full list still needs the sort in configure.
    std::sort(entries.begin(), entries.end(),
              [](const fsx::DirEntry& a, const fsx::DirEntry& b) { return a.name < b.name; });

    for (const auto& entry : entries) {
      // The repaired name serves the name tests alone; the path that is stored and opened is the
      // entry's own.
      const std::string name = utf8::lossy(entry.name);
      bool as_folder = entry.is_dir;
      if (entry.is_link) {
        auto target = fsx::metadata(entry.path);
        if (target && target->is_dir()) {
          ZLOG_DEBUG("auto-configuration: not followed: {} (symbolic link to a folder; list its sources in a "
                     "build file)",
                     entry.path);
          // Because links to folders are not followed, a link that points back up the tree cannot
          // make the walk run in circles.
          continue;
        }
        if (!target || target->is_link()) continue;
        as_folder = false;
      }
      if (as_folder) {
        // An empty reason means that the folder will be walked. The .git folder is left out
        // without a log line.
        std::string_view reason;
        if (name.starts_with('.')) {
          if (name == ".git") continue;
          reason = "hidden folder";
        } else if (std::find(std::begin(kToolFolders), std::end(kToolFolders), name) != std::end(kToolFolders)) {
          reason = "build output or tool folder";
        } else if (ignored(patterns, root, entry.path, true)) {
          reason = "matched by .gitignore";
        }
        if (!reason.empty()) {
          ZLOG_DEBUG("auto-configuration: skipped {} ({})", entry.path, reason);
          continue;
        }
        stack.push_back(entry.path);
        continue;
      }
      if (!is_source_name(name)) continue;
      if (ignored(patterns, root, entry.path, false)) {
        ZLOG_DEBUG("auto-configuration: skipped {} (matched by .gitignore)", entry.path);
        continue;
      }
      ZLOG_TRACE("auto-configuration: found {}", entry.path);
      out.files.push_back(entry.path);
      progress.done.fetch_add(1, std::memory_order_relaxed);
      // The test comes after the file is stored: with a limit of 3, the third file ends the walk.
      // completed stays false, so configure leaves such a list in walk order.
      if (out.files.size() >= file_limit) {
        ZLOG_WARN("auto-configuration: stopped after {} source files; describe large projects with a build file",
                  file_limit);
        out.limit_reached = true;
        return out;
      }
    }
  }
  out.completed = true;
  ZLOG_DEBUG("auto-configuration: {} source files in {} folders", out.files.size(), out.folders);
  return out;
}

// ---------------------------------------------------------------------------
// Compile roots, include folders and compile order

bool is_header(std::string_view path) {
  // The extension is lowered first, so TOP.SVH is a header. vp and svp files are not headers and
  // can become compile roots.
  const std::string_view name = paths::file_name(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == "vh" || ext == "svh" || ext == "svi";
}

namespace {

using NameSet = boost::unordered_flat_set<std::string>;

// Appends a folder unless an equal one (by components) is there.
struct FolderList {
  // Refers to the caller's vector, which must outlive this object and start empty, because keys is
  // not filled from it. Order and spelling are those of the first folder added under each key.
  std::vector<std::string>& list;
  boost::unordered_flat_set<std::string> keys;
  void add(std::string_view folder) {
    if (keys.insert(paths::comparison_key(folder)).second) list.emplace_back(folder);
  }
};

// "inc/a.svh" gives inc and a.svh. An empty text gives one empty piece, so back() is valid on
// every result. The pieces point into the argument.
std::vector<std::string_view> split_slash(std::string_view p) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  for (;;) {
    std::size_t end = p.find('/', at);
    if (end == std::string_view::npos) {
      out.push_back(p.substr(at));
      return out;
    }
    out.push_back(p.substr(at, end - at));
    at = end + 1;
  }
}

// Visits the roots in dependency order: each after the definers of the
// packages it uses; a cycle is cut where the walk entered it.
void visit(std::size_t start, const std::map<std::size_t, RootFacts>& facts,
           const std::map<std::string, std::size_t>& definer, std::vector<char>& state,
           std::vector<std::size_t>& order) {
  // plan shares these numbers: it writes 2 into the state table for roots it has already placed.
  enum : char { Fresh = 0, Visiting = 1, Done = 2 };
  struct Frame {
    std::size_t root;
    std::vector<std::size_t> deps;
    std::size_t next = 0;
  };
  auto dependencies = [&](std::size_t r) {
    std::vector<std::size_t> deps;
    // A root does not depend on itself. Repeated definers do no harm, as the state check lets each
    // in once, and sorting by index makes the order follow the file list instead of the package
    // names. Every index in definer is a compile root, so facts.at finds it.
    for (const auto& name : facts.at(r).used_names) {
      auto it = definer.find(name);
      if (it != definer.end() && it->second != r) deps.push_back(it->second);
    }
    std::sort(deps.begin(), deps.end());
    return deps;
  };
  if (state[start] != Fresh) return;
  state[start] = Visiting;
  std::vector<Frame> stack;
  stack.push_back(Frame{start, dependencies(start)});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.deps.size()) {
      // next is advanced before the push, because push_back may move the frames and leave top
      // dangling. A dependency that is still Visiting is passed over, which cuts the cycle: if a
      // and b use each other's packages and the walk starts at a, the order is b, a.
      const std::size_t dep = top.deps[top.next++];
      if (state[dep] == Fresh) {
        state[dep] = Visiting;
        stack.push_back(Frame{dep, dependencies(dep)});
      }
      continue;
    }
    state[top.root] = Done;
    order.push_back(top.root);
    stack.pop_back();
  }
}

// Which files count as included when roots are chosen. A file is included
// when an include reaches it, except when every include that reaches it comes
// from a cycle of includes that no file outside the cycle enters (a file
// that includes itself is the smallest such cycle): the first file of such a
// cycle that is not a header stays unincluded, so that the cycle is compiled
// and its recursion reported. `reaches[f]` lists the files that f's
// includes reach.
std::vector<char> included_files(const Summaries& files, const std::vector<std::vector<std::size_t>>& reaches) {
  const std::size_t n = files.size();
  using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS>;
  // Files that include each other in a circle fall into one strongly connected component. If a.sv
  // and b.sv include each other and no other file includes either, both are marked included at
  // first, their component is not entered, and a.sv, the first in the list, is unmarked below.
  Graph graph(n);
  std::vector<char> included(n, 0);
  for (std::size_t f = 0; f < n; ++f) {
    for (std::size_t g : reaches[f]) {
      boost::add_edge(f, g, graph);
      included[g] = 1;
    }
  }
  std::vector<std::size_t> component(n);
  const std::size_t count = n == 0 ? 0 : boost::strong_components(graph, component.data());
  std::vector<char> entered(count, 0);
  for (std::size_t f = 0; f < n; ++f)
    for (std::size_t g : reaches[f])
      if (component[f] != component[g]) entered[component[g]] = 1;
  // The value n stands for "none": a cycle made of headers alone has no first file, and all its
  // files stay included.
  std::vector<std::size_t> first(count, n);
  for (std::size_t f = 0; f < n; ++f)
    if (!is_header(files[f].first) && first[component[f]] == n) first[component[f]] = f;
  for (std::size_t f = 0; f < n; ++f)
    if (included[f] && !entered[component[f]] && first[component[f]] == f) included[f] = 0;
  return included;
}

// Writes log lines and changes nothing. plan calls it only when debug logging is on, because the
// lists are costly to build.
void report(const Summaries& files, const CompilePlan& plan, const std::vector<std::string>& names) {
  ZLOG_DEBUG("auto-configuration: {} files compiled on their own, {} only through `include", plan.compile_roots.size(),
             files.size() - plan.compile_roots.size());

  std::vector<std::string_view> unincluded;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (is_header(files[i].first) && !plan.all_include_names.contains(names[i])) unincluded.push_back(files[i].first);
  if (!unincluded.empty()) {
    std::vector<std::string_view> examples(unincluded.begin(),
                                           unincluded.begin() + std::min<std::size_t>(5, unincluded.size()));
    ZLOG_DEBUG("auto-configuration: {} headers are included by no file and not compiled, e.g. {}", unincluded.size(),
               fmt::join(examples, ", "));
  }

  NameSet present(names.begin(), names.end());
  std::vector<std::string_view> missing;  // all_include_names is ordered by bytes already
  for (const auto& name : plan.all_include_names)
    if (name != "uvm_macros.svh" && !present.contains(name)) missing.push_back(name);
  if (!missing.empty()) {
    std::vector<std::string_view> shown(missing.begin(), missing.begin() + std::min<std::size_t>(20, missing.size()));
    ZLOG_DEBUG("auto-configuration: {} included files are not in the folder: {}", missing.size(),
               fmt::join(shown, ", "));
  }

  std::map<std::string_view, std::vector<std::string_view>> declarers;
  for (const auto& [path, summary] : files) {
    for (const auto& pkg : summary.packages) {
      auto& list = declarers[pkg];
      // Files are visited one after another, so a file that declares a package twice has its own
      // path at the back of the list and is counted once.
      if (list.empty() || list.back() != path) list.push_back(path);
    }
  }
  std::erase_if(declarers, [](const auto& kv) { return kv.second.size() < 2; });
  if (!declarers.empty()) {
    ZLOG_DEBUG("auto-configuration: {} packages are defined in more than one file; uses pick the nearest copy that fits",
               declarers.size());
    for (const auto& [pkg, list] : declarers)
      ZLOG_DEBUG("auto-configuration:   package {}: {}", pkg, fmt::join(list, ", "));
  }

  for (std::size_t k = 0; k < plan.compile_order.size(); ++k)
    ZLOG_TRACE("auto-configuration: compile order {}: {}", k + 1, files[plan.compile_order[k]].first);
}

}  // namespace

// The order of files affects the result: when two roots declare the same package, the earlier one
// becomes its definer. Headers, files with top-level statements and most included files get no
// place of their own in the compile list.
CompilePlan plan(const Summaries& files) {
  CompilePlan out;
  const std::size_t n = files.size();

  std::vector<std::string> names(n);
  boost::unordered_flat_map<std::string, std::vector<std::size_t>> files_by_name;
  NameSet unconditional_names;
  for (std::size_t i = 0; i < n; ++i) {
    // File names are repaired in the same way as the source text, so a name with invalid bytes can
    // still equal the name in an include.
    names[i] = utf8::lossy(paths::file_name(files[i].first));
    files_by_name[names[i]].push_back(i);
    const SourceSummary& s = files[i].second;
    out.all_include_names.insert(s.include_names.begin(), s.include_names.end());
    unconditional_names.insert(s.unconditional_includes.begin(), s.unconditional_includes.end());
  }

  // 1. Every folder that holds a source.
  FolderList folders{out.found_include_dirs, {}};
  for (const auto& [path, summary] : files) {
    auto parent = paths::parent(path);
    folders.add(parent ? *parent : std::string_view());
  }

  // 2. Includes with a folder part: the folder from which each one reaches a
  // file (`by_path`; none when the include is looked up by its base name).
  boost::unordered_flat_map<std::string_view, std::vector<std::size_t>> by_path;
  {
    std::vector<std::string_view> include_paths;
    for (const auto& [path, summary] : files)
      include_paths.insert(include_paths.end(), summary.include_paths.begin(), summary.include_paths.end());
    std::sort(include_paths.begin(), include_paths.end());
    include_paths.erase(std::unique(include_paths.begin(), include_paths.end()), include_paths.end());
    for (std::string_view p : include_paths) {
      const auto parts = split_slash(p);
      const std::string base(parts.back());
      // Absolute paths and paths with ".." cannot be matched by their trailing components. They
      // get no entry in by_path, so step 3 looks them up by base name.
      if (p.starts_with('/') || std::find(parts.begin(), parts.end(), "..") != parts.end()) continue;
      std::vector<std::size_t>& matched = by_path[p];
      if (auto it = files_by_name.find(base); it != files_by_name.end()) {
        for (std::size_t f : it->second) {
          const auto comps = paths::components(files[f].first);
          // At least one component must remain in front of the include's own parts. For inc/a.svh
          // and the file /p/rtl/inc/a.svh the last two components agree, and going up two parents
          // gives /p/rtl, the folder from which the include resolves.
          if (comps.size() <= parts.size()) continue;
          bool equal = true;
          for (std::size_t k = 0; k < parts.size() && equal; ++k)
            equal = comps[comps.size() - 1 - k].text == parts[parts.size() - 1 - k];
          if (!equal) continue;
          matched.push_back(f);
          std::string_view folder = files[f].first;
          for (std::size_t k = 0; k < parts.size(); ++k) folder = paths::parent(folder).value_or(std::string_view());
          folders.add(folder);
        }
      }
    }
  }

  // 3. Compile roots.
  std::vector<std::vector<std::size_t>> reaches(n);
  for (std::size_t f = 0; f < n; ++f) {
    // A bare name reaches every file that bears it, in whatever folder, so each of several copies
    // counts as included.
    auto by_name = [&](std::string_view name) {
      if (auto it = files_by_name.find(std::string(name)); it != files_by_name.end())
        reaches[f].insert(reaches[f].end(), it->second.begin(), it->second.end());
    };
    const SourceSummary& s = files[f].second;
    for (const auto& name : s.plain_includes) by_name(name);
    for (const auto& p : s.include_paths) {
      auto it = by_path.find(std::string_view(p));
      if (it != by_path.end() && !it->second.empty()) {
        reaches[f].insert(reaches[f].end(), it->second.begin(), it->second.end());
      } else {
        by_name(split_slash(p).back());
      }
    }
  }
  const std::vector<char> included = included_files(files, reaches);
  std::vector<char> is_root(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& [path, summary] = files[i];
    if (is_header(path)) continue;
    // An included file that declares packages is still compiled on its own if each include of it
    // sits in a conditional: that branch may be off, and the package would then be missing.
    const bool candidate = !included[i] || (!summary.packages.empty() && !unconditional_names.contains(names[i]));
    if (!candidate) continue;
    if (summary.top_level_statements) {
      // An initial block outside a module makes sense only as text pasted into one, so such a file
      // is left out of the roots even if nothing includes it.
      ZLOG_DEBUG("auto-configuration: {} has statements outside any module: compiled only where it is included", path);
      continue;
    }
    is_root[i] = 1;
    out.compile_roots.push_back(i);
  }

  // 4. Package definers from the roots' own declarations.
  for (std::size_t r : out.compile_roots)
    for (const auto& pkg : files[r].second.packages) out.package_definer.emplace(pkg, r);

  // 5. Facts of every root over the files it includes, transitively.
  // visited_by[f] names the root whose walk last reached f, so one table
  // serves every walk without being cleared.
  std::vector<std::size_t> visited_by(n, n);
  for (std::size_t r : out.compile_roots) {
    RootFacts& facts = out.facts[r];
    std::vector<std::size_t> work{r};
    while (!work.empty()) {
      const std::size_t f = work.back();
      work.pop_back();
      // A file can be on the work list several times; this test handles it once per root and also
      // ends include cycles. The initial value n matches no root.
      if (visited_by[f] == r) continue;
      visited_by[f] = r;
      const SourceSummary& s = files[f].second;
      facts.used_names.insert(s.scoped_names.begin(), s.scoped_names.end());
      facts.define_total += s.define_count;
      facts.declaration_total += s.declaration_count;
      // emplace keeps an existing entry. The roots' own declarations were entered in step 4, so a
      // root that merely includes a package's file does not displace the root that declares it.
      for (const auto& pkg : s.packages) out.package_definer.emplace(pkg, r);
      for (const auto& inc : s.include_names)
        if (auto it = files_by_name.find(inc); it != files_by_name.end())
          work.insert(work.end(), it->second.begin(), it->second.end());
    }
  }

  // 6. Order: macro files first, then the package definers, then every root.
  std::vector<char> state(n, 0);
  for (std::size_t r : out.compile_roots) {
    const RootFacts& facts = out.facts[r];
    // A root with macros but no declarations, its includes counted in, goes to the front so that
    // its macros come before the files that may use them. Marking it done keeps visit from adding
    // it again.
    if (facts.define_total > 0 && facts.declaration_total == 0) {
      state[r] = 2;
      out.compile_order.push_back(r);
    }
  }
  std::vector<std::size_t> definers;
  // package_definer is ordered by package name, and one root may define several packages. Sorting
  // and removing repeats gives each definer once, in file order.
  for (const auto& [pkg, r] : out.package_definer) definers.push_back(r);
  std::sort(definers.begin(), definers.end());
  definers.erase(std::unique(definers.begin(), definers.end()), definers.end());
  for (std::size_t r : definers) visit(r, out.facts, out.package_definer, state, out.compile_order);
  for (std::size_t r : out.compile_roots) visit(r, out.facts, out.package_definer, state, out.compile_order);

  // 7. The compile list.
  out.files.reserve(out.compile_order.size());
  for (std::size_t r : out.compile_order) out.files.push_back(files[r].first);

  if (logging::enabled(logging::Level::Debug)) report(files, out, names);
  return out;
}

// ---------------------------------------------------------------------------
// The UVM library and the configuration

std::optional<UvmAddition> uvm_library(const CompilePlan& plan, const Summaries& files,
                                       const project::BuildVariables& variables) {
  // The macro file counts wherever an include names it, even in a file that is no root; uvm_pkg
  // counts when a root, or a file it includes, uses it with "::".
  const bool uses = plan.all_include_names.contains("uvm_macros.svh") ||
                    std::any_of(plan.facts.begin(), plan.facts.end(),
                                [](const auto& kv) { return kv.second.used_names.contains("uvm_pkg"); });
  if (!uses) {
    ZLOG_DEBUG("auto-configuration: the sources do not use UVM");
    return std::nullopt;
  }
  // A copy in the folder is compiled as a root or through one, so adding the library would define
  // the package twice.
  if (auto it = plan.package_definer.find("uvm_pkg"); it != plan.package_definer.end()) {
    ZLOG_DEBUG("auto-configuration: UVM is part of the folder ({})", files[it->second].first);
    return std::nullopt;
  }
  std::optional<std::string> home = project::lookup_variable(variables, "UVM_HOME");
  if (!home) home = project::lookup_variable(variables, "ZANDREL_UVM_HOME");
  if (!home || home->empty()) {
    ZLOG_INFO("auto-configuration: the sources use UVM, but neither UVM_HOME nor zandrel.uvmHome is set, so UVM is "
              "not compiled");
    return std::nullopt;
  }
  // The variable may name either the library's top folder or the source folder itself: src below
  // it is preferred, and the folder as given is used when there is no src.
  std::string base = paths::join(*home, "src");
  if (!fsx::is_dir(base)) base = *home;
  std::string package = paths::join(base, "uvm_pkg.sv");
  auto meta = fsx::metadata(package);
  if (!meta || !meta->is_file()) {
    ZLOG_INFO("auto-configuration: the sources use UVM, but there is no uvm_pkg.sv in {} (UVM_HOME or "
              "zandrel.uvmHome)",
              base);
    return std::nullopt;
  }
  ZLOG_DEBUG("auto-configuration: the sources use UVM; compiling it from {}", base);
  return UvmAddition{std::move(package), std::move(base)};
}

// Cancelling does not stop this function early: the walk returns what it has, the remaining files
// are scanned as empty text, and an invocation still comes back. It then describes just part of
// the folder.
project::BuildInvocation configure(const std::string& root, const project::BuildVariables& variables,
                                   project::BuildProgress& progress, const ConfigureOptions& options) {
  progress.enter(project::BuildPhase::LookingForSources, 0);
  ZLOG_DEBUG("auto-configuration: scanning {} for sources", root);
  const auto patterns = read_gitignore(root);
  WalkResult found = walk(root, patterns, progress, options.file_limit);
  // Must come before the scan, because the summaries take over this order and plan decides ties by
  // it.
  if (found.completed) std::stable_sort(found.files.begin(), found.files.end(), path_less);

  progress.enter(project::BuildPhase::Examining, found.files.size());
  // Sized in advance so that each task writes its own slot without a lock, and the summaries keep
  // the order of the files whichever thread finishes first. parallel_for returns when all slots
  // are filled, so plan sees them complete.
  Summaries summaries(found.files.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, found.files.size()),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i != range.end(); ++i)
                        summaries[i] = scan_job(found.files[i], progress);
                    });

  CompilePlan compile = plan(summaries);
  auto uvm = uvm_library(compile, summaries, variables);

  project::BuildInvocation inv;
  inv.mode = "default";
  inv.auto_configured = true;
  inv.limit_reached = found.limit_reached;
  if (uvm) {
    // The package file is put ahead of the folder's files because they use it, and its include
    // folder likewise comes first in the list.
    inv.files.push_back(uvm->package_file);
    inv.include_dirs.push_back(uvm->include_dir);
  }
  inv.files.insert(inv.files.end(), compile.files.begin(), compile.files.end());
  inv.include_dirs.insert(inv.include_dirs.end(), compile.found_include_dirs.begin(), compile.found_include_dirs.end());
  ZLOG_DEBUG("auto-configuration: {} files to compile, {} include directories", inv.files.size(),
             inv.include_dirs.size());
  return inv;
}

}  // namespace zandrel::autocfg
