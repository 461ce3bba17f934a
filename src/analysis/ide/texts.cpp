// Display texts of small records that several editor features show.
#include <utility>

#include "analysis/ide/ide.h"
#include "syntax/macro_table.h"

namespace zandrel::ide {

std::vector<std::string> collect_item_texts(const std::vector<macro_table::MacroParam>& params) {
  std::vector<std::string> out;
  out.reserve(params.size());
  for (const macro_table::MacroParam& param : params) {
    std::string text(param.name.view());
    if (param.default_value) {
      text += " = ";
      bool first = true;
      for (const lexer::Token& token : *param.default_value) {
        if (!std::exchange(first, false)) text += ' ';
        if (token.kind == lexer::TokenKind::Directive) text += '`';
        text += token.view();
      }
    }
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace zandrel::ide
