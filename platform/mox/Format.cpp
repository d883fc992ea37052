/*
 * Builds text from type-erased arguments. `formatList` splits the pattern into conversions and
 * hands each to `convert`, which picks the C conversion by what the argument can supply, not by
 * the pattern alone. `concatList` just prints the arguments in turn.
 */
#include "mox/Format.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace Mox {
namespace {

template <class T>
std::string printed(const std::string& conversion, T value) {
  // The first call only measures. The second may write one character more than `size()`, since the
  // string has room for its terminator.
  std::string text(std::snprintf(nullptr, 0, conversion.c_str(), value), '\0');
  std::snprintf(text.data(), text.size() + 1, conversion.c_str(), value);
  return text;
}

/// One conversion; `head` is the percent sign with the flags, the width and the precision.
std::string convert(const std::string& head, char kind, const Printable& arg) {
  const auto isOneOf = [kind](std::string_view kinds) { return kinds.find(kind) != kinds.npos; };
  S64 number = 0;
  if (isOneOf("diuxXo") && arg.number(number)) {
    // The value is always passed as 64 bits, so `%5d` becomes `%5lld`. An argument that is no
    // number falls through and is printed as text.
    return printed(head + "ll" + kind, static_cast<long long>(number));
  }
  if (kind == 'c' && arg.number(number)) return printed(head + kind, static_cast<int>(number));

  std::ostringstream text;
  // With this many digits a double survives the way through text and back.
  if (isOneOf("fge")) text.precision(std::numeric_limits<double>::max_digits10);
  arg.print(text);
  if (isOneOf("fge")) return printed(head + kind, std::strtod(text.str().c_str(), nullptr));
  return printed(head + 's', text.str().c_str());
}

}  // namespace

Printable::Printable(const char* text)
    : value_(text), print_([](std::ostream& out, const void* value) {
        out << (value ? static_cast<const char*>(value) : "(null)");
      }) {}

std::string formatList(std::string_view pattern, Printables args) {
  std::string result;
  const Printable* arg = args.begin();
  for (size_t at = 0; at < pattern.size(); ++at) {
    if (pattern[at] != '%') {
      result += pattern[at];
      continue;
    }
    const size_t headEnd = pattern.find_first_not_of("-+ #0123456789.", at + 1);
    const size_t kindAt = pattern.find_first_not_of("hlzjt", headEnd);
    // A conversion cut off by the end of the pattern is copied as it stands.
    if (kindAt == pattern.npos) return result.append(pattern.substr(at));
    if (pattern[kindAt] == '%') {
      result += '%';
    } else if (arg != args.end()) {
      // The head stops before length modifiers such as `l`, which are dropped. A conversion
      // without an argument left yields nothing.
      result += convert(std::string(pattern.substr(at, headEnd - at)), pattern[kindAt], *arg++);
    }
    at = kindAt;
  }
  return result;
}

std::string concatList(Printables args) {
  std::ostringstream text;
  for (const Printable& arg : args) arg.print(text);
  return text.str();
}

std::ostream& operator<<(std::ostream& out, Hex hex) { return out << format("%x", hex.value); }

// Keeps the last scope and the function: `void Mox::Dir::add(int)` gives `Dir::add`.
std::string qualifiedName(std::string_view prettyFunction) {
  std::string_view name = prettyFunction.substr(0, prettyFunction.find('('));
  name.remove_prefix(name.rfind(' ') + 1);
  const size_t function = name.rfind("::");
  if (function != name.npos && function > 0) {
    const size_t scope = name.rfind("::", function - 1);
    if (scope != name.npos) name.remove_prefix(scope + 2);
  }
  constexpr std::string_view unnamedScope = "{anonymous}::";
  if (name.starts_with(unnamedScope)) name.remove_prefix(unnamedScope.size());
  return std::string(name);
}

}  // namespace Mox
