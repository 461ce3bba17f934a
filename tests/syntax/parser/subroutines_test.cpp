// Tasks and functions: return types, the «C::» qualifier, prototypes and
// where they end, signatures, bodies and their end keywords; formal argument
// lists with carried-over directions and types, defaults and DPI arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syntax/lexer.h"
#include "syntax/parser/parser.h"
#include "syntax/parser/helpers.h"

namespace zandrel::parser {
namespace {

using namespace test;

using ast::ContextKind;
using ast::Direction;
using ast::ItemFlags;

// Scans the item table from the front and returns a pointer into `ast`, so the tree must be kept
// in a local for as long as the result is read. Null means that no item of that kind was built.
const ast::Item* first_of(const ast::Ast& ast, ItemKind kind) {
  for (const auto& item : ast.items)
    if (item.kind == kind) return &item;
  return nullptr;
}

// The arguments of `owner` as "direction name:type=value".
Strings arguments(const ast::Ast& ast, const ast::Item& owner) {
  Strings out;
  for (ItemId c : owner.children) {
    const auto& a = ast.items[c];
    // Children of other kinds are passed over, so the list holds the formal arguments alone, in
    // the order of the owner's children.
    if (a.kind != ItemKind::Argument) continue;
    // The direction is printed as its enum number, which the expected strings below spell out: 0
    // for input or none written, 1 output, 2 inout, 3 ref, 4 const ref. Renumbering the enum
    // breaks them all. An argument without a type prints "-", so "output c" becomes "1 c:-".
    std::string s = std::to_string(static_cast<int>(a.direction)) + " " + std::string(a.name.view()) + ":" +
                    (a.declared_type ? std::string(a.declared_type->text.view()) : "-");
    if (!a.value_text().empty()) s += "=" + std::string(a.value_text().view());
    out.push_back(s);
  }
  return out;
}

// A parser over `text` whose scope stack holds the root and then an item of
// each kind in `scopes`, pushed in order.
struct SubroutineFixture {
  // Must stay declared before `p`: members are initialised in declaration order, and the parser is
  // constructed from these tokens.
  std::vector<lexer::Token> tokens;
  Parser p;
  explicit SubroutineFixture(std::string_view text, std::vector<ItemKind> scopes)
      : tokens(lexer::lex(text, 0)), p(tokens, 0) {
    // The root has to be on the stack before the loop pushes anything, so a fixture with two kinds
    // starts with three scopes.
    start_unit(p, 0);
    for (ItemKind kind : scopes) push_scope(p, new_item(p, kind, nullptr, Span{0, 0, 0}));
  }
};

TEST(Subroutine, HeadersFlagsAndSignatures) {
  struct Case {
    std::string text;
    // Compared for equality, not as a mask, so an unexpected extra flag fails the case too.
    std::uint32_t flags;
    std::string return_type;  // "-" for none
    std::string signature;
  };
  // The signature is a normalised text, not the source. Lifetimes, qualifiers and old-style
  // declarations are dropped, "()" is added where no list was written, and a function without a
  // return type shows "logic" although its declared type stays empty. "new" gets no type at all.
  const std::vector<Case> cases = {
      {"extern virtual function void build(uvm_phase phase);", ItemFlags::kVirtual | ItemFlags::kExtern |
                                                                   ItemFlags::kPrototype,
       "void", "function void build(uvm_phase phase)"},
      {"pure virtual task run();", ItemFlags::kPure | ItemFlags::kVirtual | ItemFlags::kPrototype, "-",
       "task run()"},
      {"function int add(int a, int b); return a + b; endfunction", 0, "int", "function int add(int a, int b)"},
      {"function f(); endfunction", 0, "-", "function logic f()"},
      {"function new(string name); endfunction", 0, "-", "function new(string name)"},
      {"task automatic t; input a; endtask", 0, "-", "task t()"},
      {"function static [7:0] f(); endfunction", ItemFlags::kStatic, "[7:0]", "function [7:0] f()"},
      {"function pkg::T f(); endfunction", 0, "pkg::T", "function pkg::T f()"},
      {"function C#(8)::T f(); endfunction", 0, "C#(8)::T", "function C#(8)::T f()"},
      {"function automatic logic signed [3:0] f; endfunction", 0, "logic signed [3:0]",
       "function logic signed [3:0] f()"},
  };
  for (const auto& c : cases) {
    const auto ast = parse(c.text);
    // gtest evaluates the streamed message only when the check fails. At that point there is at
    // least one problem, so reading element 0 is within bounds.
    EXPECT_TRUE(ast.problems.empty()) << c.text << ": " << messages(ast)[0];
    // Item 0 is the root. One child means that nothing in the header or body was taken for a
    // second declaration.
    ASSERT_EQ(ast.items[0].children.size(), 1u) << c.text;
    const auto& item = ast.items[ast.items[0].children[0]];
    EXPECT_EQ(item.flags, c.flags) << c.text;
    EXPECT_EQ(item.declared_type ? std::string(item.declared_type->text.view()) : "-", c.return_type) << c.text;
    EXPECT_EQ(item.value_text(), c.signature) << c.text;
    EXPECT_FALSE(item.has_qualifier());
    // The item spans the whole declaration.
    EXPECT_EQ(text_at(c.text, item.span), c.text) << c.text;
  }
}

TEST(Subroutine, OutOfBlockDefinition) {
  const std::string text = "function void C::build(uvm_phase phase); x = 1; endfunction";
  const auto ast = parse(text);
  EXPECT_TRUE(ast.problems.empty());
  const auto* f = first_of(ast, ItemKind::Function);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->name, "build");
  // The qualifier adds this flag and no other; a body in the same text does not make it a
  // prototype.
  EXPECT_EQ(f->flags, ItemFlags::kOutOfBlock);
  ASSERT_TRUE(f->has_qualifier());
  // The qualifier is an index into the reference table, kept apart from the name. That is why the
  // name is "build" and the signature below has no "C::".
  const auto& qualifier = ast.references[f->qualifier()];
  ASSERT_EQ(qualifier.segments.size(), 1u);
  EXPECT_EQ(qualifier.segments[0].text, "C");
  EXPECT_EQ(qualifier.context, ContextKind::kType);
  EXPECT_EQ(f->value_text(), "function void build(uvm_phase phase)");
  // Name lookup does not find it; its arguments are still its children.
  EXPECT_TRUE(ast::lookup(ast, 0, "build").empty());
  EXPECT_EQ(arguments(ast, *f), Strings{"0 phase:uvm_phase"});

