#pragma once

#include <stdexcept>
#include <string>

/// Stops the process with the condition's text unless it holds. Active in every build.
#define ASSERT(...) ASSERT_AS(#__VA_ARGS__, __VA_ARGS__)

/// An assertion that reports `text` in place of its condition.
#define ASSERT_AS(text, ...)            \
  (__builtin_expect(!!(__VA_ARGS__), 1) \
       ? void()                         \
       : ::Mox::assertionFailed(text, __FILE__, __LINE__, __PRETTY_FUNCTION__))

namespace Mox {

/// A value outside its type's range, or a text that is not a value.
class RangeException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// An existing entry was asked for with other constructor arguments.
class NameInUseException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// An operation that the object does not offer.
class NoImplementationException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void throwRangeException(const std::string& text);

[[noreturn]] void assertionFailed(const char* text, const char* file, int line,
                                  const char* function);

/// Has the report of a failed assertion handed to `hook` just before the process aborts.
void assertionHookIs(void (*hook)(const std::string& report));

/// Ends the process with status 1, as a kill at this instant would, for a failure that nothing can
/// go on from: `report` goes to the standard error and to the assertion hook first.
[[noreturn]] void stop(const std::string& report);

}  // namespace Mox
