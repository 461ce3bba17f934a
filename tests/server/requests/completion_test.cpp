// Completion and signature help handlers, plain and pending, on the UVM-style
// testbench of the diagnostics fixtures (a package of agent classes over a
// small UVM-like library included through its macros): the records they
// answer with, the documents that do not resolve, the trigger context that
// changes nothing, and the pending variants' identity test of the editor text.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/ide/completion/completion.h"
#include "server/handler_fixture.h"
#include "server/protocol/protocol.h"
#include "server/dispatch/spawn.h"

namespace zandrel::server {
namespace {

namespace json = boost::json;
namespace kinds = spawn_kinds;
using testing::at_position;
using testing::handler_uri;
using testing::HandlerProject;

// ---- Records ------------------------------------------------------------------------------

std::vector<completion::CompletionItem> completion_numbered_items(std::size_t count) {
  // A count of zero gives an empty vector, which the zero case below relies on.
  std::vector<completion::CompletionItem> items(count);
  // Labels falling in byte order, so that a sorted list would show.
  for (std::size_t i = 0; i < count; ++i) items[i].label = "v" + std::to_string(count - i);
  return items;
}

TEST(CompletionRecords, IncompleteFromTheLimitOnAndNoItemDropped) {
  // The limit itself already counts as incomplete: 2999 items give false and 3000 give true. The
  // 4500 case shows that a list beyond the limit is flagged but still written in full.
  const struct {
    std::size_t count;
    bool incomplete;
  } cases[] = {{0, false}, {1, false}, {2999, false}, {3000, true}, {4500, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    const auto items = completion_numbered_items(c.count);
    const json::object list = completion_list_to_json(items);
    // Exactly two members are allowed, so any extra one added to the list object fails here.
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(list.at("isIncomplete"), c.incomplete);
    const json::array& written = list.at("items").as_array();
    // The size must match before the loop below indexes the written array up to c.count. The item
    // by item comparison then also proves that the order is kept.
    ASSERT_EQ(written.size(), c.count);
    for (std::size_t i = 0; i < c.count; ++i) ASSERT_EQ(written[i].at("label"), json::value(items[i].label)) << i;
  }
  // Comparing the serialized text rather than the parsed value also pins the member order, and
  // shows that an empty list is written as an empty array and not as null.
  EXPECT_EQ(json::serialize(completion_list_to_json({})), R"({"isIncomplete":false,"items":[]})");
}

TEST(CompletionRecords, ItemMembersOnlyWhenSet) {
  // Three items cover the cases: everything set, only the label set, and label details with just
  // one of their two parts.
  completion::CompletionItem full;
  full.label = "seq_item_port";
  full.kind = 5;
  full.detail = "uvm_seq_item_pull_port #(REQ, RSP) seq_item_port";
  full.label_details = completion::LabelDetails{"(phase)", "void"};
  full.documentation = "```systemverilog\nbody\n```";
  full.sort_text = "0001";
  full.filter_text = "seq_item_port";
  full.insert_text = "seq_item_port(${1:x})";
  full.insert_text_format = completion::kSnippetFormat;
  completion::CompletionItem bare;
  bare.label = "begin";
  completion::CompletionItem described;
  described.label = "cfg";
  // The first part stays unset, so labelDetails must appear with the description alone and without
  // a null detail.
  described.label_details = completion::LabelDetails{std::nullopt, "alu_config"};

  // Both sides are parsed values, and Boost.JSON compares objects without regard to member order,
  // so only names and values count here.
  EXPECT_EQ(completion_item_to_json(full),
            json::parse(R"json({"label":"seq_item_port","kind":5,
                "detail":"uvm_seq_item_pull_port #(REQ, RSP) seq_item_port",
                "labelDetails":{"detail":"(phase)","description":"void"},
                "documentation":{"kind":"markdown","value":"```systemverilog\nbody\n```"},
                "sortText":"0001","filterText":"seq_item_port","insertText":"seq_item_port(${1:x})",
                "insertTextFormat":2})json"));
  // Even the kind is left out when unset; a default value written for it would break this
  // comparison.
  EXPECT_EQ(completion_item_to_json(bare), json::parse(R"({"label":"begin"})"));
  EXPECT_EQ(completion_item_to_json(described),
            json::parse(R"({"label":"cfg","labelDetails":{"description":"alu_config"}})"));
}

// The label offsets are half-open ranges into the signature's own label. "raise_objection(" takes
// 16 characters and "uvm_object obj" 14, which gives [16,30]; the separator ", " moves the next
// start to 32, and the 23 characters of the second parameter end at 55.
TEST(CompletionRecords, SignatureHelpWithParameterOffsets) {
  const std::string names[] = {"uvm_object obj", "string description = \"\""};
  completion::SignatureHelp help =
      completion::signature_help_of("raise_objection", names, 1, std::string("Raises the objection."));
  EXPECT_EQ(signature_help_to_json(help),
            json::parse(R"json({"signatures":[{"label":"raise_objection(uvm_object obj, string description = \"\")",
                "documentation":{"kind":"markdown","value":"Raises the objection."},
                "parameters":[{"label":[16,30]},{"label":[32,55]}],"activeParameter":1}],
                "activeSignature":0,"activeParameter":1})json"));
  // Clearing the optional must remove the member altogether, not turn it into null or an empty
  // string.
  help.signatures[0].documentation.reset();
  EXPECT_FALSE(signature_help_to_json(help).at("signatures").at(0).as_object().contains("documentation"));
}

// ---- Handlers on the testbench --------------------------------------------------------------

constexpr std::string_view kCompletionPkg = "/ws/tb_pkg.sv";
// The driver's configuration read through `this`, where the tests complete.
constexpr std::string_view kDriverCfgLine = "      vif = this.cfg.vif;\n";

// Every test gets a project of its own, filled from the fixtures on disk and analysed once in the
// constructor. The helpers ask the handlers about that one analysed world, while tests may still
// change the text in the project's store afterwards.
class CompletionHandlers : public ::testing::Test {
 protected:
  CompletionHandlers() {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(ZANDREL_FIXTURES) / "diagnostics";
    for (const char* name : {"uvm_macros.svh", "uvm_pkg.sv", "bus_if.sv", "dut_pkg.sv", "alu.sv", "tb_pkg.sv",
                             "tb_top.sv"}) {
      std::ifstream in(root / name);
      std::stringstream text;
      text << in.rdbuf();
      std::string body = text.str();
      // Only this file is altered, and only in memory. The rewritten line gives the tests a
      // `this.` whose members can be listed at a known place.
      if (std::string_view(name) == "tb_pkg.sv") {
        // The first `vif = cfg.vif;` is the driver's.
        const std::size_t at = body.find("      vif = cfg.vif;\n");
        // A fatal assertion cannot be used in a constructor, since it expands to a return with a
        // value-like expression, so the non-fatal form is used.
        EXPECT_NE(at, std::string::npos);
        body.replace(at, std::string_view("      vif = cfg.vif;\n").size(), kDriverCfgLine);
      }
      const std::string path = std::string("/ws/") + name;
      project_.set(path, body);
      // The macro header ends in .svh and is therefore stored but not compiled by itself. The
      // other names are pushed in the order of the list above, which puts the packages before
      // tb_pkg.sv and tb_top.sv last.
      if (std::string_view(name).ends_with(".sv")) project_.compiled.push_back(path);
    }
    // Building comes after the loop so that the world covers every stored file.
    world_ = project_.build();
  }

