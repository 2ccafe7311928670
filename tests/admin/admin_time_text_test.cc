// The points in time that --since, --updated-since and --before take.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "time_text.h"
#include "utc_time.h"

namespace cawv::documents {
namespace {

// 2026-12-18T12:00:00Z
constexpr std::time_t kNow = 1797595200;

TEST(TimeTextTest, ReadsDatesTimesAndAges) {
  // An empty `time` means the text must be refused, so the instants and the malformed inputs share
  // one table and one check.
  struct Case {
    const char* text;
    std::optional<std::string> time;  // none: refused
  };
  // Ages count back from kNow, 12:00:00: "90s" gives 11:58:30, and "2w" takes 14 days off the
  // 18th, giving the 4th. An age of zero is accepted and is kNow itself. The twenty-digit age is
  // beyond 64 bits, so it must be refused rather than wrap to some other time.
  const Case cases[] = {
      {"2026-12-18", "2026-12-18T00:00:00Z"},
      {"2026-12-18T09:30", "2026-12-18T09:30:00Z"},
      {"2026-12-18T09:30:15", "2026-12-18T09:30:15Z"},
      {"2026-12-18T09:30:15Z", "2026-12-18T09:30:15Z"},
      {"2026-12-18 09:30", "2026-12-18T09:30:00Z"},
      {"2024-02-29", "2024-02-29T00:00:00Z"},
      // Four digits of year, also before 1000.
      {"0999-03-01", "0999-03-01T00:00:00Z"},
      {"0001-01-01T00:00:01", "0001-01-01T00:00:01Z"},
      {"9999-12-31T23:59:59", "9999-12-31T23:59:59Z"},
      {"90s", "2026-12-18T11:58:30Z"},
      {"15m", "2026-12-18T11:45:00Z"},
      {"12h", "2026-12-18T00:00:00Z"},
      {"7d", "2026-12-11T12:00:00Z"},
      {"2w", "2026-12-04T12:00:00Z"},
      {"0h", "2026-12-18T12:00:00Z"},
      // A date that does not exist, or any other form.
      {"2026-02-29", std::nullopt},
      {"2026-13-01", std::nullopt},
      {"2026-12-18T24:00", std::nullopt},
      {"2026-12-18T09:60", std::nullopt},
      {"2026-12-18T09", std::nullopt},
      {"2026-12-18T09:30:15+01:00", std::nullopt},
      {"2026-12-18Z", std::nullopt},
      {"26-12-18", std::nullopt},
      {"2026/12/18", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
      {"h", std::nullopt},
      {"-1d", std::nullopt},
      {"1.5h", std::nullopt},
      {"10y", std::nullopt},
      {"99999999999999999999d", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The present is an argument here, so the expected ages hold whenever the test runs.
    std::optional<std::time_t> parsed = ParseTimeText(c.text, kNow);
    // Comparing as text makes a failure readable, and the years 0999 and 0001 also check that
    // UtcText keeps four digits.
    EXPECT_EQ(parsed ? std::optional<std::string>(UtcText(*parsed)) : std::nullopt, c.time);
  }
}

// What CAWVADMIN_NOW takes: the same dates and times, no ages.
TEST(TimeTextTest, ReadsDateTimesWithoutAges) {
  struct Case {
    const char* text;
    std::optional<std::time_t> time;
  };
  // The date alone is midnight, 12 * 3600 seconds before kNow.
  const Case cases[] = {
      {"2026-12-18T12:00:00Z", kNow}, {"2026-12-18 12:00", kNow}, {"2026-12-18", kNow - 12 * 3600},
      {"0h", std::nullopt},           {"7d", std::nullopt},       {"2026-02-29", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Without a present to count from, even "0h" is refused. The seconds are compared directly, so
    // an error in UtcText cannot hide one in the parser.
    EXPECT_EQ(ParseDateTime(c.text), c.time);
  }
}

}  // namespace
}  // namespace cawv::documents
