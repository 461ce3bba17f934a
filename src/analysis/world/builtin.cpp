// The built-in source file: the package `std` with the classes semaphore,
// mailbox and process and the scope function randomize, as unit 0 of every
// snapshot. Name resolution imports `std` everywhere, so references to these
// declarations resolve like references to any other.
#include "analysis/world/world.h"

#include "base/paths.h"

namespace zandrel::world {

namespace {

// 41 lines, each ended by CR LF; 1322 bytes of ASCII.
constexpr std::string_view kBuiltinText =
    "// Built-in package std (IEEE 1800-2017 clause 18 and 15), implicitly imported everywhere.\r\n"
    "package std;\r\n"
    "\r\n"
    "  // Semaphore (15.3).\r\n"
    "  class semaphore;\r\n"
    "    extern function new(int keyCount = 0);\r\n"
    "    extern function void put(int keyCount = 1);\r\n"
    "    extern task get(int keyCount = 1);\r\n"
    "    extern function int try_get(int keyCount = 1);\r\n"
    "  endclass\r\n"
    "\r\n"
    "  // Mailbox (15.4).\r\n"
    "  class mailbox #(type T = int);\r\n"
    "    extern function new(int bound = 0);\r\n"
    "    extern function int num();\r\n"
    "    extern task put(T message);\r\n"
    "    extern function int try_put(T message);\r\n"
    "    extern task get(ref T message);\r\n"
    "    extern function int try_get(ref T message);\r\n"
    "    extern task peek(ref T message);\r\n"
    "    extern function int try_peek(ref T message);\r\n"
    "  endclass\r\n"
    "\r\n"
    "  // Process control (9.7).\r\n"
    "  class process;\r\n"
    "    typedef enum { FINISHED, RUNNING, WAITING, SUSPENDED, KILLED } state;\r\n"
    "    extern static function process self();\r\n"
    "    extern function state status();\r\n"
    "    extern function void kill();\r\n"
    "    extern task await();\r\n"
    "    extern function void suspend();\r\n"
    "    extern function void resume();\r\n"
    "    extern function void srandom(int seed);\r\n"
    "    extern function string get_randstate();\r\n"
    "    extern function void set_randstate(string state);\r\n"
    "  endclass\r\n"
    "\r\n"
    "  // Scope randomize (18.12).\r\n"
    "  extern function int randomize();\r\n"
    "\r\n"
    "endpackage\r\n";

}  // namespace

std::string_view builtin_text() { return kBuiltinText; }

std::string builtin_path() { return paths::join(kBuiltinFolder, kBuiltinFileName); }

bool is_builtin_path(std::string_view path) { return paths::starts_with(path, kBuiltinFolder); }

SharedUnit make_builtin_unit(vfs::Vfs& store) {
  // A fresh copy each build: setting it raises the file's stamp and the
  // store's revision, so the file always holds exactly this text.
  auto text = std::make_shared<const std::string>(kBuiltinText);
  const FileId file = store.set_text(builtin_path(), text, std::nullopt);
  preproc::Preprocessed pre = preproc::preprocess(store, PreprocessSettings{}, file, MacroTable{}, true);
  return std::make_shared<const Unit>(
      build_unit(store, nullptr, 0, file, UnitKind::BuiltIn, -1, std::move(pre), MacroTable{}));
}

}  // namespace zandrel::world
