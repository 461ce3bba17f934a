// Handlers of the requests about one signal and about the register model:
// the checks that use a declaration, where it is written or read, the
// registers at an address and the fields of one register.
//
// The analyses own what is found and the texts of every site; the handlers
// decide when the client gets null or a refusal and wrap the analyses' lists,
// unsorted and uncut, in the answer objects. The register handlers share the
// server's register-top cache, which builds a model outside its lock.
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <fmt/core.h>

#include "analysis/ide/checks/query.h"
#include "analysis/ide/drivers/drivers.h"
#include "analysis/ide/registers/registers.h"
#include "base/panic.h"
#include "server/crash.h"
#include "server/reports/reports.h"
#include "server/shared.h"
#include "server/dispatch/spawn.h"
#include "server/protocol/transport.h"

namespace zandrel::server {

namespace json = boost::json;

namespace {

// A handler body's answer: a JSON value (null included) or a refusal's text.
using SignalsAnswer = std::variant<json::value, std::string>;

HandlerOutcome signals_outcome(std::string_view method, const ClientSender& client,
                               const std::function<SignalsAnswer()>& body) {
  transport::ConnectionSink sink(client);
  std::optional<SignalsAnswer> answer = crash::guard(method, &sink, body);
  if (!answer) return {HandlerOutcome::Failed{}};
  if (std::string* refusal = std::get_if<std::string>(&*answer)) return {HandlerOutcome::Refused{std::move(*refusal)}};
  return guarded_outcome(std::move(std::get<json::value>(*answer)));
}

// The register block a request names (or the default one) and its model,
// shared through the cache; none when the design has no register block.
std::optional<std::pair<std::string, std::shared_ptr<const registers::RegisterModel>>> signals_register_top(
    const world::World& world, const std::optional<std::string>& top, const RegisterCache& cache) {
  ZCHECK(cache != nullptr, "register request without the register-top cache");
  const std::optional<std::string_view> name = top ? std::optional<std::string_view>(*top) : std::nullopt;
  return resolve_register_top<registers::RegisterModel>(
      world, name, *cache,
      [](const world::World& w, std::optional<std::string_view> n) { return registers::find_block(w, n).block; },
      [](const world::World& w, const world::ItemRef& block) {
        return std::make_shared<const registers::RegisterModel>(registers::build_model(w, block));
      });
}

}  // namespace

HandlerOutcome handle_checks_of(std::string_view method, const ClientSender& client, LocateParams params, NoContext,
                                std::shared_ptr<const world::World> snapshot) {
  return guarded_answer(method, client, [&]() -> json::value {
    ZCHECK(snapshot != nullptr, "request without a snapshot");
    const world::World& world = *snapshot;
    const auto at =
        document_position(world, params.text_document.uri, params.position.line, params.position.character);
    params = {};
    if (!at) return nullptr;
    std::optional<checks::ChecksResult> result = checks::checks_at(world, at->first, at->second);
    if (!result) return nullptr;
    json::object out;
    out["revision"] = snapshot_revision(world);
    out["target"] = reports::target_to_json(result->target);
    out["hits"] = reports::checks_to_json(result->hits);
    out["limits"] = reports::strings_to_json(result->limits);
    out["notes"] = reports::text_array(result->notes);
    return out;
  });
}

HandlerOutcome handle_accesses_of(std::string_view method, const ClientSender& client, AccessesParams params,
                                  NoContext, std::shared_ptr<const world::World> snapshot) {
  return signals_outcome(method, client, [&]() -> SignalsAnswer {
    ZCHECK(snapshot != nullptr, "request without a snapshot");
    const world::World& world = *snapshot;
    const auto at =
        document_position(world, params.text_document.uri, params.position.line, params.position.character);
    // The mode is judged only once the position is known, exactly as sent.
    if (!at) return json::value(nullptr);
    bool writes = false;
    if (params.mode == "writes") {
      writes = true;
    } else if (params.mode != "reads") {
      return SignalsAnswer{std::in_place_index<1>, fmt::format("unknown mode {}", params.mode)};
    }
    params = {};
    std::optional<drivers::Accesses> result = drivers::accesses(world, at->first, at->second, writes);
    if (!result) return json::value(nullptr);
    json::object out;
    out["revision"] = snapshot_revision(world);
    out["target"] = reports::target_to_json(result->target);
    out["mode"] = result->mode;
    out["sites"] = reports::accesses_to_json(result->sites);
    out["limits"] = reports::strings_to_json(result->limits);
    out["notes"] = reports::text_array(result->notes);
    return json::value(std::move(out));
  });
}

HandlerOutcome handle_register_at(std::string_view method, const ClientSender& client, RegisterAtParams params,
                                  RegisterCache context, std::shared_ptr<const world::World> snapshot) {
  return signals_outcome(method, client, [&]() -> SignalsAnswer {
    ZCHECK(snapshot != nullptr, "request without a snapshot");
    const world::World& world = *snapshot;
    // Before any model work, so a bad address is refused in any design.
    const std::optional<RegisterAddress> address = parse_register_address(params.address);
    if (!address) return SignalsAnswer{std::in_place_index<1>, fmt::format("not an address: {}", params.address)};
    auto top = signals_register_top(world, params.top, context);
    params = {};
    if (!top) return json::value(nullptr);
    const registers::RegisterModel& model = *top->second;
    json::object out;
    out["revision"] = snapshot_revision(world);
    out["top"] = std::move(top->first);
    out["hits"] = reports::register_hits_to_json(registers::register_at(world, model, *address));
    if (model.stop_reason) {
      out["cut"] = *model.stop_reason;
    } else {
      out["cut"] = nullptr;
    }
    return json::value(std::move(out));
  });
}

HandlerOutcome handle_register_fields(std::string_view method, const ClientSender& client,
                                      RegisterFieldsParams params, RegisterCache context,
                                      std::shared_ptr<const world::World> snapshot) {
  return guarded_answer(method, client, [&]() -> json::value {
    ZCHECK(snapshot != nullptr, "request without a snapshot");
    const world::World& world = *snapshot;
    const std::uint64_t revision = snapshot_revision(world);
    // A revision the client saw before this snapshot (negative: none it can
    // trust) is answered at once, before the cache is consulted.
    if (params.revision &&
        (*params.revision < 0 || static_cast<std::uint64_t>(*params.revision) != revision)) {
      return json::object{{"revision", revision}, {"stale", true}};
    }
    auto top = signals_register_top(world, params.top, context);
    if (!top) return nullptr;
    // An index past the model's registers gives no fields.
    const std::uint64_t number = params.register_number;
    std::vector<registers::ModelField> fields;
    if (number <= std::numeric_limits<std::uint32_t>::max()) fields = registers::register_fields(world, *top->second, static_cast<std::uint32_t>(number));
    params = {};
    json::array list;
    for (json::value& field : register_fields_json(std::move(fields), world)) list.push_back(std::move(field));
    json::object out;
    out["revision"] = revision;
    out["fields"] = std::move(list);
    return out;
  });
}

}  // namespace zandrel::server
