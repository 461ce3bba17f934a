// TLM endpoints and connection checks over hand-built models: endpoint
// classes by name, the endpoints that library base classes declare, the
// resolution of handle chains and the checks of each connect call.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "analysis/ide/tlm/tlm.h"
#include "analysis/ide/views/views.h"
#include "analysis/ide/tlm/fixture.h"

namespace zandrel::tlm {
namespace {

using testing::Source;
using testing::TlmWorld;

// The members are chosen for the chain cases: `leaves` is an array, `single` is not, `n` is no
// component, and the put endpoints differ in kind and in the interface they offer. Renaming or
// retyping one changes the expected texts further down.
const char* const kCheckPackage =
    "package chk_pkg;\n"
    "  import uvm_pkg::*;\n"
    "  class chk_driver extends uvm_driver #(uvm_sequence_item);\n"
    "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  endclass\n"
    "  class chk_sub extends uvm_subscriber #(int);\n"
    "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "    function void write(int t); endfunction\n"
    "  endclass\n"
    "  class chk_fifo extends uvm_tlm_fifo #(int);\n"
    "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  endclass\n"
    "  class chk_leaf extends uvm_component;\n"
    "    uvm_analysis_port #(int) ap;\n"
    "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  endclass\n"
    "  class chk_env extends uvm_env;\n"
    "    uvm_blocking_put_port #(int) bput;\n"
    "    uvm_put_port #(int) put;\n"
    "    uvm_put_imp #(int, chk_env) pimp;\n"
    "    uvm_blocking_put_export #(int) bexp;\n"
    "    chk_leaf leaves[4];\n"
    "    chk_leaf single;\n"
    "    chk_driver drv;\n"
    "    chk_sub sub;\n"
    "    chk_fifo fifo;\n"
    "    int n;\n"
    "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  endclass\n"
    "endpackage\n";

// Classes deriving from uvm_driver (deep_0) and from uvm_blocking_put_port
// (pdeep_0) over `levels` more levels.
std::string deep_package(int levels) {
  // The result holds levels + 1 classes in each of the two chains, numbered from 0, so deep_k has
  // k + 1 classes of this package, itself included, before the library class is reached.
  std::string text = "package deep_pkg;\n  import uvm_pkg::*;\n";
  text += "  class deep_0 extends uvm_driver #(uvm_sequence_item); endclass\n";
  text += "  class pdeep_0 extends uvm_blocking_put_port #(int); endclass\n";
  for (int k = 1; k <= levels; ++k) {
    text += "  class deep_" + std::to_string(k) + " extends deep_" + std::to_string(k - 1) + "; endclass\n";
    text += "  class pdeep_" + std::to_string(k) + " extends pdeep_" + std::to_string(k - 1) + "; endclass\n";
  }
  return text + "endpackage\n";
}

// An unset reference gives "-", so a missing item shows up in a compared string instead of being
// dereferenced.
std::string te_name(const world::World& w, const std::optional<world::ItemRef>& ref) {
  return ref ? std::string(world::item(w, ref->unit, ref->item).name.view()) : "-";
}

// The pair of file and start offset identifies a declaration. Children made at the same
// declaration therefore carry equal pairs, which the duplicate case at the end of
// IndexesEndpointsAndDuplicates relies on.
std::pair<std::uint32_t, std::uint32_t> te_location(const world::World& w, world::ItemRef item) {
  const Span at = world::item(w, item.unit, item.item).name_span;
  return {at.file, at.start};
}

// Builds component models by hand, but takes classes and declaration locations from the parsed
// package, so that chains in the tests can be resolved against real declarations.
struct CheckWorld {
  TlmWorld fx{std::vector<Source>{{"/ws/chk_pkg.sv", kCheckPackage}}};

