/*
 * Holds the table that describes the lint rules, one shared object per rule, and the helpers
 * through which a check hands back its results. The parts are tied by position: row n of
 * kRegistryMeta, the index used in that rule's meta() and entry n of kRegistry have to name the
 * same rule. Some check() methods are defined here too and pass their context on to a free
 * function. A check can read its settings with param(), add findings with report() or
 * report_with(), and count places it cannot decide with count_unknown() or count_unknown_at(); all
 * of these work on the one LintContext they are given.
 */
#include "analysis/lint/rules/rules.h"

#include <algorithm>

namespace zandrel::rules {

// Turns a ruleset into its external spelling. ruleset_named() is the way back, so the two have to
// change together: for each of the three values, ruleset_named(ruleset_name(r)) gives r again. The
// view points at a string literal and stays valid for the whole run.
std::string_view ruleset_name(Ruleset ruleset) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point here
  // when a ruleset is added. A default would silence that warning.
  switch (ruleset) {
    case Ruleset::Recommended:
      return "recommended";
    case Ruleset::RecommendedPreview:
      return "recommended-preview";
    case Ruleset::Wuxo:
      return "wuxo";
  }
  // Reached only when the value matches none of the cases above, for instance an integer cast to
  // Ruleset. The function then still returns a usable name instead of running off its end, which
  // would be undefined behaviour.
  return "recommended";
}

// Compares the whole string, case included: "wuxo" gives Ruleset::Wuxo, while "Wuxo" or "wuxo "
// with a trailing space gives nullopt. There is no fallback to the recommended set as in
// ruleset_name(), so the caller has to decide what an unknown name means.
std::optional<Ruleset> ruleset_named(std::string_view name) {
  if (name == "recommended") return Ruleset::Recommended;
  if (name == "recommended-preview") return Ruleset::RecommendedPreview;
  if (name == "wuxo") return Ruleset::Wuxo;
  return std::nullopt;
}

