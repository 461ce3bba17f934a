// The TLM detail of whole testbenches modelled by the phase walk: the ALU
// bench's base test, and a multi-agent bench with agents made in a loop, a
// coverage subscriber and a TLM FIFO; then a broken copy of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analysis/ide/tlm/tlm.h"
#include "analysis/ide/views/views.h"
#include "analysis/ide/tlm/fixture.h"

namespace zandrel::tlm {
namespace {

using testing::read_fixture;
using testing::Source;
using testing::tlm_fixture_text;
using testing::TlmWorld;

// Models whole benches from source text and compares the connections, texts and nodes that result.
// tb_sources gathers the files, TlmWorld builds a world from them, model() walks the phases of the
// chosen test, and connection_model turns the component tree into endpoints and connections. The
// same context and root have to go through both steps. The environment is passed in as text so
// that BrokenCopy can edit it before the world is built; the other files are read from the
// fixtures unchanged.
std::vector<Source> tb_sources(std::string multi_env) {
  std::vector<Source> out;
  for (const char* name : {"dut_pkg.sv", "bus_if.sv", "tb_pkg.sv"})
    out.push_back({"/ws/" + std::string(name), read_fixture(name)});
  for (const char* name : {"alu_cov.svh", "alu_pipe.svh", "multi_test.svh"})
    out.push_back({"/ws/" + std::string(name), tlm_fixture_text(name), 0, false});
  out.push_back({"/ws/multi_env.svh", std::move(multi_env), 0, false});
  out.push_back({"/ws/multi_tb_pkg.sv", tlm_fixture_text("multi_tb_pkg.sv")});
  return out;
}

// "path: text" of every endpoint, by path.
std::vector<std::string> tb_texts(const world::World& w, const TlmModel& model) {
  std::vector<std::string> out;
  for (const auto& [path, info] : model.endpoints) out.push_back(path + ": " + connection_text(w, path, model).first);
  // Sorting frees the expected lists from the iteration order of the endpoints map.
  std::sort(out.begin(), out.end());
  return out;
}

// "component: source → target [conditions]" of every connection, in order.
std::vector<std::string> tb_connections(const TlmModel& model) {
  std::vector<std::string> out;
  // Not sorted, unlike the endpoint texts, so the order in which connections are recorded is part
  // of what the tests check.
  for (const TlmConnection& k : model.connections) {
    std::string line = k.component + ": " + k.source.text + " → " + k.target.text;
    for (const std::string& c : k.conditions) line += " [" + c + "]";
    // Written apart from the conditions, so a connection known to be conditional still shows it
    // when no condition could be listed.
    if (k.conditional) line += " conditional";
    if (k.message) line += " ✕ " + *k.message;
    out.push_back(std::move(line));
  }
  return out;
}

TEST(TlmTestbench, AluBaseTest) {
  // The multi-agent files are loaded here too, although this test does not use them. Which classes
  // are modelled is decided by the test named to model(), not by what the world holds.
  TlmWorld fx(tb_sources(tlm_fixture_text("multi_env.svh")));
  views::ModelContext context;
  views::ComponentModel root = fx.model("alu_base_test", context);
  const TlmModel model = connection_model(fx.w, root, context);
  // The environment's call comes before the agent's, parent first, although UVM runs connect_phase
  // from the bottom up. The agent's call stands under an if whose condition is kept as text and
  // not evaluated, hence "conditional".
  EXPECT_EQ(tb_connections(model),
            (std::vector<std::string>{
                "uvm_test_top.env: uvm_test_top.env.agent.mon.ap → uvm_test_top.env.sb.actual_fifo.analysis_export",
                "uvm_test_top.env.agent: uvm_test_top.env.agent.drv.seq_item_port → "
                "uvm_test_top.env.agent.sqr.seq_item_export [get_is_active() == UVM_ACTIVE] conditional",
            }));
  // The condition on the agent's call turns up again as "possibly" at the driver's port. Endpoints
  // that nothing connects are listed as well, such as rsp_port and expected_imp.
  EXPECT_EQ(tb_texts(fx.w, model),
            (std::vector<std::string>{
                "uvm_test_top.env.agent.drv.rsp_port: analysis port · no connection found",
                "uvm_test_top.env.agent.drv.seq_item_port: seq_item_pull port · possibly → "
                "env.agent.sqr.seq_item_export",
                "uvm_test_top.env.agent.mon.ap: analysis port · → env.sb.actual_fifo.analysis_export",
                "uvm_test_top.env.agent.sqr.seq_item_export: seq_item_pull export · handled inside the UVM library",
                "uvm_test_top.env.sb.actual_fifo.analysis_export: analysis export · handled inside the UVM library",
                "uvm_test_top.env.sb.expected_imp: analysis imp · nothing found connecting to it",
            }));
  // A condition makes a connection uncertain but not unresolved: both of its ends are known.
  EXPECT_EQ(model.unresolved, 0u);
  EXPECT_FALSE(model.cut);
  // The driver's node shows its one connection, with its condition.
  const auto [text, nodes] = connection_text(fx.w, "uvm_test_top.env.agent.drv.seq_item_port", model);
  // An ASSERT, because nodes[0] is read below and an empty list would be indexed out of bounds.
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].name, "→ env.agent.sqr.seq_item_export");
  EXPECT_EQ(nodes[0].class_name, "only when `get_is_active() == UVM_ACTIVE`");
  // The path is that of the component whose connect_phase makes the call, the agent, and not that
  // of the driver that owns the port.
  EXPECT_EQ(nodes[0].path, "uvm_test_top.env.agent");
  ASSERT_TRUE(nodes[0].uri);
  EXPECT_TRUE(nodes[0].uri->ends_with("/tb_pkg.sv"));
  // Tied to the text of tb_pkg.sv: adding or removing a line above the call shifts it. An editor
  // that counts from 1 shows 232.
  EXPECT_EQ(nodes[0].line, 231u);  // 0-based line of the call in alu_agent
}

