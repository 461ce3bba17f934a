// The documentation texts of the lint rules, one table per family of rules.
// Each family's topic file owns its table; docs.cpp looks texts up across
// all of them.
#ifndef ZANDREL_ANALYSIS_LINT_RULES_DOCS_TEXTS_H
#define ZANDREL_ANALYSIS_LINT_RULES_DOCS_TEXTS_H

#include <span>
#include <string_view>
#include <vector>

namespace zandrel::docs {

struct DocText {
  std::string_view id;
  std::string_view text;
};

// The rules about lint comments (waivers and suppressions).
std::span<const DocText> comment_rule_docs();

// The statement rules: randomize() and $cast results, reporting tasks in classes.
std::span<const DocText> statement_rule_docs();

// The UVM factory rules: registration macros, constructors, components made with new.
std::span<const DocText> factory_rule_docs();

// The naming, class-declaration and file-layout rules.
std::span<const DocText> layout_rule_docs();

// The time-unit rules and the coverage rules.
std::span<const DocText> time_coverage_rule_docs();
// The UVM API, macro-use, reporting and sequence rules.
std::span<const DocText> uvm_api_rule_docs();
// The rules about overrides of UVM methods and the names given to the factory's create.
std::span<const DocText> override_rule_docs();
// The text and layout rules: whitespace, formatter drift, encoding, line length, end labels and
// comments, TODOs.
std::span<const DocText> text_rule_docs();

// Every rule ID the store holds a text under, family by family (docs.cpp).
// The store and the registry must name the same rules, each once.
std::vector<std::string_view> stored_doc_ids();

}  // namespace zandrel::docs

#endif  // ZANDREL_ANALYSIS_LINT_RULES_DOCS_TEXTS_H