namespace {

using lint::LintLevel;

// The ruleset lists that the rows share. Each row names exactly one of these two arrays, so each
// rule below belongs to a single ruleset: rows 0 to 5, 48 and 49 to Recommended, the others to
// Wuxo. A rule that should be in more than one set needs an array with several elements. Being
// constexpr at namespace scope, the arrays live for the whole run, so a view of them never
// dangles.
constexpr Ruleset kRulesRecommended[] = {Ruleset::Recommended};
constexpr Ruleset kRulesWuxo[] = {Ruleset::Wuxo};

// Style guide IDs, one array per rule that has any, even though nearly all hold a single ID,
// because a row takes a list. An ID is not a key for a rule: LNG-10 stands here, for
// randomize-in-assert and for randomize-void-cast. find_rule() compares rule ids only, so
// find_rule("LNG-10") returns a null pointer.
constexpr std::string_view kGuideRandomizeResultDiscarded[] = {"LNG-10"};
constexpr std::string_view kGuideRandomizeInAssert[] = {"LNG-10"};
constexpr std::string_view kGuideUvmRegistrationMismatch[] = {"FAC-2"};
// The parts into which one rule divides its findings; four rules have such a list, the others pass
// {}. The subcheck argument of report() is meant to be one of these strings, but it is stored
// without being compared with the list, so a misspelled one goes into the finding as it is. When
// one is renamed, the calls that pass it have to follow.
constexpr std::string_view kSubchecksUvmRegistrationMismatch[] = {"other-class", "family", "param", "abstract"};
constexpr std::string_view kGuideFactoryIncompatibleConstructor[] = {"CLS-8"};
constexpr std::string_view kSubchecksFactoryIncompatibleConstructor[] = {"component", "object"};
// This rule has subchecks but no guide array, so its row passes {} in the guide position. The two
// lists are independent of each other, and their order in the row matters: guide IDs come before
// the rulesets, subchecks after them.
constexpr std::string_view kSubchecksUvmOverrideSignature[] = {"kind", "arguments", "return"};
constexpr std::string_view kGuideUvmDeprecatedApi[] = {"FAC-11"};
// The same ID as for uvm-registration-mismatch, which is in the other ruleset. Two rules that
// share a guide ID therefore need not be switched on together.
constexpr std::string_view kGuideUvmClassNotRegistered[] = {"FAC-2"};
constexpr std::string_view kGuideMissingSuperPhaseCall[] = {"CMP-4"};
constexpr std::string_view kGuideComponentCreatedWithNew[] = {"FAC-1"};
constexpr std::string_view kGuideUvmInternalMember[] = {"FAC-11"};
constexpr std::string_view kGuideDirectReportCall[] = {"FAC-9"};
constexpr std::string_view kGuideMessageIdGetName[] = {"MSG-2"};
constexpr std::string_view kGuideObjectionWithoutDescription[] = {"OBJ-4"};
constexpr std::string_view kGuideDefaultSequence[] = {"SEQ-11"};
constexpr std::string_view kGuidePreDoOverride[] = {"SEQ-14"};
constexpr std::string_view kGuideVirtualOnOverride[] = {"CLS-4"};
constexpr std::string_view kGuideConstraintName[] = {"LNG-13"};
constexpr std::string_view kGuideCreateNameChars[] = {"NAM-7"};
constexpr std::string_view kGuideCreateNameMatches[] = {"NAM-8"};
constexpr std::string_view kGuideCompilationUnitImport[] = {"FIL-4"};
constexpr std::string_view kGuideClassOutsidePackage[] = {"FIL-3"};
constexpr std::string_view kGuideIncludeGuard[] = {"FIL-6"};
constexpr std::string_view kGuideDelayWithoutUnit[] = {"FIL-7"};
constexpr std::string_view kGuideTimeunitFirst[] = {"FIL-7"};
constexpr std::string_view kGuideFileExtension[] = {"FIL-2"};
// The one guide list with two IDs. Code that shows the guide reference of a rule has to go through
// the whole list; taking just the first element would lose NAM-2 here.
constexpr std::string_view kGuideNamingCase[] = {"NAM-1", "NAM-2"};
constexpr std::string_view kSubchecksNamingCase[] = {"lower", "upper"};
constexpr std::string_view kGuideNamingPrefix[] = {"NAM-3"};
constexpr std::string_view kGuideCoverageWeightGoal[] = {"COV-7"};
constexpr std::string_view kGuideProgramBlock[] = {"IFC-2"};
constexpr std::string_view kGuideTimescale[] = {"FIL-7"};
constexpr std::string_view kGuideExternMethod[] = {"CLS-2"};
constexpr std::string_view kGuideIllegalBins[] = {"COV-6"};
constexpr std::string_view kGuideExtendsUvmTransaction[] = {"TRN-1"};
constexpr std::string_view kGuideFieldMacrosInComponent[] = {"FAC-4"};
constexpr std::string_view kGuideUvmDoMacros[] = {"FAC-7"};
constexpr std::string_view kGuidePSequencer[] = {"FAC-8"};
constexpr std::string_view kGuideCastAsTask[] = {"LNG-20"};
constexpr std::string_view kGuideRandomizeVoidCast[] = {"LNG-10"};
constexpr std::string_view kGuideDisplayInUvmClass[] = {"MSG-1"};
// FMT-2 is shared by three separate rules: trailing-whitespace, ascii-only and final-newline. They
// keep an array each, so the list of one can change without touching the other two.
constexpr std::string_view kGuideTrailingWhitespace[] = {"FMT-2"};
constexpr std::string_view kGuideFormatterDrift[] = {"FMT-13"};
constexpr std::string_view kGuideAsciiOnly[] = {"FMT-2"};
constexpr std::string_view kGuideFinalNewline[] = {"FMT-2"};
constexpr std::string_view kGuideLineLength[] = {"FMT-3"};
constexpr std::string_view kGuideEndLabel[] = {"FMT-6"};
constexpr std::string_view kGuideEndComment[] = {"FMT-7"};
constexpr std::string_view kGuideTodoFormat[] = {"DOC-6"};

// The settings of line-length, the one rule that has any. param() finds them by exact name, so
// renaming "max" or "tab-width" here without changing the callers makes their lookup end in 0
// instead of the fallback. param() hands values out as it finds them and does not compare them
// with any limits given here.
constexpr RuleParam kParamsLineLength[] = {
    {"max", "the longest line allowed, in characters", 40, 1000, 120},
    {"tab-width", "the columns a tab counts for", 1, 16, 4},
};

// The registry rows; the summaries and rationales are the rule pages' texts.
constexpr RuleMeta kRegistryMeta[kRuleCount] = {
    // 0
    {"randomize-result-discarded", kGuideRandomizeResultDiscarded, kRulesRecommended, {},
     "The result of randomize() is discarded.",
     "randomize() returns 0 when the constraints cannot be met and then leaves the variables unchanged; a discarded "
     "result lets the test run on with stale values.",
     {}, LintLevel::Warning, false},
    // 1
    {"randomize-in-assert", kGuideRandomizeInAssert, kRulesRecommended, {},
     "randomize() is called inside an assertion.",
     "When assertions are turned off ($assertoff, a simulator option), the whole assertion is skipped, the "
     "randomize() call with it: the test silently runs on unrandomized values.",
     {}, LintLevel::Warning, false},
    // 2
    {"uvm-registration-mismatch", kGuideUvmRegistrationMismatch, kRulesRecommended, kSubchecksUvmRegistrationMismatch,
     "A UVM registration macro does not fit its class.",
     "The factory creates what the macro registers: another class's name, the object macro on a component, or a "
     "non-parameterized macro on a parameterized class registers the wrong thing or fails to compile only where the "
     "factory is used.",
     {}, LintLevel::Warning, false},
    // 3
    {"factory-incompatible-constructor", kGuideFactoryIncompatibleConstructor, kRulesRecommended,
     kSubchecksFactoryIncompatibleConstructor,
     "The factory cannot call the constructor of a registered class.",
     "The UVM factory constructs a component with new(name, parent) and an object with new() and new(name); a "
     "constructor that needs other arguments fails when the factory first creates the class, often far from the class "
     "itself.",
     {}, LintLevel::Warning, false},
    // 4
    {"uvm-override-signature", {}, kRulesRecommended, kSubchecksUvmOverrideSignature,
     "A UVM phase method is overridden with another signature.",
     "A phase method only runs when it overrides UVM's own declaration exactly: a task where UVM declares a function, "
     "or other arguments, is either refused by the compiler late or never called.",
     {}, LintLevel::Warning, false},
    // 5
    {"uvm-deprecated-api", kGuideUvmDeprecatedApi, kRulesRecommended, {},
     "Deprecated UVM API is used.",
     "These parts of UVM were deprecated in UVM 1.2 and removed in IEEE 1800.2: code using them does not compile with "
     "a current UVM library (or with +define+UVM_NO_DEPRECATED).",
     {}, LintLevel::Warning, false},
    // 6
    {"uvm-class-not-registered", kGuideUvmClassNotRegistered, kRulesWuxo, {},
     "A concrete UVM class is not registered with the factory.",
     "Only registered classes can be created and overridden through the factory (FAC-1, FAC-2); an unregistered class "
     "cannot be replaced from a test.",
     {}, LintLevel::Warning, false},
    // 7
    {"missing-super-phase-call", kGuideMissingSuperPhaseCall, kRulesWuxo, {},
     "A function phase does not call `super.<phase>(phase)` first.",
     "The parent's phase work (UVM's own, or a base class's) is skipped or runs late; CMP-4 asks for the call first "
     "in every function phase.",
     {}, LintLevel::Warning, false},
    // 8
    {"component-created-with-new", kGuideComponentCreatedWithNew, kRulesWuxo, {},
     "A component is created with `new` instead of the factory.",
     "A component made with `new` cannot be overridden by a test (FAC-1); only TLM ports, exports, imps and analysis "
     "FIFOs are made with `new`.",
     {}, LintLevel::Warning, false},
    // 9
    {"uvm-internal-member", kGuideUvmInternalMember, kRulesWuxo, {},
     "A UVM internal member (`m_...`) is used.",
     "Members whose names start with `m_` are UVM's internals: they change between UVM versions without notice "
     "(FAC-11). `m_sequencer` is documented and allowed.",
     {}, LintLevel::Warning, false},
    // 10
    {"direct-report-call", kGuideDirectReportCall, kRulesWuxo, {},
     "`uvm_report_info/warning/error/fatal` is called directly.",
     "The report macros skip building the message when it is filtered; direct calls always build it (FAC-9).",
     {}, LintLevel::Warning, false},
    // 11
    {"message-id-get-name", kGuideMessageIdGetName, kRulesWuxo, {},
     "A report message ID is `get_name()`.",
     "Instance names depend on where the class is instantiated and are already in the message header; IDs should be "
     "static and functional (MSG-2).",
     {}, LintLevel::Warning, false},
    // 12
    {"objection-without-description", kGuideObjectionWithoutDescription, kRulesWuxo, {},
     "`raise_objection`/`drop_objection` without a description.",
     "The description is what `+UVM_OBJECTION_TRACE` shows (OBJ-4).",
     {}, LintLevel::Warning, false},
    // 13
    {"default-sequence", kGuideDefaultSequence, kRulesWuxo, {},
     "`default_sequence` is set.",
     "Default sequences start stimulus implicitly from configuration; start sequences explicitly from the test "
     "(SEQ-11).",
     {}, LintLevel::Warning, false},
    // 14
    {"pre-do-override", kGuidePreDoOverride, kRulesWuxo, {},
     "`pre_do`, `mid_do` or `post_do` is overridden.",
     "These hooks run inside UVM's item flow and are easy to misuse; SEQ-14 allows them only to change a sequence "
     "that cannot be edited, together with a factory override.",
     {}, LintLevel::Info, false},
    // 15
    {"virtual-on-override", kGuideVirtualOnOverride, kRulesWuxo, {},
     "`virtual` is repeated on an override of a UVM virtual method.",
     "An override of a virtual method is virtual anyway; the style guide keeps `virtual` for new methods that "
     "extensions may override (CLS-4).",
     {}, LintLevel::Warning, false},
    // 16
    {"constraint-name", kGuideConstraintName, kRulesWuxo, {},
     "A constraint is not named `<what>_cstr`.",
     "One suffix makes constraints easy to find and to switch off by name (LNG-13).",
     {}, LintLevel::Warning, false},
    // 17
    {"create-name-chars", kGuideCreateNameChars, kRulesWuxo, {},
     "A factory `create` name has characters outside `[a-zA-Z0-9_]` or `__`.",
     "Instance names appear in hierarchical paths, config-db lookups and logs; other characters break glob matching "
     "and tools (NAM-7).",
     {}, LintLevel::Warning, false},
    // 18
    {"create-name-matches", kGuideCreateNameMatches, kRulesWuxo, {},
     "A factory `create` name differs from the variable it is assigned to.",
     "Log paths then map directly to code (NAM-8).",
     {}, LintLevel::Warning, false},
    // 19
    {"compilation-unit-import", kGuideCompilationUnitImport, kRulesWuxo, {},
     "An `import` at compilation-unit scope.",
     "An import outside a module, interface or package leaks into every file compiled after it, so a file's meaning "
     "depends on the compile order (FIL-4).",
     {}, LintLevel::Warning, false},
    // 20
    {"class-outside-package", kGuideClassOutsidePackage, kRulesWuxo, {},
     "A class declared outside a package.",
     "Classes in packages have one definition the whole testbench shares; a class in a module or at compilation-unit "
     "scope is a separate type in each place (FIL-3).",
     {}, LintLevel::Warning, false},
    // 21
    {"include-guard", kGuideIncludeGuard, kRulesWuxo, {},
     "An included file has no include guard named after it.",
     "A guard makes a second `include harmless; naming it after the file (BUS_DRIVER_SV) avoids two files sharing one "
     "guard (FIL-6).",
     {}, LintLevel::Warning, false},
    // 22
    {"delay-without-unit", kGuideDelayWithoutUnit, kRulesWuxo, {},
     "A delay literal without a time unit.",
     "A bare #10 means whatever the scope's time unit is; write #10ns (FIL-7).",
     {}, LintLevel::Warning, false},
    // 23
    {"timeunit-first", kGuideTimeunitFirst, kRulesWuxo, {},
     "A scope with delays or time values does not declare timeunit and timeprecision first.",
     "Without them the scope's time unit comes from compile order or tool defaults (FIL-7).",
     {}, LintLevel::Warning, false},
    // 24
    {"file-extension", kGuideFileExtension, kRulesWuxo, {},
     "A compiled file or an included file has the wrong extension.",
     "Compiled units and files included into packages use .sv; .svh is for macro and header files only (FIL-2).",
     {}, LintLevel::Warning, false},
    // 25
    {"naming-case", kGuideNamingCase, kRulesWuxo, kSubchecksNamingCase,
     "A name is not in the case the style guide asks for.",
     "lower_snake_case for classes, variables, functions, tasks, instances, signals, packages, interfaces and modules "
     "(as the UVM library); UPPER_SNAKE_CASE for parameters, localparams, enum literals and constant macros (NAM-1, "
     "NAM-2).",
     {}, LintLevel::Warning, false},
    // 26
    {"naming-prefix", kGuideNamingPrefix, kRulesWuxo, {},
     "A name starts with `uvm_` or `m_`.",
     "`uvm_` belongs to the library and `m_` marks UVM internals; project names with them hide that distinction "
     "(NAM-3).",
     {}, LintLevel::Warning, false},
    // 27
    {"coverage-weight-goal", kGuideCoverageWeightGoal, kRulesWuxo, {},
     "`option.weight` or `option.goal` is set.",
     "A goal under 100 hides holes, and weights turn the total into a negotiation (COV-7). Weight 0 on a coverpoint "
     "that only builds a cross is the exception.",
     {}, LintLevel::Warning, false},
    // 28
    {"program-block", kGuideProgramBlock, kRulesWuxo, {},
     "A `program` block.",
     "Program blocks change scheduling in ways that hide races instead of fixing them; the style guide does not use "
     "them (IFC-2).",
     {}, LintLevel::Warning, false},
    // 29
    {"timescale", kGuideTimescale, kRulesWuxo, {},
     "A `` `timescale `` directive.",
     "`` `timescale `` leaks into every file compiled after it, so a file's time unit depends on compile order; "
     "declare `timeunit` and `timeprecision` in the package, module or interface instead (FIL-7).",
     {}, LintLevel::Warning, false},
    // 30
    {"extern-method", kGuideExternMethod, kRulesWuxo, {},
     "A class method declared `extern`.",
     "Two copies of every signature cost more than they give; define methods in the class body (CLS-2).",
     {}, LintLevel::Warning, false},
    // 31
    {"illegal-bins", kGuideIllegalBins, kRulesWuxo, {},
     "`illegal_bins` in a covergroup.",
     "Illegal values are errors that assertions or checkers must report; coverage only samples. Exclude values with "
     "`ignore_bins` (COV-6).",
     {}, LintLevel::Warning, false},
    // 32
    {"extends-uvm-transaction", kGuideExtendsUvmTransaction, kRulesWuxo, {},
     "A class extends `uvm_transaction`.",
     "Sequence items extend `uvm_sequence_item`, which sequences and sequencers expect (TRN-1).",
     {}, LintLevel::Warning, false},
    // 33
    {"field-macros-in-component", kGuideFieldMacrosInComponent, kRulesWuxo, {},
     "A `` `uvm_field_* `` macro in a component.",
     "Field macros in a component trigger implicit config-db lookups (apply_config_settings); configuration is "
     "explicit in the style guide (FAC-4).",
     {}, LintLevel::Warning, false},
    // 34
    {"uvm-do-macros", kGuideUvmDoMacros, kRulesWuxo, {},
     "A `` `uvm_do ``, `` `uvm_create ``, `` `uvm_send `` or `` `uvm_rand_send `` macro.",
     "These macros hide create, start_item, randomize and finish_item, and their randomization results; write the "
     "steps explicitly (FAC-7).",
     {}, LintLevel::Warning, false},
    // 35
    {"p-sequencer", kGuidePSequencer, kRulesWuxo, {},
     "`` `uvm_declare_p_sequencer ``.",
     "It locks a sequence to one sequencer type (FAC-8); see SEQ-8 for alternatives.",
     {}, LintLevel::Warning, false},
    // 36
    {"cast-as-task", kGuideCastAsTask, kRulesWuxo, {},
     "`$cast` called as a task.",
     "A failed task-form `$cast` is only a run-time error the simulator may continue past with the destination "
     "unchanged; call it as a function and report failure (LNG-20).",
     {}, LintLevel::Warning, false},
    // 37
    {"randomize-void-cast", kGuideRandomizeVoidCast, kRulesWuxo, {},
     "The result of randomize() is discarded with void'(...).",
     "The style guide asks for every randomize() result to be checked (LNG-10); `void'` only says the result is "
     "ignored on purpose.",
     {}, LintLevel::Warning, false},
    // 38
    {"display-in-uvm-class", kGuideDisplayInUvmClass, kRulesWuxo, {},
     "`$display` in a class, or another reporting system task in a UVM class.",
     "Classes must not use `$display`; UVM classes report only with the UVM report macros, which the test can filter, "
     "count and redirect (MSG-1).",
     {}, LintLevel::Warning, false},
    // 39
    {"suppression-not-waiver", {}, kRulesWuxo, {},
     "A `zandrel-lint:` suppression.",
     "Suppressions turn rules off for a region; the style guide's waiver record is a `// <ID> waived: <reason>` "
     "comment on the code it covers (§0).",
     {}, LintLevel::Info, false},
    // 40
    {"trailing-whitespace", kGuideTrailingWhitespace, kRulesWuxo, {},
     "A line ends in spaces or tabs.",
     "Trailing whitespace is invisible noise in diffs and reviews.",
     {}, LintLevel::Info, true},
    // 41
    {"formatter-drift", kGuideFormatterDrift, kRulesWuxo, {},
     "Lines differ from what the project's formatter makes.",
     "A project that names its formatter keeps its code as the formatter makes it, so that layout is never argued "
     "about or changed by hand (FMT-13). Checked only when .zandrel/lint.json names Zandrel's formatter "
     "(\"formatter\": \"zandrel\").",
     {}, LintLevel::Warning, true},
    // 42
    {"ascii-only", kGuideAsciiOnly, kRulesWuxo, {},
     "A line holds a character outside ASCII.",
     "SystemVerilog tools differ in how they read other encodings; a stray non-breaking space or typographic quote "
     "breaks some of them and is invisible in review.",
     {}, LintLevel::Warning, true},
    // 43
    {"final-newline", kGuideFinalNewline, kRulesWuxo, {},
     "The file does not end with exactly one newline.",
     "A missing final newline joins the last line with whatever follows it (an `include, a concatenated file list); "
     "extra blank lines are noise.",
     {}, LintLevel::Warning, true},
    // 44
    {"line-length", kGuideLineLength, kRulesWuxo, {},
     "A line is longer than the limit.",
     "Long lines are hard to read side by side in reviews and diffs.",
     kParamsLineLength, LintLevel::Info, true},
    // 45
    {"end-label", kGuideEndLabel, kRulesWuxo, {},
     "A class, function, task, module, interface, package, covergroup, property, sequence or clocking block ends "
     "without a label.",
     "`endclass : bus_driver` is checked by the compiler; a comment is not.",
     {}, LintLevel::Warning, false},
    // 46
    {"end-comment", kGuideEndComment, kRulesWuxo, {},
     "A comment follows `end` on its line.",
     "End comments (`end // while (...)`) go stale when the code above changes; nothing checks them.",
     {}, LintLevel::Warning, true},
    // 47
    {"todo-format", kGuideTodoFormat, kRulesWuxo, {},
     "A TODO is not written `TODO:<owner>:<P1|P2|P3>: <text>`.",
     "A fixed form makes TODOs greppable and summarizable by owner and priority, and P1s can be checked before "
     "sign-off.",
     {}, LintLevel::Warning, true},
    // 48
    {"waiver-without-reason", {}, kRulesRecommended, {},
     "A waiver or suppression gives no reason.",
     "The style guide (§0) requires every waiver to say why the rule does not apply; a reason is what reviewers and "
     "later readers check.",
     {}, LintLevel::Warning, true},
    // 49
    {"waiver-unknown-id", {}, kRulesRecommended, {},
     "A waiver or suppression names a rule that does not exist.",
     "A misspelled rule ID waives nothing, so the finding it was meant for stays (or a later one goes unnoticed).",
     {}, LintLevel::Warning, true},
    // 50
    {"waiver-unattached", {}, kRulesWuxo, {},
     "A waiver is followed by no statement or declaration it could cover.",
     "A waiver covers the statement or declaration right after it; one before `end`, `else` or the end of the file "
     "covers nothing.",
     {}, LintLevel::Info, true},
    // 51
    {"suppression-unmatched", {}, kRulesWuxo, {},
     "`zandrel-lint: enable=` without a `disable=` before it.",
     "An enable that ends no suppression usually means the disable was removed or misspelled.",
     {}, LintLevel::Info, true},
};

}  // namespace

