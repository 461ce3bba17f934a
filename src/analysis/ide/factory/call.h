// The record of one UVM factory override call, kept apart so that the
// model records of the views can hold it.
#ifndef ZANDREL_ANALYSIS_IDE_FACTORY_CALL_H
#define ZANDREL_ANALYSIS_IDE_FACTORY_CALL_H

#include <cstddef>
#include <string>

#include "analysis/world/world.h"

namespace zandrel::factory {

// One recognised override call.
struct OverrideCall {
  std::size_t token = 0;  // the method-name token in the searched slice
  std::string path;       // an instance override's path pattern, quotes removed
  world::ItemRef overridden;
  world::ItemRef replacement;
  Span span;  // of the method-name token
  bool instance = false;
  bool relative = false;  // the path is relative to the calling component
  bool replace = true;
  bool replace_not_literal = false;
  bool parameterized = false;  // a class was written with #(...)
  bool by_name = false;        // the classes were given as type-name strings
  friend bool operator==(const OverrideCall&, const OverrideCall&) = default;
};

}  // namespace zandrel::factory

#endif  // ZANDREL_ANALYSIS_IDE_FACTORY_CALL_H
