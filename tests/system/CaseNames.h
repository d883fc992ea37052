#pragma once

// Names of the cases of parameterised tests.

#include <gtest/gtest.h>

#include <cctype>
#include <concepts>
#include <ostream>
#include <string>
#include <string_view>

/// The letters and digits of `text`, which is all that a test's name may hold.
inline std::string testNameOf(std::string_view text) {
  std::string name;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  }
  return name;
}

/// Names each case by its field `name`, a text in words:
///
///     INSTANTIATE_TEST_SUITE_P(Changes, SomeTest, testing::ValuesIn(cases), byCaseName);
inline constexpr auto byCaseName = [](const auto& info) { return testNameOf(info.param.name); };

/// A case of a parameterised test that gtest's messages name by its field `name`. A table's row
/// type derives from it, and each row begins with the name:
///
///     struct Edit : NamedCase {
///       bool whileDown;
///     };
///     const Edit edits[] = {{"live", false}, {"whileDown", true}};
///     INSTANTIATE_TEST_SUITE_P(Changes, EditTest, testing::ValuesIn(edits), byCaseName);
struct NamedCase {
  const char* name;
};

/// Found by argument-dependent lookup for every type derived from `NamedCase`, and chosen over
/// gtest's own printer, which takes any type.
template <std::derived_from<NamedCase> Case>
void PrintTo(const Case& row, std::ostream* out) {
  *out << row.name;
}
