// The Windows path grammar as plain string functions, used on every host:
// prefixes (drive letters, UNC, verbatim "\\?\" and device "\\.\"), components,
// the absolute test, joining and lexical normalisation. POSIX paths are the
// special case without a prefix.
#ifndef ZANDREL_BASE_PATHS_H
#define ZANDREL_BASE_PATHS_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zandrel::paths {

inline bool is_separator(char c) { return c == '/' || c == '\\'; }

enum class PrefixKind {
  Verbatim,      // \\?\name
  VerbatimUnc,   // \\?\UNC\server\share
  VerbatimDisk,  // \\?\C:
  DeviceNs,      // \\.\name
  Unc,           // \\server\share
  Disk,          // C:
};

struct Prefix {
  PrefixKind kind;
  std::string_view name;   // verbatim or device name, server, or the drive ("C:")
  std::string_view share;  // share of the UNC forms, else empty
  std::size_t length;      // bytes of the path taken by the prefix

  bool verbatim() const {
    return kind == PrefixKind::Verbatim || kind == PrefixKind::VerbatimUnc || kind == PrefixKind::VerbatimDisk;
  }
  // Every prefix but a plain drive implies a root.
  bool implies_root() const { return kind != PrefixKind::Disk; }
};

// Either separator starts the forms; inside a verbatim prefix only "\" separates.
std::optional<Prefix> parse_prefix(std::string_view path);

enum class ComponentKind { Prefix, RootDir, CurDir, ParentDir, Normal };

struct Component {
  ComponentKind kind;
  std::string_view text;
  bool operator==(const Component&) const = default;
};

// Components in order. Repeated separators and "." are dropped (a leading "."
// of a relative path stays, and verbatim paths keep "." as written).
std::vector<Component> components(std::string_view path);

// A separator after the prefix, or a prefix that implies one.
bool has_root(std::string_view path);
// A prefix and a root (a POSIX path only needs the root "/").
bool is_absolute(std::string_view path);

// `rel` appended to `base`: an absolute `rel`, or one with a prefix, replaces
// `base`; a rooted `rel` keeps only the prefix of `base`.
std::string join(std::string_view base, std::string_view rel);

// Lexical normalisation without touching the file system: "." dropped, ".."
// folded against the name before it. A ".." with no name to remove is kept in
// a relative path; right after a root or prefix it is dropped, or kept when
// `keep_parent_at_root` is set. Prefixes are kept as written and components
// joined with the path's preferred separator.
std::string normalize_components(std::string_view path, bool keep_parent_at_root);

// `normalize_components` that drops ".." at a root; verbatim paths ("\\?\")
// are returned as they stand.
std::string normalize(std::string_view path);

// Separator used when a path is rebuilt: "\" for paths with a Windows prefix or
// holding a "\" and no "/", else "/".
char preferred_separator(std::string_view path);

// Last name component ("" when the path ends in a root or prefix).
std::string_view file_name(std::string_view path);
// Everything before the last component, without trailing separators, when
// there is a last component.
std::optional<std::string_view> parent(std::string_view path);

// Whether two components name the same thing: names byte for byte, drive
// letters without regard to case, any two root separators.
bool same_component(const Component& a, const Component& b);

// `parent` and `file_name` from one pass over the components; none when the
// last component is not a name.
struct ParentAndName {
  std::string_view parent;
  std::string_view name;
};
std::optional<ParentAndName> parent_and_name(std::string_view path);

// Component-wise equality: separators and repeated separators do not matter;
// drive letters compare without regard to case.
bool equivalent(std::string_view a, std::string_view b);

// A text that is equal for two paths exactly when `equivalent` holds, for use
// as a hash-map key (drive letters upper-cased, separators unified).
std::string comparison_key(std::string_view path);

// `base` followed by one name, which is never read as a prefix or a root: a
// listed name such as "c:x" stays a child of `base`.
std::string join_name(std::string_view base, std::string_view name);

// True when the components of `path` begin with all the components of `base`
// (compared as `equivalent` compares them).
bool starts_with(std::string_view path, std::string_view base);

}  // namespace zandrel::paths

#endif  // ZANDREL_BASE_PATHS_H