  json::value complete(json::value params) {
    return testing::ask(project_, kinds::kCompletion, "textDocument/completion", std::move(params), world_);
  }
  json::value signature(json::value params) {
    return testing::ask(project_, kinds::kSignatureHelp, "textDocument/signatureHelp", std::move(params), world_);
  }
  json::value complete_pending(PendingTextContext context, json::value params = {}) {
    // The default argument is a JSON null, replaced here by a valid position at the top of the
    // package. Tests that care about the position pass their own parameters.
    if (params.is_null()) params = at_position(kCompletionPkg, {{"line", 0}, {"character", 0}});
    return testing::ask(project_, kinds::kCompletionPending, "textDocument/completion", std::move(params), world_,
                        std::move(context));
  }
  json::value signature_pending(PendingTextContext context) {
    return testing::ask(project_, kinds::kSignatureHelpPending, "textDocument/signatureHelp",
                        at_position(kCompletionPkg, {{"line", 0}, {"character", 0}}), world_, std::move(context));
  }
  // delta counts from the start of the needle, so at("this.cfg", 5) is the place just behind the
  // dot.
  json::value at(std::string_view needle, std::uint32_t delta = 0, int nth = 0) const {
    return at_position(kCompletionPkg, project_.position_of(kCompletionPkg, needle, delta, nth));
  }
  // The offset where the line holding the first `needle` starts.
  std::uint32_t line_start_of(std::string_view needle) const {
    const std::string& text = *project_.store->shared_text(project_.file(kCompletionPkg));
    const std::size_t found = text.find(needle);
    EXPECT_NE(found, std::string::npos) << needle;
    // The search for the line break runs backwards from the needle. On the first line of the text
    // there is none, and npos + 1 wraps to 0, which is the right start. A needle that itself
    // begins at a line start gives its own offset.
    return static_cast<std::uint32_t>(text.rfind('\n', found) + 1);
  }
  // A context as the dispatcher makes it: the store's current text.
  PendingTextContext context_for(std::string prefix, std::uint32_t line_start) const {
    // The context captures the text object held at the time of the call. A test that replaces the
    // text must therefore decide whether to make its context before or after doing so.
    const FileId file = project_.file(kCompletionPkg);
    return PendingTextContext{std::move(prefix), project_.store->load_text(file, true)->first, file, line_start};
  }

