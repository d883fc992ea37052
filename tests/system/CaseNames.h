#pragma once

// Names of the cases of parameterised tests.

#include <gtest/gtest.h>

#include <cctype>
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
