// Helpers of the diagnostics-publishing tests: a store with files and a
// snapshot that compiles some of them, a client channel whose published
// diagnostics a test reads back, and SystemVerilog texts with a chosen
// number of undeclared names.
#ifndef ZANDREL_TESTS_SERVER_LOOP_PUBLISHING_TEST_SUPPORT_H
#define ZANDREL_TESTS_SERVER_LOOP_PUBLISHING_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/ide/ide.h"
#include "analysis/world/world.h"
#include "server/loop/diagnostics.h"
#include "server/server.h"

namespace zandrel::server::testing {

// One "textDocument/publishDiagnostics" as the client received it.
struct Published {
  std::string uri;
  boost::json::array diagnostics;
  std::optional<std::int64_t> version;
  bool has_version = false;
};

// A module that uses `count` undeclared names, one per line.
inline std::string module_with_undeclared(const std::string& name, std::size_t count) {
  std::string text = "module " + name + ";\n  initial begin\n";
  for (std::size_t i = 0; i < count; ++i) text += "    " + name + "_missing_" + std::to_string(i) + " = 1;\n";
  text += "  end\nendmodule\n";
  return text;
}

struct PublishFixture : ::testing::Test {
  std::shared_ptr<vfs::Vfs> store = std::make_shared<vfs::Vfs>();
  std::shared_ptr<DiagnosticsLedger> ledger = std::make_shared<DiagnosticsLedger>();
  ClientSender client;
  channel::Receiver<message::Message> client_rx;
  int internal_errors = 0;  // reports of the crash guard read by `sent`

  PublishFixture() {
    auto [tx, rx] = channel::unbounded<message::Message>();
    client = std::move(tx);
    client_rx = std::move(rx);
  }

  FileId put(const std::string& path, std::string text, std::optional<std::int32_t> version = 1) {
    return store->set_text(path, std::make_shared<const std::string>(std::move(text)), version);
  }

  // A full build whose one invocation compiles `files` in order.
  std::shared_ptr<const world::World> build(std::vector<std::string> files,
                                            std::vector<project::BuildProblem> problems = {}) {
    project::Project p;
    p.root = "/ws";
    p.build_file = "/ws/.zandrel/default.build";
    project::BuildInvocation inv;
    inv.files = std::move(files);
    p.invocations.push_back(std::move(inv));
    p.problems = std::move(problems);
    return std::make_shared<const world::World>(world::build_uncancellable(
        store, std::make_shared<const world::LoadedProject>(world::build_define_tables("/ws", std::move(p), {}))));
  }

  static std::string uri(std::string_view path) { return ide::file_url(path); }

  // Every publication sent so far, in order.
  std::vector<Published> sent() {
    std::vector<Published> out;
    for (;;) {
      auto got = client_rx.try_recv();
      if (got.status != channel::RecvStatus::Ok) return out;
      const auto* note = std::get_if<message::Notification>(&*got.value);
      if (note != nullptr && note->method == "zandrel/internalError") {
        ++internal_errors;
        continue;
      }
      if (note == nullptr || note->method != kPublishDiagnosticsMethod) {
        ADD_FAILURE() << "unexpected message " << message::encode(*got.value);
        continue;
      }
      const boost::json::object& params = note->params.as_object();
      Published p;
      p.uri = params.at("uri").as_string().c_str();
      p.diagnostics = params.at("diagnostics").as_array();
      if (const auto* v = params.if_contains("version")) {
        p.has_version = true;
        if (v->is_int64()) p.version = v->as_int64();
      }
      out.push_back(std::move(p));
    }
  }

  // The publications of one URI, counted by diagnostics, in order.
  static std::vector<std::size_t> counts_for(const std::vector<Published>& all, const std::string& u) {
    std::vector<std::size_t> out;
    for (const auto& p : all)
      if (p.uri == u) out.push_back(p.diagnostics.size());
    return out;
  }

  // Claims a new generation for the files, as a check's start does.
  std::uint64_t claim(const world::World& w, const std::vector<FileId>& files) {
    std::lock_guard lock(ledger->lock);
    const std::uint64_t g = ++ledger->next_generation;
    for (FileId f : files) ledger->generations[uri(w.vfs->path(f))] = g;
    return g;
  }
};

}  // namespace zandrel::server::testing

#endif  // ZANDREL_TESTS_SERVER_LOOP_PUBLISHING_TEST_SUPPORT_H
