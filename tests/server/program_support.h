// Running other programs from the server tests: finding them on the PATH and
// running one to its end with a time limit (real editors as clients).
#ifndef ZANDREL_TESTS_SERVER_PROGRAM_SUPPORT_H
#define ZANDREL_TESTS_SERVER_PROGRAM_SUPPORT_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zandrel::testing {

// The start every scripted Neovim client shares: `server`, `project` and
// `result_file` from ZANDREL_SERVER, ZANDREL_PROJECT and ZANDREL_RESULT;
// `note` adds one line to the result, `finish` writes the lines and quits;
// a session still running after `limit_ms` notes "timeout" and finishes.
inline std::string neovim_client_prelude(int limit_ms) {
  return R"lua(local server = os.getenv("ZANDREL_SERVER")
local project = os.getenv("ZANDREL_PROJECT")
local result_file = os.getenv("ZANDREL_RESULT")

local lines = {}
local function note(text) table.insert(lines, text) end
local function finish()
  local f = io.open(result_file, "w")
  f:write(table.concat(lines, "\n") .. "\n")
  f:close()
  vim.cmd("qall!")
end
vim.defer_fn(function() note("timeout") finish() end, )lua" +
         std::to_string(limit_ms) + ")\n";
}

// The end of a client script that follows the published diagnostics: starts
// the server with `on_diagnostics` (defined by the script) as the handler of
// textDocument/publishDiagnostics and `on_status`, when the script defines
// one, as the handler of zandrel/status (sent when a build is in), notes the
// server's exit and finishes, and opens `target` attached to the client.
inline constexpr const char* kNeovimDiagnosticsClientStart = R"lua(
client_id = vim.lsp.start_client({
  name = "zandrel",
  cmd = { server },
  root_dir = project,
  handlers = { ["textDocument/publishDiagnostics"] = on_diagnostics, ["zandrel/status"] = on_status },
  on_exit = function(code, signal)
    note("exit " .. tostring(code) .. " " .. tostring(signal))
    vim.schedule(finish)
  end,
})
if not client_id then
  note("could not start the client")
  finish()
end
vim.cmd("edit " .. vim.fn.fnameescape(target))
vim.lsp.buf_attach_client(0, client_id)
)lua";

// Whether an executable of that name is on the PATH.
inline bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

// Runs a program with extra environment entries, standard input from
// /dev/null and its output (both streams) in `output_file`; its exit status,
// -1 when it ran past `limit` and was killed, -2 when it could not start, -3
// when a signal ended it.
inline int run_program(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
                       const std::string& output_file, std::chrono::seconds limit) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  for (const auto& e : extra_env) env_text.push_back(e);
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -2;
  const auto give_up = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < give_up) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

// Runs headless Neovim with `script` as its start-up file, the client's
// environment (ZANDREL_SERVER, ZANDREL_PROJECT, ZANDREL_RESULT and `extra_env`)
// and Neovim's own cache, state, data and configuration folders in `home`;
// answers as `run_program` does.
inline int run_neovim_client(const std::string& script, const std::string& program, const std::string& project,
                             const std::string& result, const std::string& home, const std::string& log,
                             std::chrono::seconds limit, const std::vector<std::string>& extra_env = {}) {
  std::vector<std::string> env = {"ZANDREL_SERVER=" + program, "ZANDREL_PROJECT=" + project,
                                  "ZANDREL_RESULT=" + result,  "XDG_CACHE_HOME=" + home,
                                  "XDG_STATE_HOME=" + home,    "XDG_DATA_HOME=" + home,
                                  "XDG_CONFIG_HOME=" + home};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  return run_program({"nvim", "--headless", "-u", "NONE", "-i", "NONE", "-n", "--cmd", "luafile " + script}, env, log,
                     limit);
}

// The whole content of a file; empty when it cannot be read.
inline std::string read_file(const std::string& path) {
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

}  // namespace zandrel::testing

#endif  // ZANDREL_TESTS_SERVER_PROGRAM_SUPPORT_H