// Gives a view of the table itself, not a copy; it stays valid for the whole run. Position n
// describes the same rule as position n of registry(). The array has the fixed size kRuleCount:
// one row too many does not compile, but one too few does, and leaves an empty row at the end. A
// new rule therefore has to raise kRuleCount and add its row in the same change.
std::span<const RuleMeta> registry_meta() { return kRegistryMeta; }

// Each meta() returns its row by a literal index, which is the number in the comment above that
// row. The compiler cannot tell a wrong index from a right one as long as it is inside the table.
// Inserting a row in the middle shifts all the later ones: a new row 10 would make
// DirectReportCallRule describe itself with the new row's id and texts until its index became 11,
// and so on down to the end. Adding new rules at the end avoids this.
const RuleMeta& RandomizeResultDiscardedRule::meta() const { return kRegistryMeta[0]; }
const RuleMeta& RandomizeInAssertRule::meta() const { return kRegistryMeta[1]; }
const RuleMeta& UvmRegistrationMismatchRule::meta() const { return kRegistryMeta[2]; }
const RuleMeta& FactoryIncompatibleConstructorRule::meta() const { return kRegistryMeta[3]; }
// Row 4 is the first of six whose guide list is empty; the others are 39 and 48 to 51. Readers of
// meta() therefore cannot count on a first guide ID being there.
const RuleMeta& UvmOverrideSignatureRule::meta() const { return kRegistryMeta[4]; }
const RuleMeta& UvmDeprecatedApiRule::meta() const { return kRegistryMeta[5]; }
const RuleMeta& UvmClassNotRegisteredRule::meta() const { return kRegistryMeta[6]; }
const RuleMeta& MissingSuperPhaseCallRule::meta() const { return kRegistryMeta[7]; }
const RuleMeta& ComponentCreatedWithNewRule::meta() const { return kRegistryMeta[8]; }
const RuleMeta& UvmInternalMemberRule::meta() const { return kRegistryMeta[9]; }
const RuleMeta& DirectReportCallRule::meta() const { return kRegistryMeta[10]; }
const RuleMeta& MessageIdGetNameRule::meta() const { return kRegistryMeta[11]; }
const RuleMeta& ObjectionWithoutDescriptionRule::meta() const { return kRegistryMeta[12]; }
const RuleMeta& DefaultSequenceRule::meta() const { return kRegistryMeta[13]; }
const RuleMeta& PreDoOverrideRule::meta() const { return kRegistryMeta[14]; }
const RuleMeta& VirtualOnOverrideRule::meta() const { return kRegistryMeta[15]; }
const RuleMeta& ConstraintNameRule::meta() const { return kRegistryMeta[16]; }
const RuleMeta& CreateNameCharsRule::meta() const { return kRegistryMeta[17]; }
const RuleMeta& CreateNameMatchesRule::meta() const { return kRegistryMeta[18]; }
const RuleMeta& CompilationUnitImportRule::meta() const { return kRegistryMeta[19]; }
const RuleMeta& ClassOutsidePackageRule::meta() const { return kRegistryMeta[20]; }
const RuleMeta& IncludeGuardRule::meta() const { return kRegistryMeta[21]; }
const RuleMeta& DelayWithoutUnitRule::meta() const { return kRegistryMeta[22]; }
const RuleMeta& TimeunitFirstRule::meta() const { return kRegistryMeta[23]; }
const RuleMeta& FileExtensionRule::meta() const { return kRegistryMeta[24]; }
// The only row with two guide IDs, and one of the four with subchecks, which makes it a good case
// to try when changing code that reads these lists.
const RuleMeta& NamingCaseRule::meta() const { return kRegistryMeta[25]; }
const RuleMeta& NamingPrefixRule::meta() const { return kRegistryMeta[26]; }
const RuleMeta& CoverageWeightGoalRule::meta() const { return kRegistryMeta[27]; }
const RuleMeta& ProgramBlockRule::meta() const { return kRegistryMeta[28]; }
const RuleMeta& TimescaleRule::meta() const { return kRegistryMeta[29]; }
const RuleMeta& ExternMethodRule::meta() const { return kRegistryMeta[30]; }
const RuleMeta& IllegalBinsRule::meta() const { return kRegistryMeta[31]; }
const RuleMeta& ExtendsUvmTransactionRule::meta() const { return kRegistryMeta[32]; }
const RuleMeta& FieldMacrosInComponentRule::meta() const { return kRegistryMeta[33]; }
const RuleMeta& UvmDoMacrosRule::meta() const { return kRegistryMeta[34]; }
const RuleMeta& PSequencerRule::meta() const { return kRegistryMeta[35]; }
const RuleMeta& CastAsTaskRule::meta() const { return kRegistryMeta[36]; }
const RuleMeta& RandomizeVoidCastRule::meta() const { return kRegistryMeta[37]; }
const RuleMeta& DisplayInUvmClassRule::meta() const { return kRegistryMeta[38]; }
// This row, like 14, 40, 44, 50 and 51, has LintLevel::Info where the rest have Warning. That
// level is not what ends up in a finding by itself: the append helper copies the level of the
// context, so whoever fills the context decides what is shown.
const RuleMeta& SuppressionNotWaiverRule::meta() const { return kRegistryMeta[39]; }
const RuleMeta& TrailingWhitespaceRule::meta() const { return kRegistryMeta[40]; }
const RuleMeta& FormatterDriftRule::meta() const { return kRegistryMeta[41]; }
const RuleMeta& AsciiOnlyRule::meta() const { return kRegistryMeta[42]; }
const RuleMeta& FinalNewlineRule::meta() const { return kRegistryMeta[43]; }
// The only row with a parameter list. While a context carries this row as its meta, param() can
// fall back to the values of kParamsLineLength; with the row of another rule, the same names would
// not be found and would give 0.
const RuleMeta& LineLengthRule::meta() const { return kRegistryMeta[44]; }
const RuleMeta& EndLabelRule::meta() const { return kRegistryMeta[45]; }
const RuleMeta& EndCommentRule::meta() const { return kRegistryMeta[46]; }
const RuleMeta& TodoFormatRule::meta() const { return kRegistryMeta[47]; }
// The four rules about lint comments, rows 48 to 51, are split between the rulesets: this one and
// the next are recommended, the last two belong to wuxo. Moving one between the sets means
// changing the array named in its row, not its place in the table.
const RuleMeta& WaiverWithoutReasonRule::meta() const { return kRegistryMeta[48]; }
const RuleMeta& WaiverUnknownIdRule::meta() const { return kRegistryMeta[49]; }
const RuleMeta& WaiverUnattachedRule::meta() const { return kRegistryMeta[50]; }
// The highest index in use. The table therefore needs at least 52 rows, and the next rule added at
// the end takes index 52.
const RuleMeta& SuppressionUnmatchedRule::meta() const { return kRegistryMeta[51]; }

