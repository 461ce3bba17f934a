// Snapshots of small in-memory projects for the request-handler tests, a
// handler's JSON answer read from its outcome, and a request run through the
// request job with its response as the client reads it.
#ifndef ZANDREL_TESTS_SERVER_HANDLER_FIXTURE_H
#define ZANDREL_TESTS_SERVER_HANDLER_FIXTURE_H

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analysis/world/world.h"
#include "server/dispatch/spawn.h"
#include "server/protocol/message.h"

namespace zandrel::server::testing {

// One file of a fixture project; `compiled` files are listed in the build,
// the others are only included.
struct HandlerSource {
  std::string path;
  std::string text;
  bool compiled = true;
};

// An in-memory project below "/ws": one invocation compiling the compiled
// sources in order. The client's messages land in `client_rx`.
struct HandlerProject {
  std::shared_ptr<vfs::Vfs> store = std::make_shared<vfs::Vfs>();
  std::vector<std::string> compiled;
  ClientSender client;
  channel::Receiver<message::Message> client_rx;

  HandlerProject() {
    auto [tx, rx] = channel::unbounded<message::Message>();
    client = std::move(tx);
    client_rx = std::move(rx);
  }

  explicit HandlerProject(const std::vector<HandlerSource>& sources) : HandlerProject() {
    for (const HandlerSource& s : sources) {
      set(s.path, s.text);
      if (s.compiled) compiled.push_back(s.path);
    }
  }

  FileId set(const std::string& path, std::string text) {
    return store->set_text(path, std::make_shared<const std::string>(std::move(text)), 1);
  }
  FileId file(std::string_view path) const { return *store->lookup(path); }

  // A full build of the current texts, stamped with `revision`.
  std::shared_ptr<const world::World> build(std::uint64_t revision = 1) const {
    project::Project p;
    p.root = "/ws";
    project::BuildInvocation inv;
    inv.files = compiled;
    p.invocations.push_back(std::move(inv));
    world::World w = world::build_uncancellable(
        store, std::make_shared<const world::LoadedProject>(world::build_define_tables("/ws", std::move(p), {})));
    w.spare_word = revision;
    return std::make_shared<const world::World>(std::move(w));
  }

  // The line and UTF-16 character of the `nth` occurrence of `needle` in the
  // file's text, plus `delta` characters (ASCII texts only).
  boost::json::object position_of(std::string_view path, std::string_view needle, std::uint32_t delta = 0,
                                  int nth = 0) const {
    const std::string& text = *store->shared_text(file(path));
    std::size_t at = text.find(needle);
    for (int i = 0; i < nth && at != std::string::npos; ++i) at = text.find(needle, at + 1);
    EXPECT_NE(at, std::string::npos) << needle;
    if (at == std::string::npos) return {{"line", 0}, {"character", 0}};
    at += delta;
    std::uint32_t line = 0;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < at; ++i) {
      if (text[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return {{"line", line}, {"character", at - line_start}};
  }
};

// The `file:` URI of a fixture path.
inline std::string handler_uri(std::string_view path) { return "file://" + std::string(path); }

// {textDocument: {uri}, position}.
inline boost::json::value at_position(std::string_view path, boost::json::object position) {
  return boost::json::object{{"textDocument", {{"uri", handler_uri(path)}}}, {"position", std::move(position)}};
}

// The success value of an outcome; a string naming the fault otherwise.
inline boost::json::value outcome_value(const HandlerOutcome& outcome) {
  const auto* success = std::get_if<HandlerOutcome::Success>(&outcome.outcome);
  if (success == nullptr) return "<not a success>";
  if (success->written) return boost::json::parse(*success->written);
  if (success->streamed) {
    std::string text;
    if (!message::append_streamed(text, *success->streamed)) return "<not whole>";
    return boost::json::parse(text);
  }
  return success->value ? *success->value : boost::json::value(nullptr);
}

// Runs a handler of `kind` on the parameters as the client sends them (as
// text, decoded by the kind's decoder) and answers its JSON result as the
// client reads it: written by the job's writer, sent as text and parsed.
// "<refused: ...>" when the decoder refuses.
template <class P, class C>
boost::json::value ask(const HandlerProject& project, const SpawnKind<P, C>& kind, std::string_view method,
                       boost::json::value params, std::shared_ptr<const world::World> snapshot, C context = C{}) {
  Result<P> decoded = kind.decode(boost::json::parse(boost::json::serialize(params)));
  if (!decoded.ok()) return boost::json::value("<refused: " + decoded.error() + ">");
  if (kind.handler == nullptr) return "<no handler>";
  HandlerOutcome outcome =
      kind.handler(method, project.client, std::move(decoded).value(), std::move(context), std::move(snapshot));
  boost::json::value value = outcome_value(outcome);
  Result<boost::json::value> written = write_result(std::move(value));
  if (!written.ok()) return "<unwritable>";
  return boost::json::parse(boost::json::serialize(written.value()));
}

}  // namespace zandrel::server::testing

#endif  // ZANDREL_TESTS_SERVER_HANDLER_FIXTURE_H
