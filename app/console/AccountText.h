// The account of what a conversion drops, as the console programs print it.
#pragma once

#include <string>
#include <string_view>

namespace o2t {

struct RunAccount;

// The account as lines of text, each ending in a line break, or empty when
// nothing is dropped. `foretold`: as a dry run says it, of what a start
// would drop; else of what the run dropped, `templateCopied` telling whether
// the template replaced "MaskObj.dat". Paths are spelled with `separator`.
std::string AccountText(const RunAccount& account, bool foretold, bool templateCopied,
                        std::string_view separator);

}  // namespace o2t