TEST(TlmTestbench, MultiAgentBench) {
  TlmWorld fx(tb_sources(tlm_fixture_text("multi_env.svh")));
  views::ModelContext context;
  views::ComponentModel root = fx.model("multi_test", context);
  const TlmModel model = connection_model(fx.w, root, context);
  const std::string env = "uvm_test_top.env";
  // Agents made in a loop stand as the single component agents[i], so each of their connections is
  // listed once, however many agents the loop makes. The consumer's call is written with
  // pipe.get_export but is recorded at get_peek_export, the imp for which that handle is an alias
  // in UVM.
  EXPECT_EQ(tb_connections(model),
            (std::vector<std::string>{
                env + ": " + env + ".agents[i].mon.ap → " + env + ".cov.analysis_imp",
                env + ": " + env + ".agents[i].mon.ap → " + env + ".sb.actual_fifo.analysis_export",
                env + ": " + env + ".producer.put_port → " + env + ".pipe.put_export",
                env + ": " + env + ".consumer.get_port → " + env + ".pipe.get_peek_export",
                env + ".agents[i]: " + env + ".agents[i].drv.seq_item_port → " + env +
                    ".agents[i].sqr.seq_item_export [get_is_active() == UVM_ACTIVE] conditional",
            }));
  // The monitor's port fans out to two ends and names both. Each text gives the interface of its
  // own endpoint, so a blocking_get port can lead to a get_peek imp.
  EXPECT_EQ(tb_texts(fx.w, model),
            (std::vector<std::string>{
                env + ".agents[i].drv.rsp_port: analysis port · no connection found",
                env + ".agents[i].drv.seq_item_port: seq_item_pull port · possibly → "
                      "env.agents[i].sqr.seq_item_export",
                env + ".agents[i].mon.ap: analysis port · → env.cov.analysis_imp, "
                      "env.sb.actual_fifo.analysis_export",
                env + ".agents[i].sqr.seq_item_export: seq_item_pull export · handled inside the UVM library",
                env + ".consumer.get_port: blocking_get port · → env.pipe.get_peek_export",
                env + ".cov.analysis_imp: analysis imp · 1 connection to it",
                env + ".pipe.get_ap: analysis port · no connection found",
                env + ".pipe.get_peek_export: get_peek imp · 1 connection to it",
                env + ".pipe.put_ap: analysis port · no connection found",
                env + ".pipe.put_export: put imp · 1 connection to it",
                env + ".producer.put_port: blocking_put port · → env.pipe.put_export",
                env + ".sb.actual_fifo.analysis_export: analysis export · handled inside the UVM library",
                env + ".sb.expected_imp: analysis imp · nothing found connecting to it",
            }));
  // A second run over the completed model adds no endpoint and answers the same.
  const TlmModel again = connection_model(fx.w, root, context);
  // Comparing the full lists catches an endpoint added by the second run as well as a changed
  // text.
  EXPECT_EQ(tb_texts(fx.w, again), tb_texts(fx.w, model));
}

