// The budget of host resources stored over HTTP: what a resource counts, and
// the path, count and byte limits with replacements and releases.
#include "zorv-host/resource_limits.h"

#include <gtest/gtest.h>

#include <string>

#include "binding/json_reader.h"

namespace Zorv::Host {
namespace {

// Parses with a non-fatal check, so a bad text records a failure and the test goes on with
// whatever value came back.
BindingProperty Json(const std::string& text) {
  BindingResult parsed = FromJsonText(text);
  EXPECT_TRUE(parsed.success) << parsed.error();
  return std::move(parsed.value);
}

// Each case expects the text length plus kHostResourceValueBytes for every value, and arrays and
// objects count as values too. For example, [[],{},[[]]] holds the outer array, [], {}, [[]] and
// the [] inside it, which makes 5. The object case holds the outer object, the "a" object, the "b"
// array, 1, 2, "x" and the "d" array, which makes 7. The last case nests 100000 arrays.
TEST(ResourceLimitsTest, AResourceCountsItsTextAndEachValueAtAnyDepth) {
  struct Case {
    std::string json;
    size_t values;
  };
  const Case cases[] = {
      {"true", 1},
      {"\"a long text counts by its text\"", 1},
      {"[]", 1},
      {"{}", 1},
      {"[0,0,0]", 4},
      {"[[],{},[[]]]", 5},
      {R"({"a":{"b":[1,2]},"c":"x","d":[]})", 7},
      {std::string(100000, '[') + std::string(100000, ']'), 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json.substr(0, 40));
    // The text size is passed apart from the value, so the count trusts the caller's length and
    // does not reprint the JSON.
    EXPECT_EQ(HostResourceBytes(Json(c.json), c.json.size()),
              c.json.size() + kHostResourceValueBytes * c.values);
  }
}

TEST(ResourceLimitsTest, PathsUpToTheLimitAreAdmitted) {
  const struct {
    size_t length;
    bool admitted;
  } cases[] = {{1, true},
               {kMaxHostResourcePathBytes - 1, true},
               {kMaxHostResourcePathBytes, true},
               {kMaxHostResourcePathBytes + 1, false},
               {100000, false}};
  ResourceBudget budget;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // The path is "/" followed by length-1 letters, so its size is exactly c.length; length 1
    // gives "/" alone.
    const std::string path = "/" + std::string(c.length - 1, 'p');
    EXPECT_EQ(budget.Admit(path, BindingProperty(true), 4),
              c.admitted ? "" : "a host resource path must be at most 1024 bytes long");
  }
  // Only the three admitted lengths are stored; refused paths leave no trace in the count.
  EXPECT_EQ(budget.Count(), 3u);
}

TEST(ResourceLimitsTest, ANewPathBeyondTheCountIsRefusedUntilOneIsReleased) {
  ResourceBudget budget;
  const BindingProperty value(true);
  for (size_t i = 0; i < kMaxHostResources; ++i) {
    ASSERT_EQ(budget.Admit("/r/" + std::to_string(i), value, 4), "") << i;
  }
  const std::string full =
      "there are already 1000 host resources stored over HTTP; delete one first";
  // Full at kMaxHostResources, so a path that is not stored yet is refused.
  EXPECT_EQ(budget.Admit("/new", value, 4), full);
  EXPECT_EQ(budget.Count(), kMaxHostResources);
  // Replacing one, smaller or larger, is not a new resource.
  EXPECT_EQ(budget.Admit("/r/7", Json("[1,2,3]"), 7), "");
  EXPECT_EQ(budget.Admit("/r/7", value, 4), "");
  // Releasing a path that was never stored frees no slot.
  budget.Release("/never-stored");
  EXPECT_EQ(budget.Admit("/new", value, 4), full);
  budget.Release("/r/7");
  EXPECT_EQ(budget.Admit("/new", value, 4), "");
  // After its release, "/r/7" is a new path, and "/new" has taken the freed slot.
  EXPECT_EQ(budget.Admit("/r/7", value, 4), full);
  EXPECT_EQ(budget.Count(), kMaxHostResources);
  // Each of the 1000 resources costs 4 bytes of text plus one value.
  EXPECT_EQ(budget.Bytes(), kMaxHostResources * (4 + kHostResourceValueBytes));
}

TEST(ResourceLimitsTest, BytesUpToTheLimitAreAdmittedReplacementsCountTheirNewSize) {
  // One value each: a resource of `json` bytes counts json + 64.
  const BindingProperty value(true);
  // With a single value, a resource of `half` text bytes counts exactly kMax/2.
  const size_t half = kMaxHostResourceBytes / 2 - kHostResourceValueBytes;
  auto over = [](size_t total) {
    return "the host resources stored over HTTP would take " + std::to_string(total) +
           " bytes (their JSON text and 64 bytes for each value), more than the 67108864 "
           "allowed";
  };
  struct Step {
    const char* name;
    const char* path;  // null: release "/a"
    size_t json;
    std::string answer;
    size_t bytesAfter;
  };
  const size_t kMax = kMaxHostResourceBytes;
  const Step steps[] = {
      {"half", "/a", half, "", kMax / 2},
      {"just under", "/b", half - 1, "", kMax - 1},
      {"growing to the limit", "/b", half, "", kMax},
      {"a new one over", "/c", 0, over(kMax + 64), kMax},
      {"growing over", "/b", half + 1, over(kMax + 1), kMax},
      {"shrinking", "/b", half - 100, "", kMax - 100},
      {"a new one at the limit", "/c", 36, "", kMax},
      {"release", nullptr, 0, "", kMax / 2},
      {"room again", "/d", half, "", kMax},
      {"alone over the limit", "/a", kMax, over(kMax + kMax + 64), kMax},
  };
  ResourceBudget budget;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.path) {
      // A refused step leaves Bytes() unchanged. For example, "growing over" asks /b for half+1,
      // which would make kMax+1, so the total stays at kMax.
      EXPECT_EQ(budget.Admit(s.path, value, s.json), s.answer);
    } else {
      // Frees /a's kMax/2, so the next new resource of `half` fits exactly. The last step then
      // finds /a new again: its kMax text plus 64 lands on top of the kMax already stored.
      budget.Release("/a");
    }
    EXPECT_EQ(budget.Bytes(), s.bytesAfter);
  }
  // /b, /c and /d are left.
  EXPECT_EQ(budget.Count(), 3u);
  // A text well under the limit is refused for its many values: [0,0,...]
  // of 2 MiB holds about 50 MB.
  const size_t n = size_t{1} << 20;
  // Built value by value rather than parsed, so only the declared size 2n+1 stands for its text:
  // "[", n zeros, n-1 commas, "]".
  BindingProperty zeros;
  zeros.reserve(n);
  for (size_t i = 0; i < n; ++i) zeros.append() = uint64_t{0};
  ResourceBudget empty;
  // Of the n+1 values (the array and its zeros), the 64 bytes each alone pass 64 MiB.
  EXPECT_EQ(empty.Admit("/zeros", zeros, 2 * n + 1), over(2 * n + 1 + 64 * (n + 1)));
}

}  // namespace
}  // namespace Zorv::Host
