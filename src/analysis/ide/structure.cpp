/*
 * Classifies a name by its ending alone; the size test rejects the bare suffix.
 */
#include "analysis/ide/structure.h"

namespace zandrel::structure {

bool is_phase_name(std::string_view name) {
  constexpr std::string_view kSuffix = "_phase";
  return name.size() > kSuffix.size() && name.ends_with(kSuffix);
}

}  // namespace zandrel::structure
