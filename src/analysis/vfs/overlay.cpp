// Reading through a store with the substitute texts of an overlay in front.
#include "analysis/vfs/vfs.h"

namespace zandrel::vfs {

SharedText OverlayView::text_of(FileId file) {
  if (auto it = overlay_->texts.find(file); it != overlay_->texts.end()) return it->second.text;
  // Never an editor text that the overlay lacks: the disk text only.
  auto loaded = store_.load_text(file, false);
  return loaded ? loaded->first : nullptr;
}

SharedText OverlayView::shared_text(FileId file) {
  if (!overlay_) return store_.shared_text(file);
  return text_of(file);
}

std::optional<TextAndTokens> OverlayView::text_and_tokens(FileId file) {
  if (!overlay_) return store_.text_and_tokens(file);
  SharedText text = text_of(file);
  if (!text) return std::nullopt;
  // The store's own cache serves when it holds this very text.
  auto stored = store_.text_and_tokens(file);
  if (stored && stored->text == text) return stored;

  // Held while lexing, so that each substitute text is lexed once.
  std::lock_guard lock(overlay_->tokens_lock);
  if (auto it = overlay_->tokens.find(file); it != overlay_->tokens.end() && it->second.text == text)
    return it->second;
  auto tokens = lexer::share(store_.lex_file(stored, text, file));
  TextAndTokens pair{std::move(text), std::move(tokens)};
  overlay_->tokens.insert_or_assign(file, pair);
  return pair;
}

bool OverlayView::exists(std::string_view path) {
  if (!overlay_) return store_.exists(path);
  if (auto id = store_.lookup(path); id && overlay_->texts.contains(*id)) return true;
  return store_.exists_on_disk(path);
}

std::optional<FileId> OverlayView::find_file(std::string_view path, bool) {
  return store_.existing_file(path, overlay_);
}

}  // namespace zandrel::vfs
