// The changes of one fuzz turn: the editor habits (undoing a broken edit,
// closing documents, a scratch document, undoing several edits, typing a
// line in pieces) around the generated edits, drawn in a fixed order.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/paths.h"
#include "server/check/fuzz/fuzz.h"

namespace zandrel::fuzz {

namespace {

bool turn_same_path(std::string_view a, std::string_view b) { return paths::equivalent(a, b); }

// The status is that of the path itself, so a link whose target is gone still counts as existing.
// A failed query counts as not existing.
bool turn_exists(const std::string& path) {
  std::error_code error;
  auto status = std::filesystem::symlink_status(path, error);
  return !error && status.type() != std::filesystem::file_type::not_found;
}

SharedText turn_empty_text() { return std::make_shared<const std::string>(); }

// The editor's text wins over the disk. A path that is not open, or is open with a null text, is
// read from disk, so the result is not null.
SharedText turn_current_text(const OpenTexts& open, const std::string& path) {
  auto found = open.find(path);
  if (found != open.end() && found->second) return found->second;
  return read_shared_text(path);
}

bool turn_in_edit(const FuzzEdit& edit, std::string_view path) {
  return std::any_of(edit.begin(), edit.end(), [&](const FuzzStep& step) { return turn_same_path(step.path, path); });
}

// Offsets past the end also pass, so a caller that needs a valid position has to check the size
// itself, as continue_typing does.
bool turn_char_boundary(std::string_view text, std::size_t at) {
  return at == 0 || at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// The offset may equal the size, which appends; beyond that, substr throws.
SharedText turn_insert(std::string_view text, std::size_t at, std::string_view piece) {
  std::string out;
  out.reserve(text.size() + piece.size());
  out.append(text.substr(0, at));
  out.append(piece);
  out.append(text.substr(at));
  return std::make_shared<const std::string>(std::move(out));
}

// Whatever the attempt ended with: a step, a wasted attempt, or nothing yet.
enum class TurnStage : std::uint8_t { Next, Done };

// Serves a single turn. The memory and the serial are references that outlive it and carry pending
// work to the next turn, while the open texts are only read. Steps made here are not applied to
// them until the turn is over.
class TurnMaker {
 public:
  TurnMaker(const TurnSetup& setup, const OpenTexts& open, TurnMemory& memory, DrawSource& draws,
            std::uint64_t& serial)
      : setup_(setup), open_(open), memory_(memory), draws_(draws), serial_(serial) {}

  FuzzEdit run() {
    std::size_t size = 1;
    // A roll below 12 allows two or three attempts instead of one. While a line is being typed,
    // neither the roll nor the coin is drawn.
    if (!memory_.typing && draws_.roll() < 12) size = 2 + (draws_.coin() ? 1 : 0);
    for (std::size_t attempt = 0; attempt < size && !ended_; ++attempt) {
      // Unfinished typing takes the whole turn and adds one piece at most, so a line in three
      // pieces needs three turns.
      if (memory_.typing) {
        continue_typing();
        break;
      }
      run_attempt();
    }
    return std::move(edit_);
  }

 private:
  void add(std::string path, std::string_view kind, FuzzChannel channel, SharedText before, SharedText after) {
    edit_.push_back(FuzzStep{std::move(path), kind, channel, std::move(before), std::move(after)});
  }

  // The order is part of the result: each habit makes its own draws, so swapping two of them
  // changes what a given seed produces. Done ends the attempt even where no step was added.
  void run_attempt() {
    if (pending_undo() == TurnStage::Done) return;
    if (close_document() == TurnStage::Done) return;
    if (open_scratch() == TurnStage::Done) return;
    change_file();
  }

  TurnStage pending_undo() {
    if (!memory_.pending_undo) return TurnStage::Next;
    std::string path = std::move(*memory_.pending_undo);
    // The request is cleared before the roll, so a broken edit gets one chance of being undone
    // this way. If the roll fails, the broken text stays.
    memory_.pending_undo.reset();
    std::uint64_t roll = draws_.roll();
    if (roll > 69 || memory_.undo.empty()) return TurnStage::Next;
    auto history = memory_.undo.find(path);
    if (history == memory_.undo.end() || history->second.empty()) return TurnStage::Next;
    // change_file stores the text from before each edit, so the last entry is the text before the
    // broken one.
    SharedText after = history->second.back();
    history->second.pop_back();
    SharedText before = turn_current_text(open_, path);
    add(std::move(path), kUndoKind, FuzzChannel::Editor, std::move(before), std::move(after));
    return TurnStage::Done;
  }

  TurnStage close_document() {
    if (open_.empty()) return TurnStage::Next;
    if (draws_.roll() > 2) return TurnStage::Next;
    auto chosen = std::next(open_.begin(), static_cast<std::ptrdiff_t>(draws_.index(open_.size())));
    const std::string& path = chosen->first;
    // The open texts do not yet show this turn's earlier steps, so a second step on the same path
    // would start from an outdated text. The attempt is used up without a step.
    if (turn_in_edit(edit_, path)) return TurnStage::Done;
    SharedText before = chosen->second ? chosen->second : turn_empty_text();
    // Once closed, the document's content is whatever the disk holds, or empty if there is no
    // regular file.
    SharedText after = is_regular_file(path) ? read_shared_text(path) : turn_empty_text();
    // Forgetting the scratch path lets a later turn open a new one. Dropping the path from the
    // recent list stops choose_file from favouring a closed document.
    if (memory_.scratch && turn_same_path(*memory_.scratch, path)) memory_.scratch.reset();
    std::erase_if(memory_.recent, [&](const std::string& entry) { return turn_same_path(entry, path); });
    add(path, kCloseKind, FuzzChannel::Close, std::move(before), std::move(after));
    return TurnStage::Done;
  }

  TurnStage open_scratch() {
    if (memory_.scratch) return TurnStage::Next;
    if (draws_.roll() > 1) return TurnStage::Next;
    std::string path = paths::join_name(setup_.root, fmt::format("fuzz_scratch_{}.sv", setup_.seed));
    // A file already on disk under this name is left alone; the scratch document is meant to exist
    // in the editor only.
    if (turn_exists(path)) return TurnStage::Next;
    serial_ += 1;
    std::uint64_t number = serial_;
    EditContext context{draws_, setup_.pools, serial_};
    // The three picks are separate statements because each may draw. As arguments of one call
    // their order would be unspecified, and the same seed could give different texts.
    std::string package = pick_package(context);
    std::string klass = pick_class(context);
    std::string macro = setup_.pools.macros.empty()
                            ? std::string("FUZZ_UNDEFINED")
                            : setup_.pools.macros[draws_.index(setup_.pools.macros.size())];
    auto text = std::make_shared<const std::string>(
        fmt::format("module fuzz_scratch{};\n  import {}::*;\n  {} h;\n  int v = `{};\nendmodule\n", number, package,
                    klass, macro));
    memory_.scratch = path;
    memory_.recent.push_back(path);
    add(std::move(path), kOpenScratchKind, FuzzChannel::Editor, turn_empty_text(), std::move(text));
    return TurnStage::Done;
  }

  // Prefers recently edited files, then headers, then any editable file. A roll is made only if
  // its list has entries. The last line needs a non-empty editable list, which change_file checks
  // first.
  std::string choose_file() {
    if (!memory_.recent.empty() && draws_.roll() <= 74) return memory_.recent[draws_.index(memory_.recent.size())];
    const auto& headers = setup_.header_files;
    if (!headers.empty() && draws_.roll() <= 29) {
      // Taking the smaller of two draws favours the front of the list: with four headers, 7 of the
      // 16 possible pairs give the first and only 1 gives the last.
      std::size_t a = draws_.index(headers.size());
      std::size_t b = draws_.index(headers.size());
      return headers[std::min(a, b)];
    }
    return setup_.editable[draws_.index(setup_.editable.size())];
  }

  // A path already in the list keeps its place and is not moved to the end. When a new one joins a
  // full list, the oldest entry drops out.
  void remember_recent(const std::string& path) {
    auto& recent = memory_.recent;
    if (std::any_of(recent.begin(), recent.end(), [&](const std::string& e) { return turn_same_path(e, path); }))
      return;
    bool full = recent.size() >= 3;
    recent.push_back(path);
    if (full) recent.erase(recent.begin());
  }

  void change_file() {
    if (setup_.editable.empty()) return;
    std::string path = choose_file();
    if (turn_in_edit(edit_, path)) return;
    remember_recent(path);
    SharedText text = turn_current_text(open_, path);
    auto& history = memory_.undo[path];

    if (!history.empty() && draws_.roll() <= 5) {
      // Goes back to the text before edit i and forgets that entry and all later ones. With five
      // entries and i = 2, the third text returns and the first two stay. The pointer is copied
      // before the resize, which destroys its slot.
      std::size_t i = draws_.index(history.size());
      SharedText after = history[i];
      history.resize(i);
      add(std::move(path), kUndoSeveralKind, FuzzChannel::Editor, std::move(text), std::move(after));
      return;
    }

    // Drawn before the typing roll, so a turn that starts typing spends this draw too, although it
    // does not use the text.
    SharedText paste = turn_current_text(open_, setup_.editable[draws_.index(setup_.editable.size())]);

    if (draws_.roll() < 8) {
      start_typing(std::move(path), std::move(text), history);
      return;
    }

    EditContext context{draws_, setup_.pools, serial_};
    auto made = make_edit(context, *text, std::string_view(*paste));
    // When no edit could be made, the history and any pending undo stay as they are.
    if (!made) return;
    history.push_back(text);
    if (history.size() > kMaxUndoTexts) history.erase(history.begin());
    // Only the latest edit can leave an undo request: a broken one records its path, and any other
    // clears what was there.
    if (made->kind == kBreakSyntax)
      memory_.pending_undo = path;
    else
      memory_.pending_undo.reset();
    FuzzChannel channel = FuzzChannel::Editor;
    if (setup_.disk && open_.find(path) == open_.end() && is_regular_file(path)) {
      // Files outside the project folder are never written: the roll is
      // still drawn so that a run's draws do not depend on the layout.
      if (draws_.roll() < 30 && paths::starts_with(path, setup_.root)) channel = FuzzChannel::Disk;
    }
    add(std::move(path), made->kind, channel, std::move(text),
        std::make_shared<const std::string>(std::move(made->text)));
  }

  // Types a generated line at the start of a randomly chosen line, but inserts only its first
  // piece now. The rest waits in the memory for continue_typing.
  void start_typing(std::string path, SharedText text, std::vector<SharedText>& history) {
    EditContext context{draws_, setup_.pools, serial_};
    std::string line = snippet_line(context) + "\n";
    // Holds the start of every line: "a\nb\n" gives 0, 2 and 4, the last being the end of the
    // text.
    std::vector<std::uint32_t> offsets{0};
    for (std::size_t i = 0; i < text->size(); ++i)
      if ((*text)[i] == '\n') offsets.push_back(static_cast<std::uint32_t>(i + 1));
    std::uint32_t at = offsets[draws_.index(offsets.size())];
    std::uint64_t extra = draws_.below(3);
    // Both ends are fixed and one to three inner cuts are drawn. For a line of 20 bytes, draws of
    // 5, 12 and 5 leave the cuts 0, 5, 12, 20 and pieces of 5, 7 and 8 bytes.
    std::vector<std::uint32_t> cuts{0, static_cast<std::uint32_t>(line.size())};
    for (std::uint64_t i = 0; i <= extra; ++i) {
      std::size_t c = draws_.index(line.size());
      if (turn_char_boundary(line, c)) cuts.push_back(static_cast<std::uint32_t>(c));
    }
    std::sort(cuts.begin(), cuts.end());
    // Repeated cuts, or a drawn 0, would otherwise make empty pieces and so typing steps that
    // change nothing. unique needs the sort before it.
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::vector<std::string> pieces;
    split_at_offsets(line, cuts, pieces);

    SharedText after = turn_insert(*text, at, pieces.front());
    // The history gets one entry for the whole line, so a later undo to it removes every typed
    // piece at once.
    history.push_back(text);
    memory_.pending_undo.reset();
    auto next_offset = static_cast<std::uint32_t>(at + pieces.front().size());
    if (pieces.size() > 1) {
      pieces.erase(pieces.begin());
      memory_.typing = PendingTyping{path, std::move(pieces), next_offset};
    }
    add(std::move(path), kTypeKind, FuzzChannel::Editor, std::move(text), std::move(after));
    // Stops the remaining attempts of this turn; the next piece has to wait until this step has
    // been applied to the open text.
    ended_ = true;
  }

  void continue_typing() {
    PendingTyping& typing = *memory_.typing;
    SharedText text = turn_current_text(open_, typing.path);
    std::uint32_t at = typing.offset;
    // The document may have changed since the last piece, for instance by being closed and falling
    // back to its disk text. If the offset no longer fits, the remaining pieces are dropped and
    // the turn has no step.
    if (at > text->size() || !turn_char_boundary(*text, at)) {
      memory_.typing.reset();
      return;
    }
    std::string piece = std::move(typing.pieces.front());
    typing.pieces.erase(typing.pieces.begin());
    // The next piece follows directly: after 7 bytes at offset 40 it goes in at 47.
    typing.offset = static_cast<std::uint32_t>(at + piece.size());
    // The path is copied first because the reset below destroys the object that `typing` refers
    // to.
    std::string path = typing.path;
    if (typing.pieces.empty()) memory_.typing.reset();
    SharedText after = turn_insert(*text, at, piece);
    add(std::move(path), kTypeKind, FuzzChannel::Editor, std::move(text), std::move(after));
  }

  const TurnSetup& setup_;
  const OpenTexts& open_;
  TurnMemory& memory_;
  DrawSource& draws_;
  std::uint64_t& serial_;
  FuzzEdit edit_;
  bool ended_ = false;
};

}  // namespace

// Links are not followed, so a link to a regular file does not count as one.
bool is_regular_file(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  return !error && status.type() == std::filesystem::file_type::regular;
}

// The result may be empty. The memory and serial must be handed on to the next call, or half-typed
// lines and pending undos are lost and generated names repeat.
FuzzEdit make_turn(const TurnSetup& setup, const OpenTexts& open, TurnMemory& memory, DrawSource& draws,
                   std::uint64_t& serial) {
  return TurnMaker(setup, open, memory, draws, serial).run();
}

}  // namespace zandrel::fuzz
