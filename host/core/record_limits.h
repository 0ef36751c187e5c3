// How far the host reads a module's records. A module's lists end with a
// null or zero entry; these bounds keep a list that never ends from hanging
// the host, and the validator fails a list that runs past them, so every
// layer reads the same records.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

constexpr size_t MaxChainElements = 1024;
constexpr size_t MaxMouseRecords = 256;
constexpr size_t MaxFailureRecords = 64;
constexpr int32_t MaxTablePoints = 1024;
constexpr size_t MaxNameLength = 256; // gauge names and tooltip texts, NUL excluded

} // namespace host
