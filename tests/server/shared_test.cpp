// The small shared functions of the server: URIs as paths, document positions,
// semantic-token deltas, inlay-hint switches, register addresses, the build
// environment, the register-view cache, path comparisons and the document a
// request is about.
#include "server/shared.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "analysis/ide/ide.h"
#include "analysis/ide/registers/registers.h"
#include "base/paths.h"
#include "project/fs_fixture.h"

namespace zandrel::server {
namespace {

namespace json = boost::json;

// ---- URIs ------------------------------------------------------------------------

TEST(UriToPath, ConvertsFileUrisOnly) {
  struct Case {
    std::string_view uri;
    std::optional<std::string> want;
  };
  // A host other than localhost turns into a leading "//host", the slash before a drive letter is
  // dropped ("/C:/p" gives "C:/p"), and query and fragment are cut off. An escaped colon counts as
  // a drive's colon too: "c%3A" gives "c:".
  const Case cases[] = {
      {"file:///p/a%20b.sv", "/p/a b.sv"},
      {"file:///p/x.sv", "/p/x.sv"},
      {"FILE:///p/x.sv", "/p/x.sv"},
      {"file://localhost/p/x.sv", "/p/x.sv"},
      {"file:///C:/p/x.sv", "C:/p/x.sv"},
      {"file:///c%3A/p/x.sv", "c:/p/x.sv"},
      {"file://srv/share/x.sv", "//srv/share/x.sv"},
      {"file:///p/%C3%A9.sv", "/p/\xC3\xA9.sv"},
      {"file:///p/x.sv?q=1#frag", "/p/x.sv"},
      {"untitled:x", std::nullopt},
      {"http://h/x", std::nullopt},
      {"::", std::nullopt},
      {"", std::nullopt},
      {"file:relative/x.sv", std::nullopt},
      {"file:///p/a%00b", std::nullopt},  // a NUL byte is no path
      {"file:///p/%FF.sv", std::nullopt},  // nor is a text that is not UTF-8
      {"file://user@srv/x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(uri_to_path(c.uri), c.want) << c.uri;
}

TEST(UriToPath, FileUrlsOfPathsConvertBack) {
  // The second path holds '#' and '%', which must be escaped in the URL: left bare, the '#' would
  // start a fragment and cut the path short. The last two bring a drive letter and a network
  // share.
  for (std::string_view path : {"/p/x.sv", "/p/with space/#x%.sv", "C:\\p\\x.sv", "\\\\srv\\share\\x.sv"}) {
    const std::string url = ide::file_url(path);
    auto back = uri_to_path(url);
    ASSERT_TRUE(back) << path << " -> " << url;
    // Equivalence is checked instead of equal text because a path with backslashes returns with
    // forward slashes: "C:\p\x.sv" comes back as "C:/p/x.sv".
    EXPECT_TRUE(paths::equivalent(*back, path)) << path << " -> " << url << " -> " << *back;
  }
}

// ---- Snapshots over a small store ------------------------------------------------------

struct SnapshotFixture : ::testing::Test {
  // Shared with the worlds built from it. The tests keep this handle so that they can change a
  // text and build again, or look up what the store holds.
  std::shared_ptr<vfs::Vfs> store = std::make_shared<vfs::Vfs>();

  // Opening a path a second time sets a new text for it. A world must be built afterwards to work
  // with that text.
  FileId open(const std::string& path, std::string text, std::optional<std::int32_t> version = 1) {
    return store->set_text(path, std::make_shared<const std::string>(std::move(text)), version);
  }
  // A full build whose one invocation compiles `files`.
  world::World build(std::vector<std::string> files) {
    project::Project p;
    p.root = "/ws";
    project::BuildInvocation inv;
    inv.files = std::move(files);
    p.invocations.push_back(std::move(inv));
    // The project is moved into the define tables here, so its root and its invocation must be
    // filled in before this point.
    return world::build_uncancellable(
        store, std::make_shared<const world::LoadedProject>(world::build_define_tables("/ws", std::move(p), {})));
  }
};

using DocumentPosition = SnapshotFixture;

TEST_F(DocumentPosition, ClampsPositionsAndAnswersNoneOnlyForUnknownDocuments) {
  // "x", a character outside the basic plane (4 bytes, 2 UTF-16 units), "y".
  const FileId file = open("/ws/a.sv", "ab\nx\xF0\x9F\x98\x80y\nend");
  const world::World w = build({"/ws/a.sv"});
  using Answer = std::optional<std::pair<FileId, std::uint32_t>>;
  struct Case {
    std::string_view uri;
    std::uint32_t line, character;
    Answer want;
  };
  const Case cases[] = {
      {"file:///ws/a.sv", 0, 1, Answer{{file, 1}}},
      {"file:///ws/a.sv", 0, 99, Answer{{file, 2}}},   // past the line's end: before its line feed
      {"file:///ws/a.sv", 1, 3, Answer{{file, 8}}},    // after the pair: on "y"
      {"file:///ws/a.sv", 9, 0, Answer{{file, 13}}},   // past the last line: the text's length
      {"file:///ws/%61.sv", 2, 1, Answer{{file, 11}}},  // escapes decoded
      {"untitled:a.sv", 0, 0, std::nullopt},
      {"file:///ws/never.sv", 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(document_position(w, c.uri, c.line, c.character), c.want) << c.uri << " " << c.line << ":" << c.character;
  }
  // Looking a path up never adds it to the store.
  EXPECT_FALSE(store->lookup("/ws/never.sv"));
}

// ---- The document of a request ----------------------------------------------------------

using RequestDocument = SnapshotFixture;

TEST_F(RequestDocument, ReadsTextDocumentThenItemOnly) {
  const FileId a = open("/ws/a b.sv", "module a; endmodule\n");
  const FileId c = open("/ws/c.sv", "module c; endmodule\n");
  const world::World w = build({"/ws/a b.sv", "/ws/c.sv"});
  struct Case {
    std::string_view params;
    std::optional<FileId> want;
  };
  // The key "textDocument" decides as soon as it is present. When its value is unusable, as with
  // 3, the answer is none and "item" is not tried. A bare "uri" at the top level, or parameters
  // that are no object, name no document.
  const Case cases[] = {
      {R"({"textDocument": {"uri": "file:///ws/a%20b.sv"}, "position": {"line": 0, "character": 0}})", a},
      {R"({"textDocument": {"uri": "file:///ws/unknown.sv"}})", std::nullopt},
      {R"({"item": {"uri": "file:///ws/c.sv", "name": "c"}})", c},  // callHierarchy/incomingCalls
      {R"({"textDocument": {"uri": "file:///ws/c.sv"}, "item": {"uri": "file:///ws/a%20b.sv"}})", c},
      {R"({"textDocument": 3, "item": {"uri": "file:///ws/c.sv"}})", std::nullopt},
      {R"({"uri": "file:///ws/c.sv"})", std::nullopt},
      {R"({"textDocument": {"uri": 7}})", std::nullopt},
      {R"({"textDocument": {"uri": "untitled:c"}})", std::nullopt},
      {R"([{"uri": "file:///ws/c.sv"}])", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const Case& k : cases) EXPECT_EQ(request_document(w, json::parse(k.params)), k.want) << k.params;
}

TEST(ContextSelection, KeepsTheReferenceWithItsRootAsAPath) {
  // Only the root is converted; the other three fields must come through unchanged.
  ContextRef ref{"file:///p/top%20level.sv", "v1-0123456789abcdef", 1, "fedcba9876543210"};
  auto got = context_selection(ref);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (ContextSelection{"/p/top level.sv", "v1-0123456789abcdef", 1, "fedcba9876543210"}));
  // An absent "before" must stay absent instead of turning into an empty string, and 0 is an
  // ordinary value of "nth".
  ref.before.reset();
  ref.nth = 0;
  EXPECT_EQ(context_selection(ref), (ContextSelection{"/p/top level.sv", "v1-0123456789abcdef", 0, std::nullopt}));
  // A root that is not a file URI has no path, so the whole selection is refused.
  ref.root = "untitled:top";
  EXPECT_FALSE(context_selection(ref));
}

TEST(EmptyText, IsANewTextOfNoBytes) {
  vfs::SharedText a = empty_text();
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->empty());
  // This compares pointers, not contents. As "a" is still held, its address can't be reused, so a
  // shared static text would be the only way to get equal pointers.
  EXPECT_NE(a, empty_text());
}

// ---- Semantic tokens -----------------------------------------------------------------------

std::vector<std::uint32_t> tokens(std::initializer_list<std::uint32_t> marks) {
  // Token k of the list is five integers all equal to its mark.
  std::vector<std::uint32_t> out;
  // This is the count-and-value form of insert: tokens({1, 2}) gives five ones, then five twos.
  // Token k therefore starts at integer 5k, which is how the offsets in the expected edits come
  // about.
  for (std::uint32_t m : marks) out.insert(out.end(), kTokenWidth, m);
  return out;
}

std::vector<SemanticTokensEdit> edits_of(const std::vector<std::uint32_t>& previous,
                                         const std::vector<std::uint32_t>& next) {
  // Both lists are packed first, so the code under test works on the packed form while the
  // expected edits are given in flat integers.
  return semantic_tokens_edits(ide::PackedTokens::from_flat(previous), ide::PackedTokens::from_flat(next));
}

// The plain definition over the flat lists: leading equal tokens, then
// trailing equal tokens that stay clear of them; none when equal.
std::optional<SemanticTokensEdit> reference_edit(const std::vector<std::uint32_t>& a,
                                                 const std::vector<std::uint32_t>& b) {
  // The sizes are counted in whole tokens, so both lists must have a length that is a multiple of
  // kTokenWidth.
  const std::size_t p = a.size() / kTokenWidth, n = b.size() / kTokenWidth;
  // Compares token x of a with token y of b. It checks no bounds, so the loops below test their
  // limits before they call it.
  auto same = [&](std::size_t x, std::size_t y) {
    return std::equal(a.begin() + x * kTokenWidth, a.begin() + (x + 1) * kTokenWidth, b.begin() + y * kTokenWidth);
  };
  // The suffix loop counts i in its limits, so no token belongs to both ends. For marks 1,2,1
  // against 1,1 the prefix takes one token and the suffix one, which uses up the shorter list; the
  // edit then deletes the 2 and inserts nothing.
  std::size_t i = 0, j = 0;
  while (i < p && i < n && same(i, i)) ++i;
  // Both counts must be reached. If only one list is used up, the other has tokens left over, and
  // that is still an edit.
  if (i == p && i == n) return std::nullopt;
  while (i + j < p && i + j < n && same(p - 1 - j, n - 1 - j)) ++j;
  // Start and length count integers, not tokens. For marks 1,2,3,4 against 1,7,8,4, i and j are
  // both 1: the edit starts at 5, deletes 5 * (4 - 1 - 1) = 10 and inserts the tokens 7 and 8.
  return SemanticTokensEdit{static_cast<std::uint32_t>(kTokenWidth * i),
                            static_cast<std::uint32_t>(kTokenWidth * (p - i - j)),
                            std::vector<std::uint32_t>(b.begin() + i * kTokenWidth, b.begin() + (n - j) * kTokenWidth)};
}

TEST(SemanticTokensEdits, OneEditBetweenTheCommonPrefixAndSuffix) {
  // Integers of one to five bytes packed: 127 | 128, 300 | 16383 | 16384,
  // 2^21 - 1 | 2^21, 2^28 and the largest.
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    std::string_view name;
    std::vector<std::uint32_t> previous, next;
    std::optional<SemanticTokensEdit> want;
  };
  // The rows with wide integers are about bytes that match across different values. 1 packs as the
  // byte 01 and 129 as 81 01, so a match of bytes from the end can stop inside an integer, yet the
  // edit has to begin and end on whole tokens.
  const Case cases[] = {
      {"equal", tokens({1, 2, 3}), tokens({1, 2, 3}), std::nullopt},
      {"equal and wide", tokens({128, 1u << 21, kMax}), tokens({128, 1u << 21, kMax}), std::nullopt},
      {"both empty", {}, {}, std::nullopt},
      {"appended", tokens({1, 2}), tokens({1, 2, 3}), SemanticTokensEdit{10, 0, tokens({3})}},
      {"all deleted", tokens({1, 2, 3}), {}, SemanticTokensEdit{0, 15, {}}},
      {"from nothing", {}, tokens({4}), SemanticTokensEdit{0, 0, tokens({4})}},
      {"changed at the start", tokens({1, 2, 3}), tokens({9, 2, 3}), SemanticTokensEdit{0, 5, tokens({9})}},
      {"changed at the end", tokens({1, 2, 3}), tokens({1, 2, 9}), SemanticTokensEdit{10, 5, tokens({9})}},
      {"suffix stops at the prefix", tokens({1, 2, 1}), tokens({1, 1}), SemanticTokensEdit{5, 5, {}}},
      {"prefix is all of the previous", tokens({1, 1}), tokens({1, 1, 1}), SemanticTokensEdit{10, 0, tokens({1})}},
      {"changed in the middle", tokens({1, 2, 3, 4}), tokens({1, 7, 8, 4}), SemanticTokensEdit{5, 10, tokens({7, 8})}},
      {"inserted in the middle", tokens({1, 4}), tokens({1, 2, 3, 4}), SemanticTokensEdit{5, 0, tokens({2, 3})}},
      // One byte wider or narrower: 127 and 128 share no byte, 128 and 256
      // their first, 1 and 129 their last.
      {"127 to 128", tokens({5, 127, 5}), tokens({5, 128, 5}), SemanticTokensEdit{5, 5, tokens({128})}},
      {"128 to 256", tokens({5, 128, 5}), tokens({5, 256, 5}), SemanticTokensEdit{5, 5, tokens({256})}},
      {"same last byte, wider first integer", {7, 7, 7, 7, 7, 1, 2, 3, 4, 5}, {7, 7, 7, 7, 7, 129, 2, 3, 4, 5},
       SemanticTokensEdit{5, 5, {129, 2, 3, 4, 5}}},
      {"same last bytes, wider last integer before them", {1, 2, 3, 4, 5, 1, 2, 3, 4, 5},
       {1, 2, 3, 4, 133, 1, 2, 3, 4, 5}, SemanticTokensEdit{0, 5, {1, 2, 3, 4, 133}}},
      {"2^21 - 1 to 2^21 at the start", tokens({(1u << 21) - 1, 3}), tokens({1u << 21, 3}),
       SemanticTokensEdit{0, 5, tokens({1u << 21})}},
      {"2^28 inserted at the end", tokens({1u << 28}), tokens({1u << 28, kMax}),
       SemanticTokensEdit{5, 0, tokens({kMax})}},
      {"16383 to 16384 in the middle", tokens({300, 16383, 300}), tokens({300, 16384, 300}),
       SemanticTokensEdit{5, 5, tokens({16384})}},
  };
  for (const Case& c : cases) {
    // The table's answers are the plain definition's.
    ASSERT_EQ(reference_edit(c.previous, c.next), c.want) << c.name;
    // Reached only when the row agrees with the reference, because the assertion above ends the
    // test otherwise. A mistake in the table is thus not taken for a wrong result of the tested
    // function.
    const std::vector<SemanticTokensEdit> edits = edits_of(c.previous, c.next);
    // Equal lists must give an empty list of edits, not one edit that deletes and inserts nothing.
    // The row ends here because there is no expected edit to read.
    if (!c.want) {
      EXPECT_TRUE(edits.empty()) << c.name;
      continue;
    }
    // Asserted, since reading edits[0] of an empty list would be undefined.
    ASSERT_EQ(edits.size(), 1u) << c.name;
    EXPECT_EQ(edits[0], *c.want) << c.name;
  }
}

TEST(SemanticTokensEdits, ComparesAllFiveIntegersOfAToken) {
  std::vector<std::uint32_t> previous = {0, 0, 3, 1, 0, 1, 2, 4, 8, 1};
  std::vector<std::uint32_t> next = previous;
  next[9] = 0;  // only the modifier bits of the second token differ
  auto edits = edits_of(previous, next);
  ASSERT_EQ(edits.size(), 1u);
  // A token is replaced as a whole: although one integer changed, all five are deleted and sent
  // again.
  EXPECT_EQ(edits[0], (SemanticTokensEdit{5, 5, {1, 2, 4, 8, 0}}));
}

TEST(SemanticTokensEdits, LongListsAgreeWithATokenByTokenScan) {
  // The seed is fixed, so each run makes the same lists and a failing round can be repeated from
  // its number.
  std::uint32_t seed = 12345;
  // Steps the seed and returns the new value. The arithmetic is unsigned, so overflow wraps and is
  // well defined.
  auto next_random = [&] { return seed = seed * 1103515245u + 12345u; };
  // Integers of every packed width, near the widths' limits, small ones most.
  const std::uint32_t kWide[] = {127, 128, 129, 255, 16383, 16384, (1u << 21) - 1, 1u << 21, 1u << 28, 4294967295u};
  // One k in five picks a wide integer and the rest stay below 7: k = 9 gives kWide[1], which is
  // 128, and k = 10 gives 3.
  auto integer = [&](std::uint32_t k) { return k % 5 == 4 ? kWide[(k / 5) % std::size(kWide)] : k % 7; };
  std::vector<std::uint32_t> base;
  // The values repeat after 1013 integers. That is no multiple of five, so each repeat falls
  // differently on the token boundaries and neighbouring tokens differ in varied ways.
  for (std::uint32_t k = 0; k < 3000 * kTokenWidth; ++k) base.push_back(integer(k * 7 % 1013));
  for (int round = 0; round < 400; ++round) {
    // The length is 0 to 2999 tokens. Zero can occur, which is why the steps below guard against
    // an empty list.
    std::vector<std::uint32_t> a(base.begin(), base.begin() + (next_random() % 3000) * kTokenWidth);
    std::vector<std::uint32_t> b = a;
    // Change one integer (also to one of another width, or to one whose
    // last byte is the same: 129 v packs as v + 128, v), insert or delete a
    // few tokens somewhere.
    const std::size_t at = b.empty() ? 0 : next_random() % b.size();
    // The index "at" names an integer, not a token. The first three cases change that integer,
    // while the last two round down to its token's start: 13 / 5 * 5 is 10.
    switch (next_random() % 5) {
      case 0:
        // The step can cross a width, as from 127 to 128, and the largest value wraps to 0, which
        // goes from five bytes to one.
        if (!b.empty()) b[at] += 1;
        break;
      case 1:
        if (!b.empty()) b[at] = kWide[next_random() % std::size(kWide)];
        break;
      case 2:
        // Zero is left out because multiplying would not change it, and the value must fit in one
        // packed byte for the last bytes to match: 5 becomes 645, which is 5 * 128 + 5, and both
        // end in the byte 05.
        if (!b.empty() && b[at] != 0 && b[at] < 128) b[at] *= 129;
        break;
      case 3:
        // Inserts one to three equal tokens at a token boundary, so the list stays a multiple of
        // five. In an empty list this is the beginning.
        b.insert(b.begin() + (at / kTokenWidth) * kTokenWidth, kTokenWidth * (1 + next_random() % 3),
                 kWide[next_random() % std::size(kWide)]);
        break;
      default:
        // Deletes 1 to 200 tokens, cut off at the end of the list. With "at" 13 and a draw of 4 it
        // removes the integers 10 up to 35. On an empty list both ends are the beginning and
        // nothing is removed.
        b.erase(b.begin() + (at / kTokenWidth) * kTokenWidth,
                b.begin() + std::min(b.size(), (at / kTokenWidth + 1 + next_random() % 200) * kTokenWidth));
    }
    // This can be none: a guard may have skipped the change, or the value drawn may be the one
    // already there.
    const std::optional<SemanticTokensEdit> want = reference_edit(a, b);
    // Running the pair backwards turns an insertion into a deletion and a wider integer into a
    // narrower one, so each round tests both.
    for (const bool forwards : {true, false}) {
      const std::vector<SemanticTokensEdit> edits = forwards ? edits_of(a, b) : edits_of(b, a);
      const std::optional<SemanticTokensEdit> expected = forwards ? want : reference_edit(b, a);
      if (!expected) {
        EXPECT_TRUE(edits.empty()) << "round " << round;
        continue;
      }
      ASSERT_EQ(edits.size(), 1u) << "round " << round;
      EXPECT_EQ(edits[0], *expected) << "round " << round << (forwards ? "" : " backwards");
    }
  }
}

// ---- Inlay hints, register addresses, build environment --------------------------------------

TEST(InlayHintOptions, EachSwitchIsItsBooleanElseTrue) {
  struct Case {
    std::string_view settings;
    InlayHintOptions want;
  };
  // The first expected value belongs to "ports". Only a real boolean counts: 0, "no" and null
  // leave a switch on, as does an "inlayHints" or a settings value that is no object.
  const Case cases[] = {
      {R"({"inlayHints": {"ports": false}})", {false, true, true}},
      {R"({"inlayHints": {"parameters": false, "arguments": false, "ports": true}})", {true, false, false}},
      {R"({"inlayHints": {"ports": 0, "parameters": "no", "arguments": null}})", {true, true, true}},
      {R"({"inlayHints": 4})", {true, true, true}},
      {R"({})", {true, true, true}},
      {R"([{"inlayHints": {"ports": false}}])", {true, true, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(inlay_hint_options(json::parse(c.settings)), c.want) << c.settings;
}

TEST(RegisterAddress, ReadsTheFormsUsersType) {
  // The largest address, 128 one bits, which is 32 hexadecimal digits of f.
  const RegisterAddress all_ones = ~RegisterAddress{0};
  struct Case {
    std::string_view text;
    std::optional<RegisterAddress> want;
  };
  // A number without a base mark is hexadecimal, so "100" is 256; decimal needs 'd. A size before
  // the quote, underscores, a plus sign and surrounding blanks are accepted. A text without
  // digits, or with a digit foreign to its base, is refused as a whole instead of read up to that
  // point.
  const Case cases[] = {
      {"32'h1000_0000", 268435456},
      {"'D42", 42},
      {"'d+42", 42},
      {"0X1F", 31},
      {"1F", 31},
      {"100", 256},
      {"+10", 16},
      {" 0x10 ", 16},
      {"\t'h_ff\n", 255},
      {"ffffffffffffffffffffffffffffffff", all_ones},
      {"0xffff_ffff_ffff_ffff_ffff_ffff_ffff_ffff", all_ones},
      {"8'b101", std::nullopt},
      {"x'h1", std::nullopt},
      {"32'h", std::nullopt},
      {"'", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"+", std::nullopt},
      {"0x", std::nullopt},
      {"-1", std::nullopt},
      {"'d1f", std::nullopt},
      {"1z", std::nullopt},
      {"1?", std::nullopt},
      {"0x1x", std::nullopt},
      {"0x100000000000000000000000000000000", std::nullopt},  // one bit too many
      {"'d340282366920938463463374607431768211456", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = parse_register_address(c.text);
    // Whether there is a value is checked apart from the value itself, so a wrongly refused or
    // accepted text is reported without reading an empty optional.
    EXPECT_EQ(got.has_value(), c.want.has_value()) << "'" << c.text << "'";
    if (got && c.want) {
      EXPECT_TRUE(*got == *c.want) << "'" << c.text << "'";
    }
  }
  // This is 2^128 - 1, the largest decimal that fits. The last row of the table is one more and is
  // refused.
  EXPECT_TRUE(parse_register_address("'d340282366920938463463374607431768211455") == all_ones);
}

TEST(StripUnderscores, DropsOnlyTheSeparators) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  // Removing single bytes is enough for multi-byte characters, because in UTF-8 each byte of such
  // a character is 80 hexadecimal or above and can't be mistaken for an underscore.
  const Case cases[] = {
      {"32'h1000_0000", "32'h10000000"},
      {"abc", "abc"},
      {"___", ""},
      {"", ""},
      {"ä_b", "äb"},      // a two-byte character stays whole
      {"_–_1_", "–1"},  // and a three-byte one
  };
  for (const Case& c : cases) EXPECT_EQ(strip_underscores(c.text), c.want) << "'" << c.text << "'";
}

TEST(BuildEnvironment, UvmHomeOverridesTheSameNamedEntry) {
  Settings s;
  s.env = {{"A", "1"}, {"ZANDREL_UVM_HOME", "/from/env"}};
  EXPECT_EQ(build_environment(s), (project::BuildVariables{{"A", "1"}, {"ZANDREL_UVM_HOME", "/from/env"}}));
  // The setting replaces the value of the existing entry: the result still has two variables, not
  // a second one of the same name.
  s.uvm_home = "/uvm";
  EXPECT_EQ(build_environment(s), (project::BuildVariables{{"A", "1"}, {"ZANDREL_UVM_HOME", "/uvm"}}));
}

// ---- Register-view cache ---------------------------------------------------------------------------

// Two register blocks over the register base classes: regs_a (the default
// top, one register at 0x0) and regs_b.
constexpr const char* kCacheRegs = R"(package uvm_pkg;
  class uvm_object; function new(string name = ""); endfunction endclass
  class uvm_reg_map extends uvm_object;
    function void add_reg(uvm_object rg, longint offset, string rights = "RW"); endfunction
  endclass
  class uvm_reg extends uvm_object;
    function void configure(uvm_object blk, uvm_object rf = null, string path = ""); endfunction
  endclass
  class uvm_reg_block extends uvm_object;
    uvm_reg_map default_map;
    function uvm_reg_map create_map(string name, longint base, int n_bytes, int endian); return null; endfunction
  endclass
endpackage
package regs_pkg;
  import uvm_pkg::*;
  class cfg_reg extends uvm_reg;
    function new(string name = "cfg"); super.new(name); endfunction
  endclass
  class regs_a extends uvm_reg_block;
    rand cfg_reg cfg;
    virtual function void build();
      default_map = create_map("map_a", 'h100, 4, 0);
      cfg = new("cfg");
      cfg.configure(this);
      default_map.add_reg(cfg, 'h0);
    endfunction
  endclass
  class regs_b extends uvm_reg_block;
    virtual function void build();
      default_map = create_map("map_b", 'h200, 4, 0);
    endfunction
  endclass
endpackage
)";

// Ties one cache to a count of the models built. The tests tell a cached answer from a new one by
// that count and by comparing model pointers.
struct RegisterCacheFixture : SnapshotFixture {
  using Model = registers::RegisterModel;
  RegisterTopCache<Model> cache;
  std::atomic<int> builds{0};

  // Every world built in these tests thus has both register blocks, until a test opens the same
  // path with another text.
  RegisterCacheFixture() { open("/ws/regs.sv", kCacheRegs); }

  auto resolve(const world::World& w, std::optional<std::string_view> name) {
    return resolve_register_top<Model>(
        w, name, cache,
        [](const world::World& ww, std::optional<std::string_view> n) { return registers::find_block(ww, n).block; },
        [&](const world::World& ww, const world::ItemRef& block) {
          // Counted only here, so the number rises exactly when the cache could not answer and
          // asked for a model.
          ++builds;
          return std::make_shared<const Model>(registers::build_model(ww, block));
        });
  }
  world::World at_revision(std::uint64_t revision) {
    world::World w = build({"/ws/regs.sv"});
    // The cache reads the snapshot's revision from this word, so it must be set before the world
    // is passed to resolve. The tests choose the numbers freely, which lets them play an older
    // snapshot after a newer one.
    w.spare_word = revision;
    return w;
  }
};

TEST_F(RegisterCacheFixture, BuildsOncePerRevisionAndBlock) {
  const world::World r1 = at_revision(1);
  auto first = resolve(r1, std::nullopt);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first, "regs_a");
  ASSERT_EQ(first->second->maps.size(), 1u);
  EXPECT_EQ(first->second->maps[0].name, "map_a");
  EXPECT_EQ(first->second->registers.size(), 1u);
  // The first request gave no name and this one names the block, yet both share an entry, since it
  // is kept under the name of the block chosen and not under the name asked for.
  auto second = resolve(r1, "regs_a");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->second, first->second);  // the cached model itself
  // A name that is no block chooses the default, keyed by its own name.
  EXPECT_EQ(resolve(r1, "regs_missing")->second, first->second);
  EXPECT_EQ(builds.load(), 1);

  // Another block, or a later snapshot, builds again and replaces the entry.
  auto other = resolve(r1, "regs_b");
  EXPECT_EQ(other->second->maps.at(0).name, "map_b");
  EXPECT_EQ(builds.load(), 2);
  // The source text is unchanged, but a new revision alone makes the entry stale. "other" keeps
  // the earlier model alive, so the new one can't have the same address by chance.
  EXPECT_NE(resolve(at_revision(2), "regs_b")->second, other->second);
  EXPECT_EQ(builds.load(), 3);
  EXPECT_EQ(cache.entry()->revision, 2u);
  EXPECT_EQ(cache.entry()->block, "regs_b");

  // No block in the design: none, and the cache is emptied.
  open("/ws/regs.sv", "module regs; endmodule\n");
  // The name was valid at the earlier revisions. An answer here would mean that a model of a
  // design that no longer exists was served.
  EXPECT_FALSE(resolve(at_revision(3), "regs_a"));
  EXPECT_FALSE(cache.entry());
}

TEST_F(RegisterCacheFixture, AModelOfAnOlderSnapshotNeverReplacesANewerEntry) {
  const world::World newer = at_revision(5);
  auto current = resolve(newer, std::nullopt);
  ASSERT_TRUE(current);
  // A job that started on an older snapshot still answers its own model...
  auto late = resolve(at_revision(4), std::nullopt);
  ASSERT_TRUE(late);
  // Both requests choose the same block, so only the revision keeps the newer model from being
  // handed to the older snapshot.
  EXPECT_NE(late->second, current->second);
  // ...but the cache keeps the newer snapshot's entry.
  ASSERT_TRUE(cache.entry());
  EXPECT_EQ(cache.entry()->revision, 5u);
  EXPECT_EQ(cache.entry()->model, current->second);
  // The newer snapshot still gets its first model, so the late job did not cost it a rebuild.
  EXPECT_EQ(resolve(newer, std::nullopt)->second, current->second);
}

TEST_F(RegisterCacheFixture, TheLockIsFreeWhileAModelIsBuilt) {
  const world::World w = at_revision(1);
  bool other_job_got_through = false;
  // Called directly and not through resolve, because the probe has to run inside the build step.
  auto got = resolve_register_top<Model>(
      w, std::nullopt, cache,
      [](const world::World& ww, std::optional<std::string_view> n) { return registers::find_block(ww, n).block; },
      [&](const world::World& ww, const world::ItemRef& block) {
        // Another job reads the cache meanwhile; it must not wait for this build.
        auto other = std::async(std::launch::async, [&] { return cache.entry().has_value(); });
        // The launch policy forces a thread of its own; a deferred task would never report ready.
        // If the lock were held during the build, entry() would block there and the time limit
        // would leave the flag false.
        other_job_got_through = other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        other.wait();
        return std::make_shared<const Model>(registers::build_model(ww, block));
      });
  ASSERT_TRUE(got);
  EXPECT_TRUE(other_job_got_through);
  // The finished model is stored after the build, though the lock was free in between.
  EXPECT_EQ(cache.entry()->block, "regs_a");
}

// ---- Path comparisons ----------------------------------------------------------------------------------

TEST(SamePath, FollowsLinksAndRefusesMissingFilesAndForbiddenHosts) {
  zandrel::testing::TempDir dir;
  const std::string file = dir.file("rtl/a.sv", "module a; endmodule\n");
  const std::string link = dir.link("alias.sv", file);
  const std::string folder_link = dir.link("linked", dir / "rtl");
  EXPECT_TRUE(same_path(file, link));
  // The link is a folder in the middle of the path, so links have to be followed in every
  // component and not just the last.
  EXPECT_TRUE(same_path(folder_link + "/a.sv", file));
  EXPECT_TRUE(same_path(dir / "rtl/../rtl/./a.sv", file));
  EXPECT_TRUE(path_matches(file, link));
  EXPECT_FALSE(same_path(file, dir / "rtl/missing.sv"));
  // Equal text is not enough: a file that does not exist is not the same as itself.
  EXPECT_FALSE(same_path(dir / "rtl/missing.sv", dir / "rtl/missing.sv"));
  EXPECT_FALSE(same_path(file, dir.file("rtl/b.sv")));

  // A link that leads to a network host is refused once hosts are restricted.
  const std::string remote = dir.link("remote.sv", "//srv/share/a.sv");
  // Only "other" is allowed from here on, so the checks above had to come first. The host "srv" is
  // refused whether it is named directly or reached through a local link.
  zandrel::testing::AllowedHosts allowed(std::vector<std::string>{"other"});
  EXPECT_FALSE(same_path(remote, remote));
  EXPECT_FALSE(path_matches(remote, remote));
  EXPECT_FALSE(same_path("//srv/share/a.sv", "//srv/share/a.sv"));
  // The restriction concerns hosts only; local files and links compare as before.
  EXPECT_TRUE(same_path(file, link));
}

TEST(IsLogFile, ComparesWithTheLogFileInUse) {
  zandrel::testing::TempDir dir;
  const std::string log = dir.file("zandrel.log");
  const std::string link = dir.link("via-link.log", log);
  // Without a log file in use no path can match, not even one that exists.
  EXPECT_FALSE(is_log_file(log, std::nullopt));
  EXPECT_TRUE(is_log_file(log, log));
  EXPECT_TRUE(is_log_file(dir.path() + "//zandrel.log", log));
  EXPECT_TRUE(is_log_file(link, log));                          // through a link
  EXPECT_FALSE(is_log_file(dir.file("other.log"), log));
  // Byte-equal paths match without touching the disk.
  EXPECT_TRUE(is_log_file("/nowhere/x.log", std::string("/nowhere/x.log")));
  // Neither file exists, so there is nothing on disk that could make two different names equal.
  EXPECT_FALSE(is_log_file("/nowhere/x.log", std::string("/nowhere/y.log")));
  // Paths equal component by component match without touching the disk either.
  EXPECT_TRUE(is_log_file("/nowhere//x.log", std::string("/nowhere/x.log")));
}

}  // namespace
}  // namespace zandrel::server