// Checks written elsewhere: the rules about lint comments are in
// waiver_rules.cpp, the randomize rules in randomize.cpp, the simple
// statement rules in wuxo_simple.cpp, the factory rules in uvm_factory.cpp
// and wuxo_uvm/wuxo_uvm.cpp, the class-declaration rules in naming.cpp, the
// file-layout rules in layout.cpp and the text and layout rules (formatter
// drift among them) in text.cpp.
void UvmDeprecatedApiRule::check(lint::LintContext& context) const { check_uvm_deprecated_api(context); }
// This method and the other check() bodies here only forward the context, unchanged, to a free
// function. They return nothing, so whatever a check finds has to be left in the context. The rule
// object itself is const and shared, which means that state belonging to one run must be kept in
// the context or in local variables, not in the rule.
void UvmInternalMemberRule::check(lint::LintContext& context) const { check_uvm_internal_member(context); }
void ExtendsUvmTransactionRule::check(lint::LintContext& context) const { check_extends_uvm_transaction(context); }
void FieldMacrosInComponentRule::check(lint::LintContext& context) const {
  check_field_macros_in_component(context);
}
void UvmDoMacrosRule::check(lint::LintContext& context) const { check_uvm_do_macros(context); }
void PSequencerRule::check(lint::LintContext& context) const { check_p_sequencer(context); }

