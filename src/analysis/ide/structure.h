// Names the per-file structure answer recognises.
#pragma once

#include <string_view>

namespace zandrel::structure {

// Whether the name is a UVM phase method name: some text, then "_phase".
bool is_phase_name(std::string_view name);

}  // namespace zandrel::structure