  HandlerProject project_;
  // Tests do not rebuild this after changing the store, so it keeps describing the text as it was
  // when the fixture was set up.
  std::shared_ptr<const world::World> world_;
};

// An answer that is not a list becomes a single label carrying the serialized answer, so a failing
// comparison shows what came back instead of throwing on a missing member.
std::vector<std::string> completion_labels(const json::value& answer) {
  std::vector<std::string> out;
  if (!answer.is_object() || !answer.as_object().contains("items")) {
    out.push_back("not a list: " + json::serialize(answer));
    return out;
  }
  for (const json::value& item : answer.at("items").as_array()) out.emplace_back(item.at("label").as_string());
  return out;
}

// A subset test: order, duplicates and additional labels are ignored, and an empty wanted list is
// always satisfied.
bool completion_has_all(const std::vector<std::string>& labels, const std::vector<std::string>& wanted) {
  const std::set<std::string> have(labels.begin(), labels.end());
  return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& w) { return have.contains(w); });
}

// The cursor stands behind `this.`, before `cfg`, so no typed letters narrow the member list.
TEST_F(CompletionHandlers, ThisListsTheClassMembersAndThoseItInherits) {
  const json::value answer = complete(at("this.cfg", 5));
  ASSERT_TRUE(answer.is_object()) << answer;
  EXPECT_EQ(answer.at("isIncomplete"), false);
  const std::vector<std::string> labels = completion_labels(answer);
  // The driver's own, uvm_driver's, uvm_component's, uvm_report_object's and
  // uvm_object's members.
  EXPECT_TRUE(completion_has_all(labels, {"vif", "cfg", "build_phase", "run_phase", "seq_item_port", "req",
                                          "rsp_port", "get_parent", "get_full_name", "uvm_report_info",
                                          "get_name", "convert2string"}))
      << json::serialize(answer);
  // Members only: no other class, no keyword, no local of the method.
  for (const char* stranger : {"alu_monitor", "begin", "phase", "tb_top"}) {
    EXPECT_EQ(std::count(labels.begin(), labels.end(), stranger), 0) << stranger;
  }
  // The answer is the engine's list, in its order.
  const FileId file = project_.file(kCompletionPkg);
  const auto& text = *project_.store->shared_text(file);
  // The byte offset here names the same place as the line and character asked above, which makes
  // the two lists comparable.
  const auto engine = completion::complete(*world_, file, static_cast<std::uint32_t>(text.find("this.cfg") + 5));
  // Equal sizes are required first because the loop indexes both lists with the engine's count.
  ASSERT_EQ(labels.size(), engine.size());
  for (std::size_t i = 0; i < engine.size(); ++i) EXPECT_EQ(labels[i], engine[i].label) << i;
}

