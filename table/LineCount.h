// The first pass over a table's bytes: its line feeds, counted by halves.
#pragma once

#include <cstddef>

namespace o2t {

// The line feeds in `size` bytes at `data`, in the halves before and from
// size / 2; those of a table of kTwoThreadLoad bytes or more are counted by
// two threads.
struct TableLineFeeds {
  std::size_t firstHalf = 0;
  std::size_t secondHalf = 0;
};
TableLineFeeds CountTableLineFeeds(const char* data, std::size_t size);

// From this size on, a second thread counts the line feeds of a table's
// second half and then parses it. The first pass over a mapped file is
// mostly the cost of touching its pages, which two cores do in half the
// time; a table of a megabyte takes about a millisecond on one thread, far
// more than starting a thread.
inline constexpr std::size_t kTwoThreadLoad = std::size_t{1} << 20;

}  // namespace o2t
