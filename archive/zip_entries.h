#pragma once

// Reads the names of a ZIP archive's entries from its central directory, as a
// stream: the directory is read in blocks, so memory use does not depend on the
// number of entries. Classic and ZIP64 end records are understood.

#include <functional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace veskalpkg::archive {

// Calls `each` with the name of every entry, its bytes as stored, in the order of
// the central directory; `each` returns false to stop early. An archive whose
// records do not hold together is an error naming the file.
Result<void> readEntryNames(const std::string& path,
                            const std::function<bool(std::string_view name)>& each);

}  // namespace veskalpkg::archive