void ConstraintNameRule::check(lint::LintContext& context) const { check_constraint_name(context); }
void NamingCaseRule::check(lint::LintContext& context) const { check_naming_case(context); }
void NamingPrefixRule::check(lint::LintContext& context) const { check_naming_prefix(context); }
void ExternMethodRule::check(lint::LintContext& context) const { check_extern_method(context); }
void CompilationUnitImportRule::check(lint::LintContext& context) const { check_compilation_unit_import(context); }
void ClassOutsidePackageRule::check(lint::LintContext& context) const { check_class_outside_package(context); }
void ProgramBlockRule::check(lint::LintContext& context) const { check_program_block(context); }
void IncludeGuardRule::check(lint::LintContext& context) const { check_include_guard(context); }
void FileExtensionRule::check(lint::LintContext& context) const { check_file_extension(context); }
namespace {

// One const object per rule, shared by all callers. The unnamed namespace keeps the names inside
// this translation unit; the objects are reached from outside through the pointers that registry()
// gives out. They stand before kRegistry because it takes their addresses. Their order here has no
// effect on lookups, but following the table makes a forgotten rule easier to spot.
const RandomizeResultDiscardedRule kRuleInstanceRandomizeResultDiscarded{};
const RandomizeInAssertRule kRuleInstanceRandomizeInAssert{};
const UvmRegistrationMismatchRule kRuleInstanceUvmRegistrationMismatch{};
const FactoryIncompatibleConstructorRule kRuleInstanceFactoryIncompatibleConstructor{};
const UvmOverrideSignatureRule kRuleInstanceUvmOverrideSignature{};
const UvmDeprecatedApiRule kRuleInstanceUvmDeprecatedApi{};
const UvmClassNotRegisteredRule kRuleInstanceUvmClassNotRegistered{};
const MissingSuperPhaseCallRule kRuleInstanceMissingSuperPhaseCall{};
const ComponentCreatedWithNewRule kRuleInstanceComponentCreatedWithNew{};
const UvmInternalMemberRule kRuleInstanceUvmInternalMember{};
const DirectReportCallRule kRuleInstanceDirectReportCall{};
const MessageIdGetNameRule kRuleInstanceMessageIdGetName{};
const ObjectionWithoutDescriptionRule kRuleInstanceObjectionWithoutDescription{};
const DefaultSequenceRule kRuleInstanceDefaultSequence{};
const PreDoOverrideRule kRuleInstancePreDoOverride{};
const VirtualOnOverrideRule kRuleInstanceVirtualOnOverride{};
const ConstraintNameRule kRuleInstanceConstraintName{};
const CreateNameCharsRule kRuleInstanceCreateNameChars{};
const CreateNameMatchesRule kRuleInstanceCreateNameMatches{};
const CompilationUnitImportRule kRuleInstanceCompilationUnitImport{};
const ClassOutsidePackageRule kRuleInstanceClassOutsidePackage{};
const IncludeGuardRule kRuleInstanceIncludeGuard{};
const DelayWithoutUnitRule kRuleInstanceDelayWithoutUnit{};
const TimeunitFirstRule kRuleInstanceTimeunitFirst{};
const FileExtensionRule kRuleInstanceFileExtension{};
const NamingCaseRule kRuleInstanceNamingCase{};
const NamingPrefixRule kRuleInstanceNamingPrefix{};
const CoverageWeightGoalRule kRuleInstanceCoverageWeightGoal{};
const ProgramBlockRule kRuleInstanceProgramBlock{};
const TimescaleRule kRuleInstanceTimescale{};
const ExternMethodRule kRuleInstanceExternMethod{};
const IllegalBinsRule kRuleInstanceIllegalBins{};
const ExtendsUvmTransactionRule kRuleInstanceExtendsUvmTransaction{};
const FieldMacrosInComponentRule kRuleInstanceFieldMacrosInComponent{};
const UvmDoMacrosRule kRuleInstanceUvmDoMacros{};
const PSequencerRule kRuleInstancePSequencer{};
const CastAsTaskRule kRuleInstanceCastAsTask{};
const RandomizeVoidCastRule kRuleInstanceRandomizeVoidCast{};
const DisplayInUvmClassRule kRuleInstanceDisplayInUvmClass{};
const SuppressionNotWaiverRule kRuleInstanceSuppressionNotWaiver{};
const TrailingWhitespaceRule kRuleInstanceTrailingWhitespace{};
const FormatterDriftRule kRuleInstanceFormatterDrift{};
const AsciiOnlyRule kRuleInstanceAsciiOnly{};
const FinalNewlineRule kRuleInstanceFinalNewline{};
const LineLengthRule kRuleInstanceLineLength{};
const EndLabelRule kRuleInstanceEndLabel{};
const EndCommentRule kRuleInstanceEndComment{};
const TodoFormatRule kRuleInstanceTodoFormat{};
const WaiverWithoutReasonRule kRuleInstanceWaiverWithoutReason{};
const WaiverUnknownIdRule kRuleInstanceWaiverUnknownId{};
const WaiverUnattachedRule kRuleInstanceWaiverUnattached{};
const SuppressionUnmatchedRule kRuleInstanceSuppressionUnmatched{};

// Entry n must point to the object whose meta() returns row n. For example, entry 44 is the
// line-length object and LineLengthRule::meta() returns kRegistryMeta[44]. If two pointers were
// swapped, each object would still describe itself correctly, but code that pairs registry()[n]
// with registry_meta()[n] would join one rule with the texts of another. As with the rows, an
// entry too many does not compile, while a missing one leaves a null pointer at the end, which a
// loop over the registry would then dereference.
const Rule* const kRegistry[kRuleCount] = {
    &kRuleInstanceRandomizeResultDiscarded,
    &kRuleInstanceRandomizeInAssert,
    &kRuleInstanceUvmRegistrationMismatch,
    &kRuleInstanceFactoryIncompatibleConstructor,
    &kRuleInstanceUvmOverrideSignature,
    &kRuleInstanceUvmDeprecatedApi,
    &kRuleInstanceUvmClassNotRegistered,
    &kRuleInstanceMissingSuperPhaseCall,
    &kRuleInstanceComponentCreatedWithNew,
    &kRuleInstanceUvmInternalMember,
    &kRuleInstanceDirectReportCall,
    &kRuleInstanceMessageIdGetName,
    &kRuleInstanceObjectionWithoutDescription,
    &kRuleInstanceDefaultSequence,
    &kRuleInstancePreDoOverride,
    &kRuleInstanceVirtualOnOverride,
    &kRuleInstanceConstraintName,
    &kRuleInstanceCreateNameChars,
    &kRuleInstanceCreateNameMatches,
    &kRuleInstanceCompilationUnitImport,
    &kRuleInstanceClassOutsidePackage,
    &kRuleInstanceIncludeGuard,
    &kRuleInstanceDelayWithoutUnit,
    &kRuleInstanceTimeunitFirst,
    &kRuleInstanceFileExtension,
    &kRuleInstanceNamingCase,
    &kRuleInstanceNamingPrefix,
    &kRuleInstanceCoverageWeightGoal,
    &kRuleInstanceProgramBlock,
    &kRuleInstanceTimescale,
    &kRuleInstanceExternMethod,
    &kRuleInstanceIllegalBins,
    &kRuleInstanceExtendsUvmTransaction,
    &kRuleInstanceFieldMacrosInComponent,
    &kRuleInstanceUvmDoMacros,
    &kRuleInstancePSequencer,
    &kRuleInstanceCastAsTask,
    &kRuleInstanceRandomizeVoidCast,
    &kRuleInstanceDisplayInUvmClass,
    &kRuleInstanceSuppressionNotWaiver,
    &kRuleInstanceTrailingWhitespace,
    &kRuleInstanceFormatterDrift,
    &kRuleInstanceAsciiOnly,
    &kRuleInstanceFinalNewline,
    &kRuleInstanceLineLength,
    &kRuleInstanceEndLabel,
    &kRuleInstanceEndComment,
    &kRuleInstanceTodoFormat,
    &kRuleInstanceWaiverWithoutReason,
    &kRuleInstanceWaiverUnknownId,
    &kRuleInstanceWaiverUnattached,
    &kRuleInstanceSuppressionUnmatched,
};

}  // namespace

