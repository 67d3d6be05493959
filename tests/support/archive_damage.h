// Damage done to an archive on disk, for the tests that show how a reader meets it.
#pragma once

#include <string>

namespace korvex::test {

// Flips bytes at a point of an entry's compressed data (a share of its length); `name` is the
// entry's name as stored ("UPD1.0.0.5/010_a.sql").
void CorruptEntry(const std::string& archive, const std::string& name, double where = 0.5);

}  // namespace korvex::test
