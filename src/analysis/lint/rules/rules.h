// The lint rule interface, the registry of the 52 rules and the operations
// through which a rule reports findings, counts the places it cannot decide
// and reads its parameters.
//
// The registry's order is the order in which a lint run executes the rules
// and in which everything that lists rules walks them. Rules are stateless:
// one static instance of each stands in the registry and may run on many
// threads at once; a rule's state lives only in the `LintContext` of one run.
#ifndef ZANDREL_ANALYSIS_LINT_RULES_RULES_H
#define ZANDREL_ANALYSIS_LINT_RULES_RULES_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/lint/lint.h"

namespace zandrel::rules {

// Also the names used in configuration files and reports.
enum class Ruleset : std::uint8_t { Recommended = 0, RecommendedPreview = 1, Wuxo = 2 };

// "recommended", "recommended-preview", "wuxo".
std::string_view ruleset_name(Ruleset ruleset);
// The ruleset of an exact (case-sensitive) name.
std::optional<Ruleset> ruleset_named(std::string_view name);

// One integer parameter of a rule; configurations may set it to a whole
// number from `min` to `max`.
struct RuleParam {
  std::string_view name;
  std::string_view doc;  // one line describing the value
  std::int64_t min = 0;
  std::int64_t max = 0;
  std::int64_t fallback = 0;  // the value when no configuration sets one
};

// A rule's static metadata. Every text and list is static.
struct RuleMeta {
  std::string_view id;  // lower-case words joined by "-"
  std::span<const std::string_view> guide;  // style-guide references such as "FMT-2"
  std::span<const Ruleset> rulesets;
  std::span<const std::string_view> subchecks;
  std::string_view summary;
  std::string_view rationale;
  std::span<const RuleParam> params;
  lint::LintLevel default_level = lint::LintLevel::Warning;
  bool text_only = false;  // reads only the file's text and tokens
};

// A lint rule: static metadata and a check over one file.
class Rule {
 public:
  virtual ~Rule() = default;
  virtual const RuleMeta& meta() const = 0;
  virtual void check(lint::LintContext& context) const = 0;
};

inline constexpr std::size_t kRuleCount = 52;

// The 52 rules in registry order.
std::span<const Rule* const> registry();
// The registry's metadata rows, in registry order.
std::span<const RuleMeta> registry_meta();

// The rule whose ID equals `id` byte for byte; null for none (style-guide
// references are not rule IDs).
const RuleMeta* find_rule(std::string_view id);

// Appends a finding of the running rule, unless the span lies outside the
// linted file. Fixes with an edit in another file are dropped; related
// locations stay wherever they point.
void report(lint::LintContext& context, std::optional<std::string_view> subcheck, Span span,
            std::string_view message, std::vector<lint::RelatedLocation> related = {},
            std::vector<lint::LintFix> fixes = {});
// The same with a message built by the caller.
void report_with(lint::LintContext& context, std::optional<std::string_view> subcheck, Span span,
                 std::string message, std::vector<lint::RelatedLocation> related = {},
                 std::vector<lint::LintFix> fixes = {});

// Counts one place the rule cannot decide, under a static reason text.
void count_unknown(lint::LintContext& context, std::string_view reason);
// The same, keeping the place as a sample while fewer than
// `lint::kMaxUnknownSamples` are kept and it lies in the linted file.
void count_unknown_at(lint::LintContext& context, std::string_view reason, Span span);

// The configured value of a parameter, else its default, else 0.
std::int64_t param(const lint::LintContext& context, std::string_view name);

// The checks of the UVM factory registration rules (uvm_factory.cpp).
void check_uvm_registration_mismatch(lint::LintContext& context);
void check_factory_incompatible_constructor(lint::LintContext& context);
void check_uvm_class_not_registered(lint::LintContext& context);

// The UVM API rules (uvm_api.cpp): deprecated API and UVM internals, found
// through the file's references and macro uses that resolve into the UVM
// library.
void check_uvm_deprecated_api(lint::LintContext& context);
void check_uvm_internal_member(lint::LintContext& context);
// The rules on UVM macro uses and transaction classes (macro_use.cpp).
void check_field_macros_in_component(lint::LintContext& context);
void check_uvm_do_macros(lint::LintContext& context);
void check_p_sequencer(lint::LintContext& context);
void check_extends_uvm_transaction(lint::LintContext& context);

// The class-declaration rules (naming.cpp).
void check_constraint_name(lint::LintContext& context);
void check_extern_method(lint::LintContext& context);

// The naming rules (naming.cpp).
void check_naming_case(lint::LintContext& context);
void check_naming_prefix(lint::LintContext& context);
// Whether the name of a method, or of an argument of a method, is dictated by
// a declaration of that name that the method's class inherits from a class
// of the UVM library or of code outside the project, or finds in an
// implemented interface class (or one of its bases).
bool inherited_name(const world::World& world, world::UnitId unit, ast::ItemId item);

// The file-layout rules (layout.cpp).
void check_compilation_unit_import(lint::LintContext& context);
void check_class_outside_package(lint::LintContext& context);
void check_program_block(lint::LintContext& context);
void check_include_guard(lint::LintContext& context);
void check_file_extension(lint::LintContext& context);
// The last component of a path, none when the path ends in a separator.
std::optional<std::string_view> path_file_name(std::string_view path);
// The include guard a file name asks for: its runs of ASCII letters and
// digits, upper-cased and joined with "_" (bus_driver.sv: BUS_DRIVER_SV).
std::string expected_guard_name(std::string_view file_name);
// The extension of a file name in lower case; empty for none, for ".." and
// for a name whose only "." is its first character.
std::string file_name_extension(std::string_view file_name);

// The time-unit rules (time_units.cpp) and illegal-bins (coverage.cpp); the
// checks of delay-without-unit and coverage-weight-goal are in
// wuxo_files.h and coverage.h.
void check_timescale(lint::LintContext& context);
void check_timeunit_first(lint::LintContext& context);
void check_illegal_bins(lint::LintContext& context);

// The UVM override rules: uvm-override-signature (overrides.cpp) and
// pre-do-override (wuxo_uvm/phase.cpp).
void check_uvm_override_signature(lint::LintContext& context);
void check_pre_do_override(lint::LintContext& context);

// The rule types, named after their IDs. Each answers its registry row.
#define ZANDREL_LINT_RULE(Type)                                     \
  class Type final : public Rule {                                  \
   public:                                                          \
    const RuleMeta& meta() const override;                          \
    void check(lint::LintContext& context) const override;          \
  };
ZANDREL_LINT_RULE(RandomizeResultDiscardedRule)
ZANDREL_LINT_RULE(RandomizeInAssertRule)
ZANDREL_LINT_RULE(UvmRegistrationMismatchRule)
ZANDREL_LINT_RULE(FactoryIncompatibleConstructorRule)
ZANDREL_LINT_RULE(UvmOverrideSignatureRule)
ZANDREL_LINT_RULE(UvmDeprecatedApiRule)
ZANDREL_LINT_RULE(UvmClassNotRegisteredRule)
ZANDREL_LINT_RULE(MissingSuperPhaseCallRule)
ZANDREL_LINT_RULE(ComponentCreatedWithNewRule)
ZANDREL_LINT_RULE(UvmInternalMemberRule)
ZANDREL_LINT_RULE(DirectReportCallRule)
ZANDREL_LINT_RULE(MessageIdGetNameRule)
ZANDREL_LINT_RULE(ObjectionWithoutDescriptionRule)
ZANDREL_LINT_RULE(DefaultSequenceRule)
ZANDREL_LINT_RULE(PreDoOverrideRule)
ZANDREL_LINT_RULE(VirtualOnOverrideRule)
ZANDREL_LINT_RULE(ConstraintNameRule)
ZANDREL_LINT_RULE(CreateNameCharsRule)
ZANDREL_LINT_RULE(CreateNameMatchesRule)
ZANDREL_LINT_RULE(CompilationUnitImportRule)
ZANDREL_LINT_RULE(ClassOutsidePackageRule)
ZANDREL_LINT_RULE(IncludeGuardRule)
ZANDREL_LINT_RULE(DelayWithoutUnitRule)
ZANDREL_LINT_RULE(TimeunitFirstRule)
ZANDREL_LINT_RULE(FileExtensionRule)
ZANDREL_LINT_RULE(NamingCaseRule)
ZANDREL_LINT_RULE(NamingPrefixRule)
ZANDREL_LINT_RULE(CoverageWeightGoalRule)
ZANDREL_LINT_RULE(ProgramBlockRule)
ZANDREL_LINT_RULE(TimescaleRule)
ZANDREL_LINT_RULE(ExternMethodRule)
ZANDREL_LINT_RULE(IllegalBinsRule)
ZANDREL_LINT_RULE(ExtendsUvmTransactionRule)
ZANDREL_LINT_RULE(FieldMacrosInComponentRule)
ZANDREL_LINT_RULE(UvmDoMacrosRule)
ZANDREL_LINT_RULE(PSequencerRule)
ZANDREL_LINT_RULE(CastAsTaskRule)
ZANDREL_LINT_RULE(RandomizeVoidCastRule)
ZANDREL_LINT_RULE(DisplayInUvmClassRule)
ZANDREL_LINT_RULE(SuppressionNotWaiverRule)
ZANDREL_LINT_RULE(TrailingWhitespaceRule)
ZANDREL_LINT_RULE(FormatterDriftRule)
ZANDREL_LINT_RULE(AsciiOnlyRule)
ZANDREL_LINT_RULE(FinalNewlineRule)
ZANDREL_LINT_RULE(LineLengthRule)
ZANDREL_LINT_RULE(EndLabelRule)
ZANDREL_LINT_RULE(EndCommentRule)
ZANDREL_LINT_RULE(TodoFormatRule)
ZANDREL_LINT_RULE(WaiverWithoutReasonRule)
ZANDREL_LINT_RULE(WaiverUnknownIdRule)
ZANDREL_LINT_RULE(WaiverUnattachedRule)
ZANDREL_LINT_RULE(SuppressionUnmatchedRule)
#undef ZANDREL_LINT_RULE

}  // namespace zandrel::rules

#endif  // ZANDREL_ANALYSIS_LINT_RULES_RULES_H