// The span and the rule objects behind its pointers have static storage: callers may keep them and
// must not delete them. Both the pointers and the objects are const, so the list of rules cannot
// be changed through this view.
std::span<const Rule* const> registry() { return kRegistry; }

// Looks a rule up by its full id, case included, so "line-length" finds row 44 and "Line-Length"
// nothing. The result points into the table that meta() also returns from, so the address equals
// that of the matching rule's meta(), and the pointer stays valid for the whole run.
const RuleMeta* find_rule(std::string_view id) {
  // A plain scan is enough for a table of this size and needs no index to be kept in step with it.
  // The first match wins, so ids have to be unique: a second row with the same id could never be
  // found here.
  for (const RuleMeta& meta : kRegistryMeta)
    if (meta.id == id) return &meta;
  // An unknown id is an ordinary outcome, reported by a null pointer, which callers have to test
  // for before they read the row.
  return nullptr;
}

namespace {

// The one place where findings are built, shared by report() and report_with() so that both filter
// and fill them alike. The message and the two vectors are taken by value: the function owns them,
// can remove fixes without touching the caller's data, and moves them into the finding at the end.
void rules_append_finding(lint::LintContext& context, std::optional<std::string_view> subcheck, Span span,
                          std::string message, std::vector<lint::RelatedLocation> related,
                          std::vector<lint::LintFix> fixes) {
  // A context stands for one linted file, and only findings inside that file are kept. One with a
  // span elsewhere is dropped without a trace: it is not appended and not counted under
  // context.unknown either. A check that wants such a place counted has to call count_unknown()
  // itself.
  if (span.file != context.file) return;
  // Removes a fix as a whole when even one of its edits lies in another file, because applying
  // just the remaining edits would leave the change half done. With context.file 3, a fix with
  // edits in files 3 and 7 disappears, while one with two edits in file 3 stays. The finding
  // itself is reported either way, possibly with no fixes left.
  std::erase_if(fixes, [&](const lint::LintFix& fix) {
    // any_of is false for an empty range, so a fix that has no edits at all is kept.
    return std::any_of(fix.edits.begin(), fix.edits.end(),
                       [&](const lint::LintEdit& edit) { return edit.span.file != context.file; });
  });
  lint::Finding finding;
  finding.message = std::move(message);
  // Related locations are not filtered by file, unlike the main span and the edits. They may point
  // into other files.
  finding.related = std::move(related);
  finding.fixes = std::move(fixes);
  // The rule id comes from the context, not from the caller, so context.meta has to be the row of
  // the rule being run or its findings appear under another name. Without a row the id is left
  // empty instead of a null pointer being followed.
  finding.rule = context.meta != nullptr ? context.meta->id : std::string_view{};
  finding.subcheck = subcheck;
  finding.span = span;
  // Taken from the context, not from the level in the rule's row, so that a level set for this run
  // takes effect.
  finding.level = context.level;
  // Findings stay in the order in which they are reported. Nothing is sorted or merged here, so a
  // check that visits the same place twice adds two findings.
  context.findings.push_back(std::move(finding));
}

}  // namespace

