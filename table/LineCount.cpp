// The first pass over a table's bytes: its line feeds, counted by halves.
#include "table/LineCount.h"

#include <optional>
#include <system_error>
#include <thread>

#include "table/ByteScan.h"

namespace o2t {

TableLineFeeds CountTableLineFeeds(const char* data, std::size_t size) {
  const std::size_t half = size / 2;
  TableLineFeeds count;
  std::optional<std::thread> helper;
  if (size >= kTwoThreadLoad) {
    try {
      helper.emplace([&] { count.secondHalf = scan::CountLineFeeds(data + half, size - half); });
    } catch (const std::system_error&) {
      // No thread to be had: one counts it all.
    }
  }
  count.firstHalf = scan::CountLineFeeds(data, half);
  if (helper) {
    helper->join();
  } else {
    count.secondHalf = scan::CountLineFeeds(data + half, size - half);
  }
  return count;
}

}  // namespace o2t