  // «C::new» has no return type.
  const auto ctor = parse("function C::new(); endfunction");
  EXPECT_TRUE(ctor.problems.empty());
  const auto* n = first_of(ctor, ItemKind::Function);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->name, "new");
  EXPECT_FALSE(n->declared_type.has_value());
  EXPECT_EQ(n->value_text(), "function new()");
}

TEST(Subroutine, BodiesEndLabelsAndMissingEnds) {
  {
    // The end label is itself the keyword "new". If it were not consumed with "endfunction", the
    // declaration of "after" behind it would not be read cleanly.
    const auto ast = parse("function new(string name = \"x\"); super.new(name); endfunction : new int after;");
    EXPECT_TRUE(ast.problems.empty()) << messages(ast)[0];
    const auto* f = first_of(ast, ItemKind::Function);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->declared_type.has_value());
    EXPECT_EQ(arguments(ast, *f), Strings{"0 name:string=\"x\""});
    EXPECT_EQ(ast.items[0].children.size(), 2u);  // the function and «after»
  }
  {
    // Old-style argument declarations in the body make argument items.
    const auto ast = parse("task automatic t; input a; output int b; endtask");
    EXPECT_TRUE(ast.problems.empty());
    const auto* t = first_of(ast, ItemKind::Task);
    ASSERT_NE(t, nullptr);
    // An argument declared without a type keeps none, as "a" shows, while "b" takes both the
    // direction and the type written in the body.
    EXPECT_EQ(arguments(ast, *t), (Strings{"0 a:-", "1 b:int"}));
  }
  {
    const std::string text = "function int f(); return 1;";
    const auto ast = parse(text);
    ASSERT_EQ(messages(ast), Strings{"Missing 'endfunction'"});
    // A missing end is reported at the subroutine's name, not at the place where the text ran out.
    EXPECT_EQ(text_at(text, ast.problems[0].span), "f");
  }
  {
    // The body ends before the next item keyword.
    const std::string text = "function void f(); x = 1; task t; endtask";
    const auto ast = parse(text);
    ASSERT_EQ(messages(ast), Strings{"Missing 'endfunction'"});
    EXPECT_EQ(text_at(text, ast.problems[0].span), "f");
    ASSERT_NE(first_of(ast, ItemKind::Task), nullptr);
    // The parent is the root, so the unfinished function was closed before the task was opened and
    // did not swallow it.
    EXPECT_EQ(first_of(ast, ItemKind::Task)->parent, 0u);
  }
  {
    const std::string text = "function 3;";
    const auto ast = parse(text);
    ASSERT_EQ(messages(ast), Strings{"Expected function name"});
    EXPECT_EQ(text_at(text, ast.problems[0].span), "3");
    // Without a name no item is built, so the problem is the only trace of the declaration.
    EXPECT_EQ(first_of(ast, ItemKind::Function), nullptr);
  }
  {
    // An end keyword of an enclosing construct closes the body.
    const auto ast = parse("module m; task t; x = 1; endmodule");
    // A single message also shows that "endmodule" was left for the module, which would otherwise
    // be reported as missing its own end.
    EXPECT_EQ(messages(ast), Strings{"Missing 'endtask'"});
  }
}

