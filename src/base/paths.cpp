/*
 * Splits, joins, normalises and compares Windows and Unix style paths as text alone, without
 * asking the file system. `parse_prefix` finds a leading drive, share, verbatim or device form,
 * and `components` uses it to cut the path into typed pieces that the parent, naming and
 * comparison functions work on. Those pieces are views into the caller's text, which must outlive
 * them. Verbatim paths are split at "\" only, so the prefix has to be known before a separator can
 * be judged.
 */
#include "base/paths.h"

#include <algorithm>

namespace zandrel::paths {

namespace {

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Byte i of the path with "/" read as "\" (the prefix forms accept both in
// their first eight bytes).
char prefix_char(std::string_view p, std::size_t i) {
  // The NUL stands for "past the end" and matches no character of the prefix forms.
  if (i >= p.size()) return '\0';
  char c = p[i];
  return (i < 8 && c == '/') ? '\\' : c;
}

bool starts_with_prefix(std::string_view p, std::size_t at, std::string_view what) {
  if (p.size() < at + what.size()) return false;
  for (std::size_t i = 0; i < what.size(); ++i)
    if (prefix_char(p, at + i) != what[i]) return false;
  return true;
}

// In a verbatim path "/" is an ordinary character of a name, so only "\" separates there.
bool sep_for(char c, bool verbatim) { return verbatim ? c == '\\' : is_separator(c); }

// The next component of `p` from `at`: its text, and the position after the
// separator that ends it (or the end).
std::pair<std::string_view, std::size_t> next_component(std::string_view p, std::size_t at, bool verbatim) {
  std::size_t i = at;
  while (i < p.size() && !sep_for(p[i], verbatim)) ++i;
  std::string_view comp = p.substr(at, i - at);
  // For "a/b" from 0 this gives "a" and 2. A doubled separator gives an empty text, which callers
  // have to expect.
  return {comp, i < p.size() ? i + 1 : i};
}

bool has_physical_root(std::string_view path, const std::optional<Prefix>& prefix) {
  std::size_t at = prefix ? prefix->length : 0;
  bool verbatim = prefix && prefix->verbatim();
  return at < path.size() && sep_for(path[at], verbatim);
}

// A path that normalising leaves as it is: "/" separators only, no prefix,
// no empty, "." or ".." component, no trailing separator. Such paths are the
// common case (joined include candidates, listed folders), and answering
// them without rebuilding the text keeps normalisation cheap.
bool plain_normal_form(std::string_view p) {
  // Answered up front, because the loop would see an empty component at the end of "/" and reject
  // it.
  if (p == "/") return true;
  if (p.size() >= 2 && ascii_alpha(p[0]) && p[1] == ':') return false;
  std::size_t start = 0;
  // Runs one step past the last character, so that the end closes the final component as a "/"
  // would. This is how "a/" is rejected: its last component is empty at i = 2.
  for (std::size_t i = 0; i <= p.size(); ++i) {
    if (i < p.size() && p[i] == '\\') return false;
    if (i < p.size() && p[i] != '/') continue;
    const std::string_view comp = p.substr(start, i - start);
    // Only the root of an absolute path stands for an empty component.
    if (comp.empty() ? i != 0 : comp == "." || comp == "..") return false;
    start = i + 1;
  }
  return true;
}

// Where the parent of `path` ends, given its components (the last a name).
std::size_t parent_end(std::string_view path, const std::vector<Component>& comps) {
  // The component's text points into `path`, so the difference of the two pointers is its offset.
  // `comps` must therefore come from this same `path`, not from a copy of it.
  std::size_t end = static_cast<std::size_t>(comps.back().text.data() - path.data());
  auto prefix = parse_prefix(path);
  // The separators before the name are stripped, but never the prefix or the root: "a//b" gives 1
  // ("a"), while "/a" stays at 1 ("/") and "C:\a" at 3 ("C:\").
  std::size_t floor = prefix ? prefix->length : 0;
  if (has_physical_root(path, prefix)) ++floor;
  bool verbatim = prefix && prefix->verbatim();
  while (end > floor && sep_for(path[end - 1], verbatim)) --end;
  return end;
}

}  // namespace

// The verbatim and device forms are tested before the plain share form, which would otherwise take
// "?" or "." for a server name. `length` leaves out the separator after the prefix, so that
// callers can look for a root there: "\\srv\share\x" gives 2 + 3 + 1 + 5 = 11.
std::optional<Prefix> parse_prefix(std::string_view p) {
  if (starts_with_prefix(p, 0, "\\\\")) {
    if (starts_with_prefix(p, 2, "?\\")) {
      if (starts_with_prefix(p, 4, "UNC\\")) {
        auto [server, after_server] = next_component(p, 8, true);
        auto [share, after_share] = next_component(p, after_server, true);
        std::size_t len = 8 + server.size() + (share.empty() ? 0 : 1 + share.size());
        return Prefix{PrefixKind::VerbatimUnc, server, share, len};
      }
      auto [name, after] = next_component(p, 4, true);
      if (name.size() == 2 && ascii_alpha(name[0]) && name[1] == ':')
        return Prefix{PrefixKind::VerbatimDisk, name, {}, 6};
      return Prefix{PrefixKind::Verbatim, name, {}, 4 + name.size()};
    }
    if (starts_with_prefix(p, 2, ".\\")) {
      auto [name, after] = next_component(p, 4, false);
      return Prefix{PrefixKind::DeviceNs, name, {}, 4 + name.size()};
    }
    auto [server, after_server] = next_component(p, 2, false);
    auto [share, after_share] = next_component(p, after_server, false);
    if (!server.empty() && !share.empty())
      return Prefix{PrefixKind::Unc, server, share, 2 + server.size() + 1 + share.size()};
    // A server without a share is no prefix: "\\srv" is then read as a root, a repeated separator
    // and the name "srv".
    return std::nullopt;
  }
  // A drive alone says nothing about a root: "C:x" has the prefix "C:" and stays relative.
  if (p.size() >= 2 && ascii_alpha(p[0]) && p[1] == ':') return Prefix{PrefixKind::Disk, p.substr(0, 2), {}, 2};
  return std::nullopt;
}

std::vector<Component> components(std::string_view path) {
  std::vector<Component> out;
  // One allocation: a path has at most one component more than separators
  // (a prefix adds one).
  out.reserve(static_cast<std::size_t>(std::count_if(path.begin(), path.end(), is_separator)) + 2);
  auto prefix = parse_prefix(path);
  bool verbatim = prefix && prefix->verbatim();
  std::size_t at = 0;
  if (prefix) {
    out.push_back({ComponentKind::Prefix, path.substr(0, prefix->length)});
    at = prefix->length;
  }
  bool rooted = false;
  if (at < path.size() && sep_for(path[at], verbatim)) {
    out.push_back({ComponentKind::RootDir, path.substr(at, 1)});
    rooted = true;
    ++at;
  }
  bool first = true;
  while (at < path.size()) {
    auto [comp, next] = next_component(path, at, verbatim);
    if (comp.empty()) {
      // repeated separator
    } else if (comp == ".") {
      // Elsewhere "." adds nothing and is dropped: "./a/./b" gives ".", "a" and "b". A verbatim
      // path keeps it as written.
      if (verbatim || (first && !prefix && !rooted)) out.push_back({ComponentKind::CurDir, comp});
    } else if (comp == "..") {
      // Kept and not resolved here; `normalize_components` does that.
      out.push_back({ComponentKind::ParentDir, comp});
    } else {
      out.push_back({ComponentKind::Normal, comp});
    }
    first = false;
    at = next;
  }
  return out;
}

bool has_root(std::string_view path) {
  auto prefix = parse_prefix(path);
  return (prefix && prefix->implies_root()) || has_physical_root(path, prefix);
}

// Stricter than `has_root` for paths without a prefix: "\a" has a root but is not absolute, while
// "/a" is both.
bool is_absolute(std::string_view path) {
  auto prefix = parse_prefix(path);
  if (prefix) return prefix->implies_root() || has_physical_root(path, prefix);
  return !path.empty() && path[0] == '/';
}

// Without a prefix, "\" is chosen only when the path has "\" and no "/"; mixed paths and single
// names get "/".
char preferred_separator(std::string_view path) {
  if (parse_prefix(path)) return '\\';
  bool back = path.find('\\') != std::string_view::npos;
  bool fwd = path.find('/') != std::string_view::npos;
  return (back && !fwd) ? '\\' : '/';
}

std::string join(std::string_view base, std::string_view rel) {
  if (rel.empty()) return std::string(base);
  if (base.empty()) return std::string(rel);
  auto rel_prefix = parse_prefix(rel);
  if (rel_prefix || is_absolute(rel)) return std::string(rel);
  // Reached only with a leading "\", since a leading "/" already counted as absolute above: "C:\x"
  // joined with "\a" gives "C:\a".
  if (is_separator(rel[0])) {
    // Rooted without a prefix: keeps only the prefix of the base.
    auto base_prefix = parse_prefix(base);
    std::string out(base_prefix ? base.substr(0, base_prefix->length) : std::string_view());
    out += rel;
    return out;
  }
  std::string out(base);
  auto base_prefix = parse_prefix(base);
  // A separator after a bare drive would change the meaning: "C:" joined with "x" must give "C:x",
  // which is relative to the drive's current folder, and not "C:\x".
  bool bare_drive = base_prefix && base_prefix->kind == PrefixKind::Disk && base.size() == 2;
  bool verbatim = base_prefix && base_prefix->verbatim();
  if (!bare_drive && !sep_for(out.back(), verbatim)) out += preferred_separator(base);
  out += rel;
  return out;
}

// Works as a stack: a ".." takes away the name before it, and one with no name to take is kept,
// unless the path has a root and `keep_parent_at_root` is false. So "a/../../b" gives "../b", and
// "/../a" gives "/a" or, when kept, "/../a". The result can be empty, as for "." or "a/..".
std::string normalize_components(std::string_view path, bool keep_parent_at_root) {
  if (plain_normal_form(path)) return std::string(path);
  auto comps = components(path);
  bool drop_parent_at_root = !keep_parent_at_root && has_root(path);
  std::vector<Component> kept;
  kept.reserve(comps.size());
  for (const auto& c : comps) {
    switch (c.kind) {
      case ComponentKind::CurDir:
        break;
      case ComponentKind::ParentDir:
        if (!kept.empty() && kept.back().kind == ComponentKind::Normal)
          kept.pop_back();
        else if (!drop_parent_at_root)
          kept.push_back(c);
        break;
      default:
        kept.push_back(c);
    }
  }
  char sep = preferred_separator(path);
  auto prefix = parse_prefix(path);
  std::string out;
  out.reserve(path.size());
  // Set when the next name needs a separator before it. It stays false after a drive, so that
  // "C:a" does not turn into "C:\a".
  bool need_sep = false;
  for (const auto& c : kept) {
    switch (c.kind) {
      case ComponentKind::Prefix:
        out += c.text;
        // "\\srv\share" and the verbatim and device forms imply a root of their own.
        need_sep = prefix && prefix->implies_root();
        break;
      case ComponentKind::RootDir:
        out += sep;
        need_sep = false;
        break;
      default:
        if (need_sep) out += sep;
        out += c.text;
        need_sep = true;
    }
  }
  return out;
}

std::string normalize(std::string_view path) {
  // Windows takes verbatim paths literally, so resolving "." or ".." in them could name another
  // file.
  if (path.size() > 3 && path.substr(0, 4) == "\\\\?\\") return std::string(path);
  return normalize_components(path, false);
}

// Trailing separators and a trailing "." do not count: "a/b/" and "a/b/." both give "b". A path
// that ends in ".." has no file name.
std::string_view file_name(std::string_view path) {
  auto comps = components(path);
  if (comps.empty() || comps.back().kind != ComponentKind::Normal) return {};
  return comps.back().text;
}

// A single relative name has an empty parent, not a missing one; only an empty path, a root or a
// bare prefix gives nothing. The cut is purely textual, so the parent of "a/.." is "a".
std::optional<std::string_view> parent(std::string_view path) {
  auto comps = components(path);
  if (comps.empty()) return std::nullopt;
  const auto& last = comps.back();
  if (last.kind == ComponentKind::Prefix || last.kind == ComponentKind::RootDir) return std::nullopt;
  return path.substr(0, parent_end(path, comps));
}

// Parses the path once for both answers. Unlike `parent`, it refuses a path whose last component
// is "." or "..".
std::optional<ParentAndName> parent_and_name(std::string_view path) {
  auto comps = components(path);
  if (comps.empty() || comps.back().kind != ComponentKind::Normal) return std::nullopt;
  return ParentAndName{path.substr(0, parent_end(path, comps)), comps.back().text};
}

// Roots match whichever separator they are written with, and drive letters match in either case.
// Everything else, server and share names included, is compared byte for byte, and "C:" does not
// match "\\?\C:".
bool same_component(const Component& a, const Component& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case ComponentKind::RootDir:
      return true;
    case ComponentKind::Prefix: {
      auto pa = parse_prefix(a.text);
      auto pb = parse_prefix(b.text);
      if (!pa || !pb || pa->kind != pb->kind || pa->share != pb->share) return false;
      if (pa->kind == PrefixKind::Disk || pa->kind == PrefixKind::VerbatimDisk)
        return ascii_upper(pa->name[0]) == ascii_upper(pb->name[0]);
      return pa->name == pb->name;
    }
    default:
      return a.text == b.text;
  }
}