// For messages that are fixed text or owned by someone else. The view is copied into a string of
// the finding's own, so the caller's buffer only has to live until this call returns. Use
// report_with() when the message has just been put together.
void report(lint::LintContext& context, std::optional<std::string_view> subcheck, Span span,
            std::string_view message, std::vector<lint::RelatedLocation> related, std::vector<lint::LintFix> fixes) {
  // The append helper makes the same test, so removing this line would change only the cost, not
  // the result.
  if (span.file != context.file) return;  // before the message is copied
  rules_append_finding(context, subcheck, span, std::string(message), std::move(related), std::move(fixes));
}

// For a message the caller has already built as a string: passed with std::move, it travels into
// the finding without its text being copied. There is no early file test as in report(), since
// there is no copy to save; the helper still drops a span from another file.
void report_with(lint::LintContext& context, std::optional<std::string_view> subcheck, Span span,
                 std::string message, std::vector<lint::RelatedLocation> related, std::vector<lint::LintFix> fixes) {
  rules_append_finding(context, subcheck, span, std::move(message), std::move(related), std::move(fixes));
}

// The first use of a reason creates its counter at zero and then raises it to 1. The text itself
// is the key, so two spellings of one reason are counted apart; shared constants such as
// kReasonMacro prevent that. No span is taken, so no sample is recorded.
void count_unknown(lint::LintContext& context, std::string_view reason) { ++context.unknown[reason]; }