TEST(Subroutine, PrototypesInInterfaceClassesAndModports) {
  {
    // A method of an interface class is a prototype without "pure".
    SubroutineFixture f("function void f(int a); x = 1;", {ItemKind::InterfaceClass, ItemKind::Block});
    // The caller passes no flags here; kPrototype is added from the enclosing scopes alone.
    parse_subroutine(f.p, 0, f.tokens[0].span);
    EXPECT_TRUE(f.p.ast.problems.empty());
    const auto* fn = first_of(f.p.ast, ItemKind::Function);
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn->flags, ItemFlags::kPrototype);
    EXPECT_EQ(f.p.pos, 8u);  // after the ";", before the statement
    // Root, interface class and block: the call leaves the scope stack as deep as it found it.
    EXPECT_EQ(f.p.scopes.size(), 3u);
  }
  {
    // In a modport's list the prototype ends at "," or ")".
    SubroutineFixture f("task t(input int a), function", {ItemKind::Modport});
    parse_subroutine(f.p, ItemFlags::kPrototype, f.tokens[0].span);
    EXPECT_TRUE(f.p.ast.problems.empty());
    // Token 7 is the "," after the closing parenthesis. It is left unread for the code that walks
    // the modport's list.
    EXPECT_EQ(f.p.pos, 7u);
    const auto* t = first_of(f.p.ast, ItemKind::Task);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(arguments(f.p.ast, *t), Strings{"0 a:int"});
  }
  {
    // Elsewhere a prototype expects its ";".
    SubroutineFixture f("task t(input int a), function", {ItemKind::Module});
    parse_subroutine(f.p, ItemFlags::kPrototype, f.tokens[0].span);
    EXPECT_EQ(messages(f.p.ast), Strings{"Expected ';'"});
    // The position matches the modport case: the "," is reported against but not consumed.
    EXPECT_EQ(f.p.pos, 7u);
  }
}

TEST(FormalArguments, DirectionsTypesAndDefaults) {
  struct Case {
    std::string list;
    Strings arguments;
  };
  // A bare name takes over the direction and type before it, so "b" after "input int a" is "0
  // b:int". Writing a direction drops the carried type, hence "1 c:-". Defaults are not carried,
  // "local", "var" and attributes leave no mark, and unpacked dimensions such as "[2]" stay out of
  // the type text.
  const std::vector<Case> cases = {
      {"(input int a, b, output c)", {"0 a:int", "0 b:int", "1 c:-"}},
      {"(a, b)", {"0 a:-", "0 b:-"}},
      {"(const ref T x, ref y)", {"4 x:T", "3 y:-"}},
      {"(int a = 8'hFF, b)", {"0 a:int=8'hFF", "0 b:int"}},
      {"(output logic [7:0] q [2], inout bit w)", {"1 q:logic [7:0]", "2 w:bit"}},
      {"(local input int v)", {"0 v:int"}},
      {"(local int w)", {"0 w:int"}},
      {"(untyped u, sequence s)", {"0 u:-", "0 s:-"}},
      {"(input var local int v)", {"0 v:int"}},
      {"((* mark *) int a, (* other *) b)", {"0 a:int", "0 b:int"}},
      {"()", {}},
  };
  for (const auto& c : cases) {
    const std::string text = "task t" + c.list + "; endtask";
    const auto ast = parse(text);
    EXPECT_TRUE(ast.problems.empty()) << c.list << ": " << messages(ast)[0];
    const auto* t = first_of(ast, ItemKind::Task);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(arguments(ast, *t), c.arguments) << c.list;
  }
  // Unpacked dimensions and spans from the first token to the last.
  const std::string text = "task t(output logic [7:0] q [2][3] = '{default: 0}); endtask";
  const auto ast = parse(text);
  const auto* q = first_of(ast, ItemKind::Argument);
  ASSERT_NE(q, nullptr);
  // The number of unpacked dimensions is stored inside the flags, so "[2][3]" reads back as 2
  // without touching the type text.
  EXPECT_EQ(ast::unpacked_count(q->flags), 2u);
  EXPECT_EQ(text_at(text, q->span), "output logic [7:0] q [2][3] = '{default: 0}");
}

TEST(FormalArguments, DpiArgumentsAndErrors) {
  {
    const auto ast = parse("import \"DPI-C\" function void f(int, int);");
    EXPECT_TRUE(ast.problems.empty());
    const auto* f = first_of(ast, ItemKind::Function);
    ASSERT_NE(f, nullptr);
    // A DPI import may list types alone. Each becomes an argument with an empty name, which prints
    // as nothing before the colon.
    EXPECT_EQ(arguments(ast, *f), (Strings{"0 :int", "0 :int"}));
  }
  {
    // The same list elsewhere names no arguments.
    const auto ast = parse("function void f(int, int); endfunction");
    EXPECT_EQ(messages(ast), (Strings{"Expected argument name", "Expected argument name"}));
    EXPECT_EQ(arguments(ast, *first_of(ast, ItemKind::Function)), Strings{});
  }
  {
    const std::string text = "task t(int a b, c); endtask";
    const auto ast = parse(text);
    // One message for the whole list: the rest, "b, c)", is passed over without a second
    // complaint.
    ASSERT_EQ(messages(ast), Strings{"Expected ',' or ')' in argument list"});
    EXPECT_EQ(text_at(text, ast.problems[0].span), "b");
    // The list ends; «c» is not an argument and the body follows.
    EXPECT_EQ(arguments(ast, *first_of(ast, ItemKind::Task)), Strings{"0 a:int"});
  }
}

}  // namespace
}  // namespace zandrel::parser
