// The bounded copy and format behind every fixed buffer of Calvorn2.
#include <gtest/gtest.h>
#include <string.h>

#include "fixed_text.h"

namespace {

TEST(FixedTextTest, CopyAndFormatFitTheBufferAndSayWhenTheyCut) {
  struct Case {
    const char* text;
    size_t capacity;
    const char* kept;
    bool truncated;
  };
  const Case cases[] = {
      {"", 1, "", false},        {"abc", 4, "abc", false}, {"abcd", 4, "abc", true},
      {"abcdefgh", 1, "", true}, {"abc", 8, "abc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" into " << c.capacity);
    char copied[8];     // a copy of up to 7 characters
    char formatted[8];  // a format of up to 7 characters
    memset(copied, '#', sizeof copied);
    memset(formatted, '#', sizeof formatted);
    BoundedText copy = BoundedCopy(copied, c.capacity, c.text);
    BoundedText format = BoundedFormat(formatted, c.capacity, "%s", c.text);
    EXPECT_STREQ(copied, c.kept);
    EXPECT_STREQ(formatted, c.kept);
    EXPECT_EQ(copy.length, strlen(c.kept));
    EXPECT_EQ(format.length, strlen(c.kept));
    EXPECT_EQ(copy.truncated, c.truncated);
    EXPECT_EQ(format.truncated, c.truncated);
    // Nothing beyond the capacity is touched.
    if (c.capacity < sizeof copied) {
      EXPECT_EQ(copied[c.capacity], '#');
      EXPECT_EQ(formatted[c.capacity], '#');
    }
  }
}

TEST(FixedTextTest, ZeroCapacityLeavesTheBufferAlone) {
  char buffer[2] = {'#', '#'};  // must stay as it is
  EXPECT_TRUE(BoundedCopy(buffer, 0, "x").truncated);
  EXPECT_TRUE(BoundedFormat(buffer, 0, "%d", 1).truncated);
  EXPECT_EQ(buffer[0], '#');
}

}  // namespace
