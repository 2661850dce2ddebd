// Seed inputs for the lists/tables/properties fuzz target, made with the fixture builders:
// property and table contexts as bare heap blocks and inside whole archives of both forms.
// The encodings are those that fuzz/ltp_fuzz.cpp reads.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pst_test {

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> ltp_fuzz_seeds();

}  // namespace pst_test
