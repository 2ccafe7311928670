// The parts of cawvweb that a process shows only in part: page tokens read
// back strictly, into the store's keys, targets split before they are decoded, the one escaping
// of the pages, the metrics' label values, listen addresses and the order
// of the summary.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "html_text.h"
#include "listen_address.h"
#include "metrics.h"
#include "page_token.h"
#include "pages.h"
#include "query.h"
#include "url_text.h"

namespace cawv::web {
namespace {

// A token is base64url of the kind letter, then each field as its length, a colon and its bytes:
// "o1:x" is kind o with the one field x. The lengths let a field hold slashes, spaces or markup as
// it is. The reader is told which kind and how many fields to expect.
TEST(PageTokenTest, ReadsBackOnlyWhatItWrote) {
  const std::vector<std::string> fields = {"severity", "asc", "5", "<b>Host</b>", "a/b %c"};
  std::string token = PageToken('o', fields);
  EXPECT_EQ(ReadPageToken(token, 'o', 5), fields);
  EXPECT_EQ(ReadPageToken(PageToken('h', {"", "", "0"}), 'h', 3),
            (std::vector<std::string>{"", "", "0"}));
  EXPECT_EQ(ReadPageToken("bzE6eA", 'o', 1), (std::vector<std::string>{"x"}));  // "o1:x"
  struct Case {
    const char* why;
    std::string token;
    char kind;
    std::size_t fields;
  };
  // A second spelling of a token is refused even when it would decode. In bzE6eB the last two
  // characters still give the byte of x, but leave 0001 in the four spare bits. In bzE6e the fifth
  // character stands alone with 6 bits, too few for a byte.
  const Case refused[] = {
      {"another kind", token, 'c', 5},
      {"another count of fields", token, 'o', 4},
      {"empty", "", 'o', 1},
      {"outside base64url", "bzE6e+", 'o', 1},
      {"padding", "bzE6eA==", 'o', 1},
      {"a length of 1 mod 4", "bzE6e", 'o', 1},
      {"bits left over that are not zero", "bzE6eB", 'o', 1},
      {"a length with a leading zero", "bzAxOng", 'o', 1},  // "o01:x"
      {"a length past the end", "bzk6eA", 'o', 1},          // "o9:x"
      {"no colon", "bzF4", 'o', 1},                         // "o1x"
      {"longer than any key", std::string(5000, 'A'), 'o', 1},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(ReadPageToken(c.token, c.kind, c.fields), std::nullopt);
  }
}

// The readers turn the text fields into typed keys: a severity into a number, removed into a flag,
// a row into an id. Text in another form than the expected one throws QueryError.
TEST(PageTokenTest, KeysOfEachListingReadIntoTheStoresKeys) {
  // An object token: sort, order, sort value, class, name.
  auto objects = [](const char* sort, const char* order, std::vector<std::string> key) {
    // The query and the token get the same sort and order, so a refusal of such a row comes from
    // the key itself.
    std::vector<std::string> fields = {sort, order};
    fields.insert(fields.end(), key.begin(), key.end());
    return QueryPairs{{"sort", sort}, {"order", order}, {"after", PageToken('o', fields)}};
  };
  ObjectFilter read = ReadObjectQuery(objects("severity", "desc", {"-3", "Host", "a/b"}));
  ASSERT_TRUE(read.after);
  EXPECT_EQ(read.order, ObjectOrder::kSeverity);
  EXPECT_TRUE(read.descending);
  EXPECT_EQ(read.after->class_name, "Host");
  EXPECT_EQ(read.after->name, "a/b");
  EXPECT_EQ(read.after->severity, -3);
  read = ReadObjectQuery(objects("updated", "asc", {"2026-12-18T09:30:00Z", "Host", "h"}));
  ASSERT_TRUE(read.after);
  EXPECT_EQ(read.after->updated_at, "2026-12-18T09:30:00Z");
  // An empty time is a valid sort value here. Under name the sort value has to be empty, and "5"
  // is refused below.
  EXPECT_TRUE(ReadObjectQuery(objects("updated", "asc", {"", "Host", "h"})).after);
  EXPECT_TRUE(ReadObjectQuery(objects("name", "desc", {"", "", ""})).after);
  // A change token: time, removed, row; a history token: class, name, row.
  ChangeFilter changes =
      ReadChangeQuery({{"after", PageToken('c', {"2026-12-18T09:30:00Z", "1", "42"})}});
  ASSERT_TRUE(changes.older_than);
  EXPECT_EQ(changes.older_than->at, "2026-12-18T09:30:00Z");
  EXPECT_TRUE(changes.older_than->removed);
  EXPECT_EQ(changes.older_than->id, 42);
  // The class and name in the token are checked against the object asked for; the row number is
  // what comes back.
  EXPECT_EQ(ReadHistoryAfter({{"after", PageToken('h', {"Host", "h", "7"})}}, "Host", "h"), 7);

  struct Case {
    const char* why;
    QueryPairs query;
  };
  // 2147483648 is one above the largest signed 32-bit value, and "05" and "+5" are refused
  // although they mean 5. The last two rows hold well-formed keys that disagree with their query:
  // desc where it gives no order, severity where it sorts by updated.
  const Case refused[] = {
      {"a severity of another spelling", objects("severity", "asc", {"05", "Host", "h"})},
      {"a severity with a sign", objects("severity", "asc", {"+5", "Host", "h"})},
      {"a severity beyond 32 bits", objects("severity", "asc", {"2147483648", "Host", "h"})},
      {"a severity that is no number", objects("severity", "asc", {"high", "Host", "h"})},
      {"a time of another form", objects("updated", "asc", {"2026-12-18", "Host", "h"})},
      {"a day that is not", objects("updated", "asc", {"2026-02-30T00:00:00Z", "Host", "h"})},
      {"a sort value by name", objects("name", "asc", {"5", "Host", "h"})},
      {"one field short", objects("name", "asc", {"", "Host"})},
      {"another order",
       {{"sort", "name"}, {"after", PageToken('o', {"name", "desc", "", "Host", "h"})}}},
      {"another sort",
       {{"sort", "updated"}, {"after", PageToken('o', {"severity", "asc", "5", "Host", "h"})}}},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.why);
    EXPECT_THROW(ReadObjectQuery(c.query), QueryError);
  }
  const std::vector<std::string> bad_changes[] = {
      {"2026-12-18T09:30:00Z", "2", "42"},  // removed neither 0 nor 1
      {"2026-12-18T09:30:00Z", "0", "-1"},
      {"2026-12-18T09:30:00Z", "0", "042"},
      {"2026-12-18 09:30:00", "0", "42"},
      {"2026-12-18T09:30:00Z", "Host", "h", "1"},  // four fields
  };
  for (const std::vector<std::string>& fields : bad_changes) {
    SCOPED_TRACE(fields[1] + " " + fields[2]);
    EXPECT_THROW(ReadChangeQuery({{"after", PageToken('c', fields)}}), QueryError);
  }
  for (const char* id : {"-1", "07", "x"}) {
    SCOPED_TRACE(id);
    EXPECT_THROW(ReadHistoryAfter({{"after", PageToken('h', {"Host", "h", id})}}, "Host", "h"),
                 QueryError);
  }
  // A well-formed token of object h is refused for object g.
  EXPECT_THROW(ReadHistoryAfter({{"after", PageToken('h', {"Host", "h", "7"})}}, "Host", "g"),
               QueryError);
}

// Because the split comes first, %2F becomes a slash within a segment and not a separator:
// a%2Fb%20%25c is the one segment "a/b %c". A plus stays a plus in the path but is a space in the
// query.
TEST(TargetTest, SplitsOnTheRawSlashThenDecodes) {
  struct Case {
    const char* raw;
    std::optional<std::vector<std::string>> segments;  // none: refused
    std::vector<std::pair<std::string, std::string>> query;
  };
  // The root has no segments, while a trailing slash adds an empty one. Repeated query names are
  // kept in order, and a name without "=" gets an empty value. A percent sign without two hex
  // digits after it refuses the whole target, in the query too.
  const Case cases[] = {
      {"/", std::vector<std::string>{}, {}},
      {"/objects/Host/a%2Fb%20%25c", std::vector<std::string>{"objects", "Host", "a/b %c"}, {}},
      {"/objects/Host/a+b", std::vector<std::string>{"objects", "Host", "a+b"}, {}},
      {"/objects/", std::vector<std::string>{"objects", ""}, {}},
      {"/objects?name=a+b%2Bc&severity=1&severity=2&flag",
       std::vector<std::string>{"objects"},
       {{"name", "a b+c"}, {"severity", "1"}, {"severity", "2"}, {"flag", ""}}},
      {"/x?a=%3C%2fb%3e", std::vector<std::string>{"x"}, {{"a", "</b>"}}},
      {"/objects/bad%zz", std::nullopt, {}},
      {"/objects/bad%2", std::nullopt, {}},
      {"/objects?a=%", std::nullopt, {}},
      {"objects", std::nullopt, {}},
      {"", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    std::optional<Target> target = ParseTarget(c.raw);
    ASSERT_EQ(target.has_value(), c.segments.has_value());
    if (!target) continue;
    EXPECT_EQ(target->segments, *c.segments);
    EXPECT_EQ(target->query, c.query);
  }
  // The slash is encoded as well, so a name that contains one stays a single segment when the
  // target is read back.
  EXPECT_EQ(PercentEncoded("a/b %c~_.-Z9"), "a%2Fb%20%25c~_.-Z9");
}

TEST(HtmlTest, EscapesMarkupQuotesControlsAndBadBytes) {
  struct Case {
    std::string text;
    std::string html;
  };
  // Bytes EF BF BD are U+FFFD, the replacement character. It is put in once for a character that
  // decodes but is a control, as C2 85, and once per byte where the bytes are not valid UTF-8: the
  // surrogate ED A0 80 gives three.
  const Case cases[] = {
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"\"onmouseover='x'&", "&quot;onmouseover=&#39;x&#39;&amp;"},
      {"</td>", "&lt;/td&gt;"},
      {"tab\tline\nend", "tab\tline\nend"},
      {"ctl\x01\x1b\x7f", "ctl\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"c1\xC2\x85", "c1\xEF\xBF\xBD"},                // NEL, a C1 control
      {"bad\xff\xfe", "bad\xEF\xBF\xBD\xEF\xBF\xBD"},  // not UTF-8
      {"cut\xE2\x82", "cut\xEF\xBF\xBD\xEF\xBF\xBD"},  // a character cut short
      {"surrogate\xED\xA0\x80", "surrogate\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},  // kept as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Html(c.text), c.html);
  }
}

// Backslash, double quote and newline are escaped, as they would otherwise break the quoted value
// or its line; markup passes unchanged, unlike in Html.
TEST(MetricsTest, LabelValuesEscapedAsTheFormatSays) {
  EXPECT_EQ(LabelValue("a\\b\"c\nd"), "a\\\\b\\\"c\\nd");
  EXPECT_EQ(LabelValue("<b>Host</b> x"), "<b>Host</b> x");
}

TEST(ListenAddressTest, ReadsAddressesAndTellsLoopback) {
  struct Case {
    const char* text;
    bool valid;
    bool loopback;
    const char* host;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", true, true, "127.0.0.1"},
      {"127.200.1.9:0", true, true, "127.200.1.9"},
      {"[::1]:8080", true, true, "[::1]"},
      {"[::ffff:127.0.0.1]:1", true, true, "[::ffff:127.0.0.1]"},
      {"0.0.0.0:80", true, false, "0.0.0.0"},
      {"192.0.2.1:443", true, false, "192.0.2.1"},
      {"[::]:80", true, false, "[::]"},
      {"128.0.0.1:80", true, false, "128.0.0.1"},
      {"localhost:80", false, false, ""},
      {"127.1:80", false, false, ""},
      {"::1:80", false, false, ""},
      {"127.0.0.1", false, false, ""},
      {"127.0.0.1:65536", false, false, ""},
      {"127.0.0.1:-1", false, false, ""},
      {"127.0.0.1:", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string why;
    std::optional<ListenAddress> address = ParseListenAddress(c.text, &why);
    ASSERT_EQ(address.has_value(), c.valid) << why;
    if (!address) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(IsLoopback(*address), c.loopback);
    EXPECT_EQ(address->host, c.host);
  }
}

// Counts are compared from the highest severity down, and a lower one matters only on a tie:
// two-down with two at 6 precedes one-down with one, whose 50 at severity 0 do not help it.
TEST(SummaryOrderTest, MoreAtAHigherSeverityFirstThenByName) {
  // The two classes with equal counts stand in reverse of their names, so a sort that merely kept
  // the input order would fail.
  std::vector<ClassCounts> classes = {
      {"b-two-minor", {{3, 2}}}, {"a-two-minor", {{3, 2}}}, {"one-down", {{0, 50}, {6, 1}}},
      {"two-down", {{6, 2}}},    {"beyond", {{9, 1}}},      {"empty", {}},
      {"below", {{-1, 5}}},
  };
  SortWorstFirst(&classes);
  std::vector<std::string> names;
  for (const ClassCounts& c : classes) names.push_back(c.class_name);
  // A class with objects, at a severity below 0 too, before an empty one.
  EXPECT_EQ(names, (std::vector<std::string>{"beyond", "two-down", "one-down", "a-two-minor",
                                             "b-two-minor", "below", "empty"}));
}

}  // namespace
}  // namespace cawv::web
