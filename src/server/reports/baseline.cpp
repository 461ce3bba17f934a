// The lint baseline file as pretty text, member by member in the order the
// format declares them (never through a sorted copy).
#include "analysis/lint/baseline.h"
#include "server/reports/reports.h"

namespace zandrel::reports {

void baseline_entry_to_json(TextWriter& writer, const baseline::Entry& entry) {
  writer.open_object();
  writer.text_member("rule", entry.rule);
  if (!entry.subcheck.empty()) writer.text_member("subcheck", entry.subcheck);
  writer.text_member("path", entry.path);
  if (!entry.symbol.empty()) writer.text_member("symbol", entry.symbol);
  writer.text_member("text", entry.text);
  writer.text_member("around", entry.around);
  writer.count_member("count", entry.count);
  writer.close_object();
}

void baseline_file_to_json(TextWriter& writer, const baseline::BaselineFile& file) {
  writer.open_object();
  writer.count_member("version", file.version);
  writer.count_member("fingerprint", file.fingerprint);
  writer.text_member("tool", file.tool);
  writer.key("findings");
  writer.open_array();
  for (const baseline::Entry& entry : file.findings) {
    writer.element();
    baseline_entry_to_json(writer, entry);
  }
  writer.close_array();
  writer.close_object();
}

}  // namespace zandrel::reports