// Counts like count_unknown() and also keeps the place as a sample where it can. The count rises
// in every case, so the number of samples may be smaller than the total and must not be used in
// its place.
void count_unknown_at(lint::LintContext& context, std::string_view reason, Span span) {
  ++context.unknown[reason];
  // The size is tested before the push, so this function never takes the list past
  // kMaxUnknownSamples; the earliest places are kept and later ones are only counted. The limit
  // covers all reasons together, so a frequent reason met early can leave no room for the others.
  // A span in another file is counted above but not sampled.
  if (context.samples.size() < lint::kMaxUnknownSamples && span.file == context.file)
    context.samples.push_back({reason, span});
}

// Looks a setting up in three steps: the value in the context, then the fallback in the rule's
// row, then 0. For line-length with nothing configured, "max" is missing from context.params, is
// found in kParamsLineLength and gives its fallback. With "max" set to 100 in the context, the row
// is not read at all.
std::int64_t param(const lint::LintContext& context, std::string_view name) {
  // find() is used because operator[] would insert a missing name, which a const context does not
  // allow. The value is returned unchecked, so any range has to be enforced where context.params
  // is filled.
  if (auto it = context.params.find(name); it != context.params.end()) return it->second;
  if (context.meta != nullptr)
    for (const RuleParam& p : context.meta->params)
      if (p.name == name) return p.fallback;
  // Also the answer for a misspelled name or a context without a row. Callers cannot tell it from
  // a configured 0, so a check that divides by a setting or uses it as a limit depends on the name
  // matching the row exactly.
  return 0;
}

}  // namespace zandrel::rules
