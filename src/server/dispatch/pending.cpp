// Completion and signature help while edits wait: whether the request can be
// answered from the last snapshot and the editor's current line of the
// cursor, and that line up to the cursor.
#include <boost/json.hpp>

#include "analysis/ide/completion/completion.h"
#include "analysis/ide/ide.h"
#include "base/logging.h"
#include "base/utf8.h"
#include "server/dispatch/dispatch.h"
#include "server/shared.h"

namespace zandrel::server {

PendingTextScans default_pending_text_scans() {
  PendingTextScans scans;
  scans.edit_region = [](std::string_view analysed, std::string_view editor,
                         std::uint32_t line) -> std::optional<EditRegion> {
    const std::optional<completion::EditRegion> region = completion::edit_region(analysed, editor, line);
    if (!region) return std::nullopt;
    return EditRegion{region->line_start, static_cast<std::uint32_t>(region->old_line.size()),
                      std::string(region->new_line)};
  };
  scans.within_one_body = [](const world::World& world, FileId file, std::uint32_t first, std::uint32_t second) {
    return ide::within_one_body(world, file, first, second);
  };
  return scans;
}

std::string prefix_to_column(std::string_view line, std::uint32_t column) {
  std::size_t i = 0;
  std::uint64_t units = 0;
  while (i < line.size() && units < column) {
    const utf8::Decoded decoded = utf8::decode_at(line, i);
    const std::size_t length = decoded.length == 0 ? 1 : decoded.length;
    units += decoded.code_point > 0xFFFF ? 2 : 1;
    i += length;
  }
  return std::string(line.substr(0, std::min(i, line.size())));
}

std::optional<PendingTextContext> pending_text_context(const ServerState& state, const message::Request& request) {
  return pending_text_context(state, request, current_pending_text_scans());
}

std::optional<PendingTextContext> pending_text_context(const ServerState& state, const message::Request& request,
                                                       const PendingTextScans& scans) {
  // 1. The document is a file the snapshot knows.
  if (!state.world || !state.vfs) return std::nullopt;
  const std::optional<FileId> file = request_document(*state.world, request.params);
  if (!file) return std::nullopt;
  // 2, 3. No build runs and no world waits to be installed.
  if (state.build.running) return std::nullopt;
  if (state.build.parked_world) return std::nullopt;
  // 4. The document is the only one with unapplied edits.
  if (state.edits.unapplied_edits.size() != 1 || state.edits.unapplied_edits.begin()->first != *file)
    return std::nullopt;
  // 5. The position decodes.
  const auto* object = request.params.if_object();
  const auto* member = object ? object->if_contains("position") : nullptr;
  if (!member) return std::nullopt;
  Result<Position> position = read_params<Position>(*member);
  if (!position.ok()) return std::nullopt;
  // 6. The analysed text and the editor text.
  const world::SharedSourceFile analysed = world::source_file(*state.world, *file);
  if (!analysed || !analysed->text) return std::nullopt;
  auto loaded = state.vfs->load_text(*file, true);
  if (!loaded || !loaded->first) return std::nullopt;
  // 7. The texts differ only within the cursor's line.
  const std::optional<EditRegion> region =
      scans.edit_region(std::string_view(*analysed->text), std::string_view(*loaded->first), position.value().line);
  if (!region) return std::nullopt;
  // 8. That line lies within one body.
  if (!scans.within_one_body(*state.world, *file, region->line_start, region->line_start + region->analysed_length)) {
    return std::nullopt;
  }
  ZLOG_DEBUG("{}: answered from revision {} with the editor's line {}", request.method,
             snapshot_revision(*state.world), std::uint64_t{position.value().line} + 1);
  return PendingTextContext{prefix_to_column(region->editor_line, position.value().character),
                            std::move(loaded->first), *file, region->line_start};
}

}  // namespace zandrel::server
