// The line feed count that sizes the columns of a loaded table and places
// its second half, on one thread and on two.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "table/LineCount.h"

namespace o2t {
namespace {

TEST(CountTableLineFeeds, CountsEveryLineFeedWhereverItIs) {
  // Large tables are counted in two halves by two threads; the byte lanes
  // of the count add up at most 255 blocks of 16 bytes at a time.
  constexpr std::size_t kLarge = kTwoThreadLoad;
  struct Case {
    const char* name;
    std::size_t size;
    std::vector<std::size_t> lineFeeds;  // where the line feeds are
    bool all = false;                    // or every byte is one
  };
  const Case cases[] = {
      {"nothing", 0, {}},
      {"one short of a block", 15, {0, 14}},
      {"a block and a byte", 17, {15, 16}},
      {"only line feeds, past a lane's 255 blocks", 255 * 16 + 17, {}, true},
      {"large, only line feeds", kLarge + 1, {}, true},
      {"large, around the middle", kLarge + 1, {kLarge / 2 - 1, kLarge / 2, kLarge / 2 + 1}},
      {"large, first and last bytes", kLarge, {0, kLarge - 1}},
      {"just below large", kLarge - 1, {kLarge / 2 - 1, kLarge / 2}},
  };
  for (const Case& c : cases) {
    std::string bytes(c.size, c.all ? '\n' : 'x');
    for (const std::size_t at : c.lineFeeds) bytes[at] = '\n';
    const auto half = static_cast<std::ptrdiff_t>(c.size / 2);
    const TableLineFeeds count = CountTableLineFeeds(bytes.data(), bytes.size());
    EXPECT_EQ(count.firstHalf, std::count(bytes.begin(), bytes.begin() + half, '\n')) << c.name;
    EXPECT_EQ(count.secondHalf, std::count(bytes.begin() + half, bytes.end(), '\n')) << c.name;
  }
}

}  // namespace
}  // namespace o2t
