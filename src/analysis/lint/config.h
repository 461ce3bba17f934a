// The lint configuration: what a project's .zandrel/lint.json files say and
// the tables they are checked against.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zandrel::config {

// One rule of the style guide: an ID of three upper-case letters naming an
// area, a hyphen and a number, and its category (0, 1 or 2).
struct StyleGuideRule {
  std::string_view id;
  std::uint8_t category = 0;
};

inline constexpr std::size_t kStyleGuideRuleCount = 190;

// Every rule of the style guide, by area in the guide's order, each area's
// rules in number order.
extern const std::array<StyleGuideRule, kStyleGuideRuleCount> STYLE_GUIDE_RULES;

// Whether the text has the form of a style-guide reference: three upper-case
// ASCII letters, "-", then one or more ASCII digits.
bool has_guide_form(std::string_view text);
// Whether the text is the ID of a rule of the style guide.
bool is_style_guide_rule(std::string_view id);

}  // namespace zandrel::config
