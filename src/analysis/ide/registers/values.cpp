// The builder's start state and the texts of model values.
#include "analysis/ide/registers/registers.h"

namespace zandrel::registers {

// The top class becomes block 0, the index that block_tree and register_at read as the top of a
// model.
ModelBuilder::ModelBuilder(const world::World& w, world::ItemRef top_class, std::string class_name) : world(&w) {
  ModelBlock top;
  top.name = std::move(class_name);
  top.class_ref = top_class;
  blocks.push_back(std::move(top));
}

// Reads a file's tokens on first use and answers later calls from token_cache. The reference
// points into that cache, so it must not outlive the builder.
const vfs::TokenList& ModelBuilder::tokens_of(FileId file) {
  const auto found = token_cache.find(file);
  if (found != token_cache.end()) return found->second;
  return token_cache.emplace(file, world::file_tokens(*world, file)).first->second;
}

std::string value_text(const ModelValue& value) {
  if (value.is_number()) return wide::hex_text(value.number);
  return value.text;
}

// Moves the text out, so the caller must not rely on `value.text` afterwards.
std::string value_into_text(ModelValue&& value) {
  if (value.is_number()) return wide::hex_text(value.number);
  return std::move(value.text);
}

std::optional<U128> value_number(const ModelValue& value) {
  if (!value.is_number()) return std::nullopt;
  return value.number;
}

std::string all_ones_text(U128 bits, bool all) {
  // `all` overrides `bits`; otherwise 8 bits give the text of 255.
  return wide::hex_text(all ? wide::kAllOnes : wide::low_bits(wide::kAllOnes, bits));
}

}  // namespace zandrel::registers