TEST(TlmTestbench, BrokenCopy) {
  std::string text = tlm_fixture_text("multi_env.svh");
  // Runs on to the endfunction so that the replacement can close connect_phase itself and add a
  // task after it. It has to match the fixture to the letter, spaces included.
  const std::string anchor = "    consumer.get_port.connect(pipe.get_export);\n  endfunction\n";
  const std::size_t at = text.find(anchor);
  // Stops the test if the fixture has changed; replace() would throw std::out_of_range when given
  // npos.
  ASSERT_NE(at, std::string::npos);
  // Plants two errors: a connection in the wrong direction, from an export to a port, and the
  // consumer's valid connection moved from connect_phase into run_phase, where it comes too late.
  text.replace(at, anchor.size(),
               "    sb.actual_fifo.analysis_export.connect(producer.put_port);\n"
               "  endfunction\n"
               "  virtual task run_phase(uvm_phase phase);\n"
               "    consumer.get_port.connect(pipe.get_export);\n"
               "  endtask\n");
  TlmWorld fx(tb_sources(text));
  views::ModelContext context;
  context.objects = true;  // run-time phases are read with objects
  views::ComponentModel root = fx.model("multi_test", context);
  const TlmModel model = connection_model(fx.w, root, context);
  std::vector<std::string> messages;
  // Calls without a message are left out, so the list holds just the two planted errors and would
  // grow if a valid connection were rejected.
  for (const TlmConnection& k : model.connections)
    if (k.message) messages.push_back(k.source.text + ": " + *k.message);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "uvm_test_top.env.sb.actual_fifo.analysis_export: an export cannot connect to a port",
                          "uvm_test_top.env.consumer.get_port: in run_phase: UVM ignores a connection made after "
                          "the end of elaboration",
                      }));
  // A rejected connection is not an unresolved one: both ends were found, and the message says why
  // the call has no effect.
  EXPECT_EQ(model.unresolved, 0u);
  // Neither is followed: the consumer's port has no connection, and the
  // FIFO's node tells why.
  EXPECT_EQ(connection_text(fx.w, "uvm_test_top.env.consumer.get_port", model).first,
            "blocking_get port · no connection found");
  const auto [fifo, nodes] = connection_text(fx.w, "uvm_test_top.env.pipe.get_peek_export", model);
  // The sentence counts only connections that are followed, so the late call leaves it at nothing.
  // The node below still lists that call, marked ✕ and with its reason.
  EXPECT_EQ(fifo, "get_peek imp · nothing found connecting to it");
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].name, "✕ ← env.consumer.get_port");
  EXPECT_EQ(nodes[0].class_name, "in run_phase: UVM ignores a connection made after the end of elaboration");
}

}  // namespace
}  // namespace zandrel::tlm
