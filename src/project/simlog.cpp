/*
 * Turns the text of a simulator log into compile command records in one forward pass. read_simlog
 * tests each line as a command line with command_words and as a parsed-file line with parsed_file,
 * and both kinds feed one pending record. A new command line closes that record only when it
 * already holds a command, so files listed ahead of the first command belong to it. The words of a
 * command, joined over its continuation lines, are then scanned for defines and include folders.
 * UniqueList keeps each text once, in the order first seen.
 */
#include "project/simlog.h"

#include "base/utf8.h"
#include "project/project.h"

namespace zandrel::simlog {

namespace {

// Sets the length for other characters too, so split_line can step over a whole code point without
// cutting a multi-byte character.
bool is_space_at(std::string_view text, std::size_t i, std::size_t& length) {
  const auto d = utf8::decode_at(text, i);
  length = d.length;
  return utf8::is_white_space(d.code_point);
}

// Splits a line into words: white space outside quoted runs ends a word,
// quotes stay in the words, a backslash takes the next character along.
std::vector<std::string> split_line(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n) {
    const char c = line[i];
    // Tested before the quote state, so an escaped quote neither opens nor closes a run. A
    // backslash at the end of the line is kept alone.
    if (c == '\\') {
      word += c;
      in_word = true;
      ++i;
      if (i < n) {
        const std::size_t len = utf8::decode_at(line, i).length;
        word.append(line.substr(i, len));
        i += len;
      }
      continue;
    }
    if (quote) {
      word += c;
      if (c == quote) quote = 0;
      ++i;
      continue;
    }
    std::size_t len = 1;
    if (is_space_at(line, i, len)) {
      if (in_word) words.push_back(std::move(word));
      // A moved-from string has unspecified content, so it is emptied before the next word.
      word.clear();
      in_word = false;
      i += len;
      continue;
    }
    // An apostrophe opens a run only where project::opens_quote accepts it. A run that is never
    // closed takes the rest of the line into one word.
    if (c == '"' || (c == '\'' && project::opens_quote(line, i))) quote = c;
    word.append(line.substr(i, len));
    in_word = true;
    i += len;
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

// Stops at a tail that does not decode to exactly the bytes left, so malformed bytes stay in the
// text.
std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    // Walk back to the start of the last code point.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const auto d = utf8::decode_at(text, start);
    if (start + d.length != text.size() || !utf8::is_white_space(d.code_point)) break;
    text = text.substr(0, start);
  }
  return text;
}

}  // namespace

// Quotes go first, then the folder, then ".exe": "C:\bin\vlog.exe" in quotes gives vlog. The
// comparison is exact and case matters.
std::optional<std::string> is_compile_command(std::string_view word) {
  while (!word.empty() && word.front() == '"') word.remove_prefix(1);
  while (!word.empty() && word.back() == '"') word.remove_suffix(1);
  if (auto cut = word.find_last_of("/\\"); cut != std::string_view::npos) word = word.substr(cut + 1);
  if (word.size() > 3 && word.ends_with(".exe")) word.remove_suffix(4);
  for (std::string_view tool : {"vcs", "vlog", "vlogan", "vhdlan", "qverilog"})
    if (word == tool) return std::string(tool);
  return std::nullopt;
}

std::optional<std::vector<std::string>> command_words(std::string_view line) {
  std::vector<std::string> words = split_line(line);
  // An echoed line needs a word ending in ":" or "=", and the command starts after the first such
  // word: "Command: vcs a.sv" gives vcs and a.sv.
  if (utf8::trim_white_space(line).starts_with("Command")) {
    std::size_t start = 0;
    bool marked = false;
    for (std::size_t i = 0; i < words.size() && !marked; ++i) {
      if (words[i].ends_with(':') || words[i].ends_with('=')) {
        start = i + 1;
        marked = true;
      }
    }
    if (!marked) return std::nullopt;
    std::vector<std::string> command(words.begin() + static_cast<std::ptrdiff_t>(start), words.end());
    bool is_command = false;
    // The tool may follow up to three other words, as in "env X=1 vcs a.sv". Failing that, one
    // +define+ or +incdir+ word anywhere is enough.
    for (std::size_t i = 0; i < command.size() && i < 4 && !is_command; ++i)
      is_command = is_compile_command(command[i]).has_value();
    for (std::size_t i = 0; i < command.size() && !is_command; ++i)
      is_command = command[i].size() > 7 && (command[i].starts_with("+define+") || command[i].starts_with("+incdir+"));
    if (!is_command) return std::nullopt;
    return command;
  }
  // Without the "Command" label the tool must be the first word, which keeps ordinary messages
  // that mention a tool out.
  if (words.empty() || !is_compile_command(words.front())) return std::nullopt;
  return words;
}