  // A component for a member of `owner`'s class, made by a creation of the
  // handle `handle` (the member's name when empty).
  views::ComponentModel member(const views::ComponentModel& owner, std::string_view name, std::string_view kind,
                               std::string handle = {}) const {
    const world::World& w = fx.w;
    // The owner must have its class set in `created`, and `name` must be a member of that class,
    // because the declaration found here supplies both the class and the location of the child.
    const resolve::OptRef decl = resolve::lookup_member(w, owner.created->unit, owner.created->item, name);
    EXPECT_TRUE(decl) << name;
    views::ComponentModel child;
    child.name = handle.empty() ? std::string(name) : handle;
    // The path is taken from the owner at this moment, so the owner's own path has to be final
    // before its children are made.
    child.path = owner.path + "." + child.name;
    child.kind = kind;
    // The child's class comes from the declared type of the member, not from `kind`, which is only
    // a label passed in by the caller.
    child.created = resolve::member_scope_of(w, decl->unit, decl->item);
    child.variable = te_location(w, *decl);
    child.path_exact = owner.path_exact;
    child.certain = owner.certain;
    views::CreationStatement creation;
    // The target keeps the index as written, for example `leaves[i]`, and the messages about array
    // elements quote it. The declaration is still looked up under the plain name `leaves`.
    creation.target = handle.empty() ? std::string(name) : handle;
    child.creation = creation;
    return child;
  }

