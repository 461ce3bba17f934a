// Reading through an overlay view: substitute texts first, then disk texts,
// never editor texts that the overlay lacks; each substitute lexed once.
#include <gtest/gtest.h>

#include "analysis/vfs/vfs.h"
#include "project/fs_fixture.h"
#include "syntax/lexer.h"

namespace zandrel::vfs {
namespace {

using zandrel::testing::FakeFileSystem;
using zandrel::testing::TempDir;

// Checks what an OverlayView answers once its overlay and the store have drifted apart. A test
// sets editor texts, takes the overlay with open_files(), changes or closes files afterwards and
// then reads through the view. That order is what is tested: a text set before open_files() is a
// substitute, while one set after it must stay unseen. The helper makes a new shared object per
// call, because texts count as the same by pointer and not by content.
SharedText overlay_text(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

struct OverlayFixture : ::testing::Test {
  TempDir t;
  Vfs store;
  // The disk texts name their modules a_disk and b_disk, unlike the editor texts, so the token at
  // index 1, the name after `module`, tells which text answered.
  std::string a = t.file("a.sv", "module a_disk; endmodule\n");
  std::string b = t.file("b.sv", "module b_disk; endmodule\n");
};

TEST_F(OverlayFixture, FileChangedAfterTheOverlayIsLexedOnceIntoTheOverlay) {
  const FileId ia = store.set_text(a, overlay_text("module a1; endmodule\n"), 1);
  auto overlay = store.open_files();
  // Replaces the store's text after the overlay was taken. The store's tokens now belong to a2, so
  // the view has to lex the overlay's a1 itself.
  store.set_text(a, overlay_text("module a2; endmodule\n"), 2);
  OverlayView view(store, overlay.get());

  auto first = view.text_and_tokens(ia);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, overlay->texts.at(ia).text);
  EXPECT_EQ(first->tokens->at(1).view(), "a1");
  EXPECT_EQ(*first->tokens, lexer::lex(*first->text, ia));
  EXPECT_EQ(view.shared_text(ia), first->text);

  auto second = view.text_and_tokens(ia);
  // Compares pointers, not lists: a second lexing would give equal tokens at another address and
  // fail here.
  EXPECT_EQ(second->tokens, first->tokens);
  ASSERT_EQ(overlay->tokens.count(ia), 1u);
  EXPECT_EQ(overlay->tokens.at(ia).tokens, first->tokens);
  // The store itself answers the newer text.
  EXPECT_EQ(store.text_and_tokens(ia)->tokens->at(1).view(), "a2");
}

TEST_F(OverlayFixture, UnchangedFileIsAnsweredWithTheStoresOwnTokens) {
  const FileId ia = store.set_text(a, overlay_text("module a1; endmodule\n"), 1);
  auto overlay = store.open_files();
  OverlayView view(store, overlay.get());
  auto stored = store.text_and_tokens(ia);
  auto seen = view.text_and_tokens(ia);
  EXPECT_EQ(seen->tokens, stored->tokens);
  // Nothing was lexed into the overlay, because its text object is still the one the store holds
  // tokens for.
  EXPECT_TRUE(overlay->tokens.empty());
}

TEST_F(OverlayFixture, FileOpenedAfterTheOverlayIsReadFromDisk) {
  auto overlay = store.open_files();
  const FileId ib = store.set_text(b, overlay_text("module b_editor; endmodule\n"), 1);
  const std::string fresh = t / "fresh.sv";
  store.set_text(fresh, overlay_text("module fresh; endmodule\n"), 1);
  OverlayView view(store, overlay.get());

  EXPECT_EQ(*view.shared_text(ib), "module b_disk; endmodule\n");
  auto pair = view.text_and_tokens(ib);
  EXPECT_EQ(pair->text, view.shared_text(ib));
  EXPECT_EQ(pair->tokens->at(1).view(), "b_disk");
  // An editor text that the overlay lacks does not make a file exist.
  EXPECT_TRUE(store.exists(fresh));
  EXPECT_FALSE(view.exists(fresh));
  EXPECT_TRUE(view.exists(b));
  // set_text interned this path, so the id is known; the null answer comes from the missing disk
  // file, not from an unknown id.
  EXPECT_EQ(view.shared_text(store.file_id(fresh)), nullptr);
  EXPECT_EQ(view.text_and_tokens(store.file_id(fresh)), std::nullopt);
}

TEST_F(OverlayFixture, OverlayTextMakesAFileExist) {
  const std::string unsaved = t / "unsaved.sv";
  store.set_text(unsaved, overlay_text("module u; endmodule\n"), 1);
  auto overlay = store.open_files();
  // Closing takes the text from the store only; the overlay still shares ownership of it, and the
  // file has no disk text to fall back on.
  store.close(unsaved);
  OverlayView view(store, overlay.get());
  EXPECT_TRUE(view.exists(unsaved));
  EXPECT_FALSE(store.exists(unsaved));
  EXPECT_EQ(view.text_and_tokens(store.file_id(unsaved))->tokens->at(1).view(), "u");
}

TEST_F(OverlayFixture, WithoutOverlayTheViewIsTheStore) {
  const FileId ia = store.set_text(a, overlay_text("module a1; endmodule\n"), 1);
  const FileId ib = store.file_id(b);
  OverlayView view(store, nullptr);
  EXPECT_EQ(view.file_id(t / "./a.sv"), ia);
  EXPECT_EQ(view.path(ib), store.path(ib));
  EXPECT_EQ(view.shared_text(ia), store.shared_text(ia));
  EXPECT_EQ(view.text_and_tokens(ib)->tokens, store.text_and_tokens(ib)->tokens);
  EXPECT_EQ(view.exists(t / "missing.sv"), false);
}

TEST_F(OverlayFixture, UnreadableFileOutsideTheOverlayAnswersNone) {
  FakeFileSystem fake;
  fake.fail = [&](std::string_view op, const std::string& p) -> std::optional<fsx::IoError> {
    if (op == "metadata" && p == b) return fsx::IoError{fsx::ErrorKind::PermissionDenied, "Access is denied."};
    return std::nullopt;
  };
  fsx::testing::ScopedFileSystem scope(&fake);
  // No editor text was set, so this overlay is empty and reading b has to go to the failing disk.
  auto overlay = store.open_files();
  OverlayView view(store, overlay.get());
  const FileId ib = store.file_id(b);
  EXPECT_EQ(view.shared_text(ib), nullptr);
  EXPECT_EQ(view.text_and_tokens(ib), std::nullopt);
}

}  // namespace
}  // namespace zandrel::vfs