std::optional<std::string> parsed_file(std::string_view line, std::string_view kind) {
  if (!line.starts_with("Parsing ")) return std::nullopt;
  line.remove_prefix(8);
  if (!line.starts_with(kind)) return std::nullopt;
  line.remove_prefix(kind.size());
  if (!line.starts_with(" file ")) return std::nullopt;
  line.remove_prefix(6);
  if (line.empty() || (line.front() != '"' && line.front() != '\'')) return std::nullopt;
  line.remove_prefix(1);
  // The path ends at the first quote of either kind; an empty path or a missing closing quote
  // gives none.
  const std::size_t close = line.find_first_of("\"'");
  if (close == std::string_view::npos || close == 0) return std::nullopt;
  return std::string(line.substr(0, close));
}

// Empty parts are skipped and a quoted "+" does not split: a++"b+c" gives a and b+c.
std::vector<std::string> split_plus(std::string_view text) {
  std::vector<std::string> parts;
  std::string current;
  char quote = 0;
  for (char c : text) {
    if (quote) {
      if (c == quote)
        quote = 0;
      else
        current += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '+') {
      if (!current.empty()) parts.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

void push_unique(UniqueList& list, std::string_view text) {
  if (list.seen.emplace(text).second) list.items.emplace_back(text);
}

// Moves the lists out and drops the sets of seen texts, so the caller must replace the record
// before using it again.
CompileCommand finish_command(PendingCommand&& record) {
  CompileCommand out;
  out.design_files = std::move(record.design_files.items);
  out.library_files = std::move(record.library_files.items);
  out.included_files = std::move(record.included_files.items);
  out.defines = std::move(record.defines.items);
  out.include_dirs = std::move(record.include_dirs.items);
  out.tool = std::move(record.tool);
  out.arguments = std::move(record.arguments);
  out.has_command_line = record.pending;
  return out;
}

std::vector<CompileCommand> read_simlog(std::string_view text) {
  // Lines without their line end; no empty piece after a final line feed.
  std::vector<std::string_view> raw;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    raw.push_back(line);
    at = end + 1;
  }

  std::vector<CompileCommand> out;
  PendingCommand record;
  for (std::size_t li = 0; li < raw.size(); ++li) {
    std::string_view line = utf8::trim_white_space(raw[li]);
    if (line.size() >= 2 && line.starts_with("# ")) line.remove_prefix(2);

    const auto command = command_words(line);
    // A command echoed twice must not make two records. While no design file has been seen, a line
    // whose words after the tool equal the stored arguments is skipped; the tool word and its path
    // are not compared.
    if (command && record.pending && record.design_files.items.empty()) {
      std::size_t from = 0;
      for (std::size_t i = 0; i < command->size(); ++i) {
        if (is_compile_command((*command)[i])) {
          from = i + 1;
          break;
        }
      }
      if (std::equal(command->begin() + static_cast<std::ptrdiff_t>(from), command->end(), record.arguments.begin(),
                     record.arguments.end()))
        continue;
    }
    if (command && record.pending) {
      out.push_back(finish_command(std::move(record)));
      record = PendingCommand{};
    }
    if (auto p = parsed_file(line, "design")) {
      push_unique(record.design_files, *p);
      continue;
    }
    if (auto p = parsed_file(line, "library")) {
      push_unique(record.library_files, *p);
      continue;
    }
    if (auto p = parsed_file(line, "included")) {
      push_unique(record.included_files, *p);
      continue;
    }
    if (!command) continue;

    std::string joined(line);
    // Taking lines through li keeps them from being read again as lines of their own. Trimming
    // their end lets a backslash followed by spaces still count as a continuation.
    while (joined.ends_with('\\')) {
      joined.pop_back();
      if (li + 1 >= raw.size()) break;
      joined.append(trim_end(raw[++li]));
    }
    record.pending = true;
    const auto words = command_words(joined);
    if (!words) continue;
    // The first tool word wins. A command recognised only by its plus options leaves the tool and
    // arguments empty.
    for (std::size_t i = 0; i < words->size(); ++i) {
      if (auto tool = is_compile_command((*words)[i])) {
        record.tool = std::move(*tool);
        record.arguments.assign(words->begin() + static_cast<std::ptrdiff_t>(i + 1), words->end());
        break;
      }
    }
    for (std::size_t i = 0; i < words->size(); ++i) {
      const std::string& w = (*words)[i];
      // The extra increment consumes the value, so it is not read as an option; an option that is
      // the last word is ignored.
      if ((w == "-D" || w == "-define") && i + 1 < words->size()) {
        push_unique(record.defines, (*words)[++i]);
      } else if (w == "-incdir" && i + 1 < words->size()) {
        std::string dir;
        for (const auto& part : split_plus((*words)[++i])) dir += part;
        push_unique(record.include_dirs, dir);
      } else if (w.size() >= 8 && w.starts_with("+define+")) {
        for (const auto& d : project::split_defines(std::string_view(w).substr(8))) push_unique(record.defines, d);
      } else if (w.starts_with("+incdir+")) {
        // One word may list several folders: +incdir+a+b adds a and b.
        for (const auto& part : split_plus(std::string_view(w).substr(8))) push_unique(record.include_dirs, part);
      }
    }
  }
  // Pushed unconditionally, so the result holds at least one record, even for an empty log.
  out.push_back(finish_command(std::move(record)));
  return out;
}

}  // namespace zandrel::simlog