  // chk_env at uvm_test_top with its endpoints, leaves made as leaves[i],
  // a single leaf, a driver, a subscriber and a FIFO.
  views::ComponentModel tree() const {
    // Tests address the children by position: 0 to 3 are the four ports, 4 is leaves[i], 5 single,
    // 6 drv, 7 sub and 8 fifo. Adding a child anywhere but at the end shifts these indexes.
    views::ComponentModel root;
    root.name = root.path = "uvm_test_top";
    root.kind = "env";
    root.created = fx.cls("chk_env");
    root.path_exact = root.certain = true;
    for (const char* port : {"bput", "put", "pimp", "bexp"}) root.children.push_back(member(root, port, "port"));
    // One node stands for the elements of the array. Its name is `leaves[i]`, so its port gets the
    // path uvm_test_top.leaves[i].ap.
    views::ComponentModel leaves = member(root, "leaves", "component", "leaves[i]");
    leaves.children.push_back(member(leaves, "ap", "port"));
    // The move comes after the port is added, since `leaves` must not be used as an owner once it
    // has been moved from.
    root.children.push_back(std::move(leaves));
    views::ComponentModel single = member(root, "single", "component");
    single.children.push_back(member(single, "ap", "port"));
    root.children.push_back(std::move(single));
    root.children.push_back(member(root, "drv", "driver"));
    root.children.push_back(member(root, "sub", "subscriber"));
    root.children.push_back(member(root, "fifo", "component"));
    return root;
  }
};

// One connect call read from `text`; its tokens lie in no file of the
// snapshot, so each chain resolves through the classes' members.
views::PhaseConnection te_call(std::string_view text, std::string phase, views::CreationSite conditions = {}) {
  // The second argument is the file number given to the tokens. 4000 is far from the files of the
  // small test package, which keeps lookups by source position from finding anything.
  const std::vector<lexer::Token> tokens = lexer::lex(text, 4000);
  std::vector<ConnectCall> calls = connects_in(tokens);
  EXPECT_EQ(calls.size(), 1u) << text;
  views::PhaseConnection out;
  // EXPECT_EQ does not stop the function, so this return keeps front() from being called on an
  // empty vector after a failed expectation.
  if (calls.empty()) return out;
  out.call = std::move(calls.front());
  out.call.conditions = std::move(conditions);
  // The phase is copied here and moved only two lines later; moving it first would leave the
  // method name without its value.
  out.call.method = phase;
  out.call.unit = 1;
  out.phase = std::move(phase);
  return out;
}

// The whole activity is replaced, so a second call for the same node drops the connections given
// before. All calls of a component have to be passed together.
void te_give(views::ComponentModel& node, std::vector<views::PhaseConnection> connections) {
  auto activity = std::make_shared<views::PhaseActivity>();
  activity->connections = std::move(connections);
  node.activity = std::move(activity);
}

// For an unresolved end the text is the reason and not a path, and the leading "!" keeps the two
// apart in the expected strings.
std::string te_end(const ConnectionEnd& end) { return end.resolved ? end.text : "!" + end.text; }

TEST(TlmEndpoints, ClassNames) {
  struct Case {
    const char* name;
    std::optional<EndpointClass> expected;
  };
  // The mask is that of the interface, narrowed by a blocking or nonblocking prefix: `put` has
  // 0x003 and `blocking_put` keeps 0x001 of it. Words after the kind are ignored, so
  // uvm_analysis_imp_scb reads as an analysis imp. The interface name keeps its prefix even where
  // the mask is not narrowed.
  const Case cases[] = {
      {"uvm_blocking_put_port", EndpointClass{"blocking_put", EndpointKind::Port, 0x001}},
      {"uvm_put_imp", EndpointClass{"put", EndpointKind::Imp, 0x003}},
      {"uvm_nonblocking_get_peek_export", EndpointClass{"nonblocking_get_peek", EndpointKind::Export, 0x028}},
      {"uvm_seq_item_pull_port", EndpointClass{"seq_item_pull", EndpointKind::Port, 0x200}},
      {"uvm_analysis_imp_scb", EndpointClass{"analysis", EndpointKind::Imp, 0x100}},
      // a restriction that would leave no bit keeps them all
      {"uvm_blocking_analysis_port", EndpointClass{"blocking_analysis", EndpointKind::Port, 0x100}},
      {"uvm_nonblocking_transport_imp", EndpointClass{"nonblocking_transport", EndpointKind::Imp, 0x080}},
      {"uvm_master_export", EndpointClass{"master", EndpointKind::Export, 0x03F}},
      {"uvm_port_base", std::nullopt},          // no interface before the kind word
      {"uvm_tlm_analysis_fifo", std::nullopt},  // no kind word
      {"uvm_tlm_b_transport_port", std::nullopt},
      {"my_put_port", std::nullopt},
      {"uvm_", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_endpoint_class(c.name), c.expected) << c.name;
}

TEST(TlmEndpoints, LibraryEndpointsAdded) {
  CheckWorld cw;
  const world::World& w = cw.fx.w;
  views::ComponentModel root = cw.tree();
  endpoints(w, root, 0);
  std::vector<std::string> added;
  // Only children with `port` set are listed. The ports made by tree() leave it unset, so the list
  // holds just what endpoints() added.
  const auto list = [&](const views::ComponentModel& node) {
    for (const views::ComponentModel& child : node.children)
      if (child.port)
        added.push_back(child.path + " " + te_name(w, child.created) + " +" +
                        std::to_string(child.other_locations.size()));
  };
  for (const views::ComponentModel& child : root.children) list(child);
  // The root is listed last, and nothing of it appears in the expected list, because uvm_env
  // brings no endpoint of its own.
  list(root);
  // The number after "+" counts the further declarations that lead to the same endpoint. For
  // put_export these are its blocking and nonblocking variants, hence +2, and this is why a chain
  // through fifo.blocking_put_export ends at fifo.put_export.
  EXPECT_EQ(added, (std::vector<std::string>{
                       "uvm_test_top.drv.seq_item_port uvm_seq_item_pull_port +0",
                       "uvm_test_top.drv.rsp_port uvm_analysis_port +0",
                       "uvm_test_top.sub.analysis_imp uvm_analysis_imp +0",
                       "uvm_test_top.fifo.put_export uvm_put_imp +2",
                       "uvm_test_top.fifo.get_peek_export uvm_get_peek_imp +8",
                       "uvm_test_top.fifo.put_ap uvm_analysis_port +0",
                       "uvm_test_top.fifo.get_ap uvm_analysis_port +0",
                   }));
  const views::ComponentModel& imp = root.children[7].children.at(0);  // sub
  EXPECT_EQ(imp.kind, "port");
  EXPECT_TRUE(imp.path_exact && imp.certain);
  // A single empty site means one creation under no condition.
  EXPECT_EQ(imp.sites, std::vector<views::CreationSite>(1));
  // The handle and the object differ in name here: uvm_subscriber declares analysis_export but
  // creates it as "analysis_imp". The path uses the created name, while `port` refers to the
  // declaration.
  EXPECT_EQ(te_name(w, imp.port), "analysis_export");
  const EndpointInfo info = endpoint_info(w, imp);
  EXPECT_EQ(info, (EndpointInfo{"analysis", true, 0x100, true, EndpointKind::Imp}));

  // A second call finds every endpoint among the children.
  const views::ComponentModel once = root;
  endpoints(w, root, 0);
  EXPECT_EQ(root.children.size(), once.children.size());
  for (std::size_t k = 0; k < root.children.size(); ++k)
    EXPECT_EQ(root.children[k].children.size(), once.children[k].children.size()) << k;

  // A driver whose model made its seq_item_port gains only rsp_port.
  views::ComponentModel made = cw.member(root, "drv", "driver");
  // This is a child as the model itself would make it, with `port` unset. It must be recognised as
  // the driver's endpoint through its declaration, or the library's seq_item_port would be added
  // beside it.
  views::ComponentModel own = cw.member(made, "seq_item_port", "port");
  made.children.push_back(own);
  endpoints(w, made, 0);
  ASSERT_EQ(made.children.size(), 2u);
  // The existing child stays first and is not turned into a library endpoint.
  EXPECT_FALSE(made.children[0].port);
  EXPECT_EQ(made.children[1].name, "rsp_port");
}

TEST(TlmEndpoints, DepthAndClassLimits) {
  // With 32 levels the classes run up to deep_32 and pdeep_32, which covers both sides of the
  // limit at 30 and 31.
  TlmWorld fx(std::vector<Source>{{"/ws/deep_pkg.sv", deep_package(32)}});
  const world::World& w = fx.w;
  const auto node = [&](std::string_view cls) {
    views::ComponentModel n;
    n.name = "n";
    n.path = "top";
    n.kind = "driver";
    n.created = fx.cls(cls);
    return n;
  };
  // deep_30 and 31 classes below it reach uvm_driver as the 32nd class;
  // from deep_31 it is the 33rd.
  views::ComponentModel near = node("deep_30");
  endpoints(w, near, 0);
  // The two are seq_item_port and rsp_port, the pair that uvm_driver declares.
  EXPECT_EQ(near.children.size(), 2u);
  views::ComponentModel far = node("deep_31");
  endpoints(w, far, 0);
  EXPECT_TRUE(far.children.empty());
  // The same limit holds for reading the class of an endpoint: pdeep_0 to pdeep_30 are 31 classes,
  // and uvm_blocking_put_port is the 32nd.
  views::ComponentModel port = node("pdeep_30");
  EXPECT_EQ(endpoint_info(w, port).kind, EndpointKind::Port);
  port.created = fx.cls("pdeep_31");
  // Past the limit the result is a default EndpointInfo, the same as for a class that is no
  // endpoint, and not a partial one.
  EXPECT_EQ(endpoint_info(w, port), EndpointInfo{});

  // A chain of 66 nested drivers: levels 0 to 64 gain endpoints, 65 not.
  views::ComponentModel root = node("deep_0");
  // The pointer stays valid while the chain grows, because each push goes into the children of the
  // newest node and never into the vector that holds that node.
  views::ComponentModel* at = &root;
  for (int level = 1; level <= 65; ++level) {
    at->children.push_back(node("deep_0"));
    at = &at->children.back();
  }
  endpoints(w, root, 0);
  // The walk starts again from the root, since the endpoints added meanwhile may have moved the
  // children in memory and left the old pointer dangling.
  at = &root;
  for (int level = 0; level <= 65; ++level) {
    // The nested driver is a child too but has no `port`, so it is not counted with the endpoints.
    const std::size_t ports = static_cast<std::size_t>(std::count_if(
        at->children.begin(), at->children.end(), [](const views::ComponentModel& c) { return c.port.has_value(); }));
    EXPECT_EQ(ports, level <= 64 ? 2u : 0u) << level;
    // The nested driver was there first and additions go behind it, so front() continues the
    // chain. The node at level 65 has no children, and the test on the level keeps front() away
    // from it.
    if (level < 65) at = &at->children.front();
  }
}

TEST(TlmChecks, MessagesAndChains) {
  CheckWorld cw;
  struct Case {
    const char* text;
    const char* phase;
    const char* expected;  // source|target|message
  };
  // An interface fits when the target offers each bit the source calls. `put` calls 0x003 and
  // `blocking_put` offers 0x001, so put to bexp is reported, while bput to pimp asks for 0x001 of
  // 0x003 and passes. Kind and interface are compared only when both ends resolve, but a late
  // phase is reported even with an unresolved target, as in the main_phase case.
  const Case cases[] = {
      {"x; bput.connect(pimp);", "connect_phase", "uvm_test_top.bput|uvm_test_top.pimp|"},
      {"x; put.connect(bexp);", "connect_phase",
       "uvm_test_top.put|uvm_test_top.bexp|its `blocking_put` interface does not offer what `put` calls"},
      {"x; bexp.connect(bput);", "connect_phase",
       "uvm_test_top.bexp|uvm_test_top.bput|an export cannot connect to a port"},
      // an export towards an imp: only the interface check
      {"x; bexp.connect(pimp);", "connect_phase", "uvm_test_top.bexp|uvm_test_top.pimp|"},
      {"x; pimp.connect(nothing);", "connect_phase", "uvm_test_top.pimp|!`nothing` is not resolved|"},
      {"x; pimp.connect(bput);", "connect_phase",
       "uvm_test_top.pimp|uvm_test_top.bput|an imp cannot connect to anything"},
      {"x; bput.connect(this.bput);", "connect_phase",
       "uvm_test_top.bput|uvm_test_top.bput|an endpoint cannot connect to itself"},
      {"x; bput.connect(pimp);", "run_phase",
       "uvm_test_top.bput|uvm_test_top.pimp|in run_phase: UVM ignores a connection made after the end of elaboration"},
      {"x; bput.connect(x);", "main_phase",
       "uvm_test_top.bput|!`x` is not resolved|in main_phase: UVM ignores a connection made after the end of "
       "elaboration"},
      {"x; put.connect(bexp);", "build_phase",
       "uvm_test_top.put|uvm_test_top.bexp|its `blocking_put` interface does not offer what `put` calls"},
      {"x; bput.connect(pimp);", "new", "uvm_test_top.bput|uvm_test_top.pimp|"},
      {"x; get_port().connect(pimp);", "connect_phase",
       "!`get_port()` is not a chain of handles from this component|uvm_test_top.pimp|"},
      {"x; bput.connect();", "connect_phase", "uvm_test_top.bput|!`` is not a handle|"},
      {"x; bput.connect(this);", "connect_phase", "uvm_test_top.bput|!`this` is not a chain of handles|"},
      {"x; this.bput.connect(.provider(pimp));", "connect_phase", "uvm_test_top.bput|uvm_test_top.pimp|"},
      {"x; bput.connect(single);", "connect_phase",
       "uvm_test_top.bput|!`single` is a component, not a port, export or imp|"},
      {"x; bput.connect(single.ap.x);", "connect_phase", "uvm_test_top.bput|!`x` is not resolved|"},
      {"x; bput.connect(single.);", "connect_phase", "uvm_test_top.bput|!`single.` is not a chain of handles|"},
      {"x; bput.connect(single+1);", "connect_phase", "uvm_test_top.bput|!`single+1` is not a chain of handles|"},
      {"x; bput.connect(n);", "connect_phase", "uvm_test_top.bput|!`n` is no component or port this component makes|"},
      {"x; leaves[i].ap.connect(sub.analysis_export);", "connect_phase",
       "uvm_test_top.leaves[i].ap|uvm_test_top.sub.analysis_imp|"},
      {"x; leaves[ i ].ap.connect(fifo.blocking_put_export);", "connect_phase",
       "uvm_test_top.leaves[i].ap|uvm_test_top.fifo.put_export|its `put` interface does not offer what `analysis` "
       "calls"},
      {"x; bput.connect(leaves[0].ap);", "connect_phase",
       "uvm_test_top.bput|!`leaves[0]`: an element other than the one made as `leaves[i]` is not followed|"},
      {"x; bput.connect(leaves.ap);", "connect_phase",
       "uvm_test_top.bput|!`leaves` is an array (made as `leaves[i]`)|"},
      {"x; bput.connect(single[0].ap);", "connect_phase",
       "uvm_test_top.bput|!`single[0]` selects in what is no array of components|"},
      {"x; drv.seq_item_port.connect(drv.rsp_port);", "connect_phase",
       "uvm_test_top.drv.seq_item_port|uvm_test_top.drv.rsp_port|"
       "its `analysis` interface does not offer what `seq_item_pull` calls"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh tree, because endpoints() and te_give() both change it.
    views::ComponentModel root = cw.tree();
    // This must run before the checks: chains such as sub.analysis_export and drv.rsp_port lead to
    // endpoints that exist in the tree only after it.
    endpoints(cw.fx.w, root, 0);
    te_give(root, {te_call(c.text, c.phase)});
    TlmModel model;
    views::ModelContext context;
    connect_checks(cw.fx.w, root, model, context, 0);
    ASSERT_EQ(model.connections.size(), 1u) << c.text;
    const TlmConnection& k = model.connections[0];
    // A connection without a message compares as an empty last field, so such expected strings end
    // in "|".
    EXPECT_EQ(te_end(k.source) + "|" + te_end(k.target) + "|" + k.message.value_or(""), c.expected) << c.text;
    EXPECT_EQ(k.method, c.phase);
    EXPECT_EQ(k.component, "uvm_test_top");
    // The count goes up by one for a call with an unresolved end.
    EXPECT_EQ(model.unresolved, k.source.resolved && k.target.resolved ? 0u : 1u) << c.text;
  }
}

TEST(TlmChecks, IndexesEndpointsAndDuplicates) {
  CheckWorld cw;
  const world::World& w = cw.fx.w;
  views::ComponentModel root = cw.tree();
  endpoints(w, root, 0);
  // The calls become connections 0 to 3 in this order, and the index lists below refer to these
  // numbers.
  te_give(root,
          {te_call("x; bput.connect(pimp);", "connect_phase"), te_call("x; get_port().connect(pimp);", "connect_phase"),
           te_call("x; bput.connect(bput);", "connect_phase"), te_call("x; missing.connect(bad);", "connect_phase")});
  // The child's call is numbered after those of its parent and becomes connection 4. Its chain
  // starts from single, so a plain `ap` is found there.
  te_give(root.children[5], {te_call("x; ap.connect(this.ap);", "connect_phase")});  // single
  TlmModel model;
  views::ModelContext context;
  connect_checks(w, root, model, context, 0);
  ASSERT_EQ(model.connections.size(), 5u);
  EXPECT_EQ(model.by_endpoint.at("uvm_test_top.pimp"), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(model.by_endpoint.at("uvm_test_top.bput"), (std::vector<std::size_t>{0, 2}));  // once for itself
  // Under a component stand its calls with an unresolved end, here 1 with get_port() and 3 with
  // two unknown names. Calls 0 and 2 are found through their endpoints.
  EXPECT_EQ(model.by_component.at("uvm_test_top"), (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(model.connections[4].component, "uvm_test_top.single");
  EXPECT_EQ(te_end(model.connections[4].source), "uvm_test_top.single.ap");
  // Connections 1 and 3 count once each, although both ends of 3 are unresolved.
  EXPECT_EQ(model.unresolved, 2u);
  EXPECT_FALSE(model.cut);
  // Every endpoint below the root is registered, library ones included.
  EXPECT_EQ(model.endpoints.size(), 4u + 1 + 1 + 2 + 1 + 4);
  EXPECT_EQ(model.endpoints.at("uvm_test_top.bexp").kind, EndpointKind::Export);
  EXPECT_TRUE(model.endpoints.at("uvm_test_top.fifo.put_ap").in_library);

  // Two children made at one declaration: the chain cannot tell them apart.
  views::ComponentModel twice = cw.tree();
  twice.children.push_back(twice.children[0]);
  // Only the name changes. The copy keeps the declaration location of bput, so looking up `bput`
  // matches two children, and the end stays unresolved instead of taking the first.
  twice.children.back().name = "bput_again";
  te_give(twice, {te_call("x; bput.connect(pimp);", "connect_phase")});
  TlmModel second;
  connect_checks(w, twice, second, context, 0);
  EXPECT_EQ(te_end(second.connections.at(0).source), "!`bput` is made in more than one place");
}

TEST(TlmChecks, ConditionsOfCalls) {
  CheckWorld cw;
  // The header is lexed because the check reads its tokens to decide whether the body runs at
  // least once.
  const auto loop = [](std::string_view header) {
    views::LoopContext l;
    l.header = lexer::lex(header, 4001);
    l.keyword = "for";
    l.unit = 1;
    return views::StatementContext{l};
  };
  views::LoopContext early = std::get<views::LoopContext>(loop("int i = 0; i < 4; i++"));
  // The bounds of this loop alone would prove that it runs, so the case using it shows that an
  // early exit is enough to make the call conditional.
  early.exits_early = true;
  const views::StatementContext cond = views::IfContext{"c", false};
  // The second field marks the else branch, which turns the text `c` into `!(c)`.
  const views::StatementContext other = views::IfContext{"c", true};
  struct Case {
    views::CreationSite site;
    bool conditional;
    std::vector<std::string> texts;
  };
  // From 0 with i < 4 the first test holds, so the loop adds no condition. With i < 0 it fails and
  // with i < n it is unknown, and both give "the loop runs". Two such loops around a call give
  // that text only once, and conditions keep their order from the site.
  const std::vector<Case> cases{
      {{}, false, {}},
      {{cond}, true, {"c"}},
      {{other, views::CaseContext{"mode: A"}}, true, {"!(c)", "case mode: A"}},
      {{loop("int i = 0; i < 4; i++")}, false, {}},
      {{loop("int i = 0; i < 0; i++")}, true, {"the loop runs"}},
      {{loop("int i = 0; i < n; i++")}, true, {"the loop runs"}},
      {{views::StatementContext{early}}, true, {"the loop runs"}},
      {{cond, loop("int i = 0; i < n; i++"), loop("int j = 0; j < n; j++")}, true, {"c", "the loop runs"}},
      {{views::UnstructuredContext{}}, true, {"?"}},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    views::ComponentModel root = cw.tree();
    // No call of endpoints() is needed here, as bput and pimp are made by the environment itself
    // and are already in the tree.
    te_give(root, {te_call("x; bput.connect(pimp);", "connect_phase", cases[k].site)});
    TlmModel model;
    views::ModelContext context;
    connect_checks(cw.fx.w, root, model, context, 0);
    ASSERT_EQ(model.connections.size(), 1u);
    EXPECT_EQ(model.connections[0].conditional, cases[k].conditional) << k;
    EXPECT_EQ(model.connections[0].conditions, cases[k].texts) << k;
  }
}

TEST(TlmChecks, LimitsCutTheModel) {
  CheckWorld cw;
  world::World& w = cw.fx.w;
  views::ModelContext context;
  // The call after the 100,000th connection is not recorded; components
  // below still register their endpoints.
  views::ComponentModel root = cw.tree();
  endpoints(w, root, 0);
  te_give(root,
          {te_call("x; bput.connect(pimp);", "connect_phase"), te_call("x; put.connect(pimp);", "connect_phase")});
  TlmModel model;
  // Starting one short of the limit leaves room for the first call only, without resolving
  // thousands of real ones. The second call then sets `cut`.
  model.connections.resize(kMaxConnections - 1);
  connect_checks(w, root, model, context, 0);
  EXPECT_EQ(model.connections.size(), kMaxConnections);
  // The last entry comes from bput, which shows that the call dropped was the later one.
  EXPECT_EQ(te_end(model.connections.back().source), "uvm_test_top.bput");
  EXPECT_TRUE(model.cut);
  EXPECT_TRUE(model.endpoints.contains("uvm_test_top.fifo.get_ap"));

  // Below 64 levels nothing is registered.
  TlmModel deep;
  // The last argument is the level of the node passed in, so 65 stands for a tree that deep
  // without having to build it.
  connect_checks(w, root, deep, context, 65);
  EXPECT_TRUE(deep.cut);
  EXPECT_TRUE(deep.endpoints.empty());

  // A cancelled request stops at once.
  w.cancel = std::make_shared<std::atomic<bool>>(true);
  TlmModel cancelled;
  connect_checks(w, root, cancelled, context, 0);
  // The flag is removed as soon as the call returns, so that nothing later that uses this world
  // sees it as cancelled.
  w.cancel.reset();
  EXPECT_TRUE(cancelled.cut);
  EXPECT_TRUE(cancelled.connections.empty());
}

}  // namespace
}  // namespace zandrel::tlm