TEST_F(CompletionHandlers, TheTriggerContextChangesNothing) {
  const json::value plain_completion = complete(at("this.cfg", 5));
  const json::value plain_signature = signature(at("raise_objection(this)", 16));
  // Without this check, two null answers would compare equal below and the test would prove
  // nothing about signatures.
  ASSERT_TRUE(plain_signature.is_object()) << plain_signature;
  const json::value completion_contexts[] = {
      json::object{{"triggerKind", 1}},
      json::object{{"triggerKind", 2}, {"triggerCharacter", "."}},
      json::object{{"triggerKind", 3}},
      json::object{{"triggerKind", 2}, {"triggerCharacter", "`"}},
  };
  for (const json::value& context : completion_contexts) {
    // The parameters are made afresh for each context, so nothing from the previous round stays in
    // them.
    json::value params = at("this.cfg", 5);
    params.as_object()["context"] = context;
    params.as_object()["workDoneToken"] = "w1";
    EXPECT_EQ(complete(params), plain_completion) << context;
  }
  // The last context claims an active signature with another label and parameter 5; none of that
  // may show up in the answer.
  const json::value signature_contexts[] = {
      json::object{{"triggerKind", 2}, {"triggerCharacter", "("}, {"isRetrigger", false}},
      json::object{{"triggerKind", 3}, {"isRetrigger", true}},
      json::object{{"triggerKind", 1},
                   {"isRetrigger", true},
                   {"activeSignatureHelp",
                    {{"signatures", json::array{json::object{{"label", "other(int a)"}}}},
                     {"activeSignature", 0},
                     {"activeParameter", 5}}}},
  };
  for (const json::value& context : signature_contexts) {
    json::value params = at("raise_objection(this)", 16);
    params.as_object()["context"] = context;
    EXPECT_EQ(signature(params), plain_signature) << context;
  }
}

TEST_F(CompletionHandlers, DocumentsThatDoNotResolveAnswerNull) {
  // The position is well formed, so the null answers come from the document and not from a
  // malformed request.
  const json::object position{{"line", 3}, {"character", 2}};
  const json::object unknown{{"textDocument", {{"uri", handler_uri("/ws/not_there.sv")}}}, {"position", position}};
  const json::object other_scheme{{"textDocument", {{"uri", "untitled:Untitled-1"}}}, {"position", position}};
  for (const json::object& params : {unknown, other_scheme}) {
    EXPECT_EQ(complete(params), nullptr) << json::serialize(params);
    EXPECT_EQ(signature(params), nullptr) << json::serialize(params);
  }
}

TEST_F(CompletionHandlers, PastTheEndOfALineCompletesAtItsEnd) {
  // "      if (cfg.is_active == UVM_ACTIVE) begin": the word at the end is `begin`.
  const json::value line_end = at("UVM_ACTIVE) begin", 17);
  json::value far = line_end;
  // Character 400 lies far beyond the line. It has to be taken as the line's end, neither rejected
  // nor carried into the following line.
  far.as_object()["position"].as_object()["character"] = 400;
  const json::value answer = complete(far);
  EXPECT_EQ(answer, complete(line_end));
  // Equality alone would also hold for two empty answers; finding `begin` shows that the word at
  // the line's end was really completed.
  EXPECT_TRUE(completion_has_all(completion_labels(answer), {"begin"})) << answer;
}