// Repeated and trailing separators make no difference, but ".." is not resolved and a leading "."
// counts: "a//b/" equals "a/b", while "./a" does not equal "a".
bool equivalent(std::string_view a, std::string_view b) {
  auto ca = components(a);
  auto cb = components(b);
  if (ca.size() != cb.size()) return false;
  for (std::size_t i = 0; i < ca.size(); ++i)
    if (!same_component(ca[i], cb[i])) return false;
  return true;
}

// Compares whole components, so "/ab" does not start with "/a". An empty base matches every path.
bool starts_with(std::string_view path, std::string_view base) {
  auto cp = components(path);
  auto cb = components(base);
  if (cb.size() > cp.size()) return false;
  for (std::size_t i = 0; i < cb.size(); ++i)
    if (!same_component(cp[i], cb[i])) return false;
  return true;
}

// Gives equal keys to paths that `equivalent` holds equal, by writing each component as a kind
// digit, its text and a NUL. The key of a base folder is thus a leading part of the keys of paths
// below it. Any change to `same_component` has to be carried over here.
std::string comparison_key(std::string_view path) {
  std::string key;
  key.reserve(path.size() + 8);
  // This shortcut must write the same bytes as the general loop below, since one path may take it
  // and an equivalent one, such as "a//b" beside "a/b", may not.
  if (plain_normal_form(path)) {
    // The components are an optional root and names split at "/".
    std::size_t at = 0;
    if (!path.empty() && path[0] == '/') {
      key += static_cast<char>('0' + static_cast<int>(ComponentKind::RootDir));
      key += '\0';
      at = 1;
    }
    while (at < path.size()) {
      std::size_t end = path.find('/', at);
      if (end == std::string_view::npos) end = path.size();
      key += static_cast<char>('0' + static_cast<int>(ComponentKind::Normal));
      key.append(path.substr(at, end - at));
      key += '\0';
      at = end + 1;
    }
    return key;
  }
  for (const auto& c : components(path)) {
    key += static_cast<char>('0' + static_cast<int>(c.kind));
    if (c.kind == ComponentKind::Prefix) {
      auto p = parse_prefix(c.text);
      key += static_cast<char>('0' + static_cast<int>(p->kind));
      if (p->kind == PrefixKind::Disk || p->kind == PrefixKind::VerbatimDisk) {
        // Upper case, because `same_component` ignores the case of drive letters.
        key += ascii_upper(p->name[0]);
        key += ':';
      } else {
        key += p->name;
      }
      // Keeps name and share apart, so that "ab" with "c" and "a" with "bc" get different keys.
      key += '\x01';
      key += p->share;
    } else if (c.kind != ComponentKind::RootDir) {
      key += c.text;
    }
    key += '\0';
  }
  return key;
}

// Appends `name` without looking at it, unlike `join`: a rooted name does not replace the base
// ("a" with "/b" gives "a//b"), and an empty one still leaves a separator ("a/"). Meant for a
// single plain name.
std::string join_name(std::string_view base, std::string_view name) {
  std::string out(base);
  if (out.empty()) {
    out += name;
    return out;
  }
  auto prefix = parse_prefix(base);
  bool bare_drive = prefix && prefix->kind == PrefixKind::Disk && base.size() == 2;
  bool verbatim = prefix && prefix->verbatim();
  if (!bare_drive && !sep_for(out.back(), verbatim)) out += preferred_separator(base);
  out += name;
  return out;
}

}  // namespace zandrel::paths