// Each delta puts the cursor at a chosen argument. In the second case `"env.*", "cfg", ` is 16
// characters, so the cursor is at the fourth argument and the expected index is 3. In the third,
// `super.new(name, ` is also 16, which gives index 1. The last cursor is behind the closing
// semicolon, where no call surrounds it.
TEST_F(CompletionHandlers, SignatureOfTheCallAroundTheCursorOrNull) {
  const struct {
    const char* what;
    std::string_view needle;
    std::uint32_t delta;
    const char* label;  // null: no signature
    std::int64_t active;
  } cases[] = {
      {"first argument of a method of a class parameter", "phase.raise_objection(this)", 22,
       "raise_objection(uvm_object obj, string description = \"\", int count = 1)", 0},
      {"fourth argument of a static method of a specialization", "\"env.*\", \"cfg\", cfg);", 16,
       "set(uvm_component cntxt, string inst_name, string field_name, T value)", 3},
      {"the base constructor through super", "super.new(name, parent);", 16, "new(string name, uvm_component parent)",
       1},
      {"a plain assignment", "vif = cfg.vif", 9, nullptr, 0},
      {"after a closed call", "phase.drop_objection(this);", 27, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const json::value answer = signature(at(c.needle, c.delta));
    // A null label expects a JSON null answer, so the remaining checks are skipped and the case's
    // active value is not read.
    if (c.label == nullptr) {
      EXPECT_EQ(answer, nullptr);
      continue;
    }
    ASSERT_TRUE(answer.is_object()) << answer;
    ASSERT_EQ(answer.at("signatures").as_array().size(), 1u) << answer;
    EXPECT_EQ(answer.at("signatures").at(0).at("label"), c.label);
    EXPECT_EQ(answer.at("activeParameter"), c.active);
    EXPECT_EQ(answer.at("activeSignature"), 0);
  }
}

TEST_F(CompletionHandlers, PendingAnswersFromTheEditorsLineWhileItsTextIsCurrent) {
  // The editor holds a text object of its own, as after a change.
  const std::string analysed = *project_.store->shared_text(project_.file(kCompletionPkg));
  project_.store->set_text(std::string(kCompletionPkg), std::make_shared<const std::string>(analysed), 2);

  const std::uint32_t cfg_line = line_start_of(kDriverCfgLine);
  const json::value plain = complete(at("this.cfg", 5));
  // The prefix is the editor's line up to the cursor and ends behind the same dot as the plain
  // request above, so both must give the same list.
  const json::value pending = complete_pending(context_for("      vif = this.", cfg_line));
  EXPECT_EQ(pending, plain);
  // The parameters' position is never read.
  EXPECT_EQ(complete_pending(context_for("      vif = this.", cfg_line),
                             at_position("/ws/uvm_pkg.sv", {{"line", 200}, {"character", 3}})),
            plain);

  const std::uint32_t raise_line = line_start_of("phase.raise_objection(this)");
  const json::value pending_signature = signature_pending(context_for("      phase.raise_objection(", raise_line));
  EXPECT_EQ(pending_signature, signature(at("phase.raise_objection(this)", 22)));
  // The context is current here, so this null means that the line holds no open call, unlike the
  // nulls for outdated contexts in the next test.
  EXPECT_EQ(signature_pending(context_for("      vif = this.", cfg_line)), nullptr) << "no call";
}

TEST_F(CompletionHandlers, PendingAnswersNullOnceAnotherEditCame) {
  const FileId file = project_.file(kCompletionPkg);
  const std::string analysed = *project_.store->shared_text(file);
  const std::uint32_t cfg_line = line_start_of(kDriverCfgLine);
  const std::uint32_t raise_line = line_start_of("phase.raise_objection(this)");
  // Both contexts are made before the second change and so hold the text object that it replaces.
  const PendingTextContext completion_context = context_for("      vif = this.", cfg_line);
  const PendingTextContext signature_context = context_for("      phase.raise_objection(", raise_line);
  // The context must first work; otherwise the null answers after the change could have some other
  // cause.
  ASSERT_TRUE(complete_pending(completion_context).is_object());

  // A second change that restores the very same content: a new text object.
  project_.store->set_text(std::string(kCompletionPkg), std::make_shared<const std::string>(analysed), 3);
  // The content is equal byte for byte, so a comparison by value would still answer here. Only
  // comparing the text objects themselves tells the two edits apart.
  EXPECT_EQ(complete_pending(completion_context), nullptr);
  EXPECT_EQ(signature_pending(signature_context), nullptr);
  // A context of the new text answers again.
  EXPECT_TRUE(complete_pending(context_for("      vif = this.", cfg_line)).is_object());
}

// A class with more members than a list takes: the engine's whole list is
// passed on, marked incomplete.
TEST(CompletionHandlersOnALargeClass, TheEnginesListIsPassedWhole) {
  std::string text = "package regs_pkg;\n  class reg_block;\n";
  // Every generated member starts with `f_`, the word completed below, so filtering by the typed
  // letters still leaves all 3200 of them.
  for (int i = 0; i < 3200; ++i) text += "    rand bit [7:0] f_" + std::to_string(i) + ";\n";
  text += "    function void sample();\n      f_\n    endfunction\n  endclass\nendpackage\n";
  HandlerProject project({{"/ws/regs_pkg.sv", text}});
  const auto world = project.build();
  // Six spaces and `f_` make 8 characters, which puts the cursor at the end of the typed word. The
  // line break in the needle keeps it from matching a declaration such as `f_0;`.
  const json::value answer = testing::ask(project, kinds::kCompletion, "textDocument/completion",
                                          at_position("/ws/regs_pkg.sv", project.position_of("/ws/regs_pkg.sv",
                                                                                              "      f_\n", 8)),
                                          world);
  const FileId file = project.file("/ws/regs_pkg.sv");
  const auto engine =
      completion::complete(*world, file, static_cast<std::uint32_t>(text.find("      f_\n") + 8));
  // This guards the test's own premise: with fewer items than the limit, the incomplete mark
  // expected below would not be due.
  ASSERT_GE(engine.size(), kIncompleteCompletionItems);
  ASSERT_TRUE(answer.is_object()) << answer;
  EXPECT_EQ(answer.at("isIncomplete"), true);
  EXPECT_EQ(answer.at("items").as_array().size(), engine.size());
}

}  // namespace
}  // namespace zandrel::server
