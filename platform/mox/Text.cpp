/*
 * Reads and writes the text form of values. TextReader moves one position through a text it does
 * not own, and its reads either advance it or throw a range error with the column, counted from 0.
 * The functions in detail build on it for structs: fields are written in declared order, but read
 * back by name through one reader per field.
 */
#include "mox/Text.h"

#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <vector>

namespace Mox {
namespace {

std::vector<std::string_view> splitNames(std::string_view fieldNames) {
  std::vector<std::string_view> names;
  // Each turn takes a name and the comma behind it, so "a, b" gives a and b. The list may hold
  // nothing but names, commas and blanks. The results are views into fieldNames.
  for (TextReader list(fieldNames); !list.atEnd(); list.accept(",")) names.push_back(list.word());
  return names;
}

}  // namespace

bool TextReader::atEnd() {
  while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  return at_ == text_.size();
}

bool TextReader::accept(std::string_view token) {
  // atEnd is called for its effect too: it skips blanks, even when the token then does not match.
  if (atEnd() || !text_.substr(at_).starts_with(token)) return false;
  at_ += token.size();
  return true;
}

void TextReader::demand(std::string_view token) {
  if (!accept(token)) fail(token);
}

void TextReader::demandEnd() const {
  if (at_ == text_.size()) return;
  throwRangeException(format("junk at column %lld deserializing %s", at_, text_));
}

void TextReader::fail(std::string_view expected) const {
  throwRangeException(format("expected %s at column %d", expected, at_));
}

std::string_view TextReader::word() {
  atEnd();
  const size_t start = at_;
  while (at_ < text_.size() &&
         (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_')) {
    ++at_;
  }
  return text_.substr(start, at_ - start);
}

std::string TextReader::quoted() {
  demand("'");
  std::string result;
  while (at_ < text_.size()) {
    char c = text_[at_++];
    if (c == '\'') return result;
    if (c == '\\' && at_ < text_.size()) {
      c = text_[at_++];
      // Only n has a special meaning after a backslash; another character stands for itself, which
      // undoes what quote writes.
      if (c == 'n') c = '\n';
    }
    result += c;
  }
  fail("'");
}

bool TextReader::boolean() {
  if (accept("True")) return true;
  if (accept("False")) return false;
  fail("True or False");
}

U64 TextReader::number(U64 max) {
  // Looking for the prefix also skips the blanks, which from_chars would not accept.
  const int base = accept("0x") ? 16 : 10;
  U64 value = 0;
  const auto [end, error] =
      std::from_chars(text_.data() + at_, text_.data() + text_.size(), value, base);
  if (error != std::errc() || value > max) fail(concat("a number up to ", max));
  at_ = end - text_.data();
  return value;
}

S64 TextReader::signedNumber(S64 min, S64 max) {
  // The limit is negated as unsigned, where the lowest S64 cannot overflow. With min -128, number
  // may read up to 128, and 0 - 128 wraps to the value that casts to -128.
  if (accept("-")) return static_cast<S64>(0 - number(0 - static_cast<U64>(min)));
  return static_cast<S64>(number(max));
}

double TextReader::real() {
  atEnd();
  double value = 0;
  const auto [end, error] = std::from_chars(text_.data() + at_, text_.data() + text_.size(), value);
  if (error != std::errc()) fail("a number");
  at_ = end - text_.data();
  return value;
}

std::string typeName(const std::type_info& type) {
  // The demangled name is allocated with malloc, hence std::free. It is null on failure, and the
  // mangled name serves instead.
  const std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, nullptr), std::free);
  return name ? name.get() : type.name();
}

namespace detail {

std::string quote(std::string_view text) {
  std::string result = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\' || c == '\n') result += '\\';
    result += c == '\n' ? 'n' : c;
  }
  return result + '\'';
}

// 17 significant digits are enough to read back the same double; 0.1 becomes 0.10000000000000001.
std::string realToText(double value) { return format("%.17g", value); }

std::string compositeToText(const std::type_info& type, std::string_view fieldNames,
                            std::initializer_list<std::string> fields) {
  std::string text = "Value(" + quote(typeName(type)) + ", ** {";
  const std::string* field = fields.begin();
  for (std::string_view name : splitNames(fieldNames)) {
    if (field != fields.begin()) text += ", ";
    text += quote(name) + ": " + *field++;
  }
  return text + "})";
}

void readComposite(TextReader& in, const std::type_info& type, std::string_view fieldNames,
                   std::initializer_list<FieldReader> fields) {
  const std::string fullName = typeName(type);
  // Without a colon rfind gives npos, and npos + 1 is 0, so the whole name is kept.
  const std::string shortName = fullName.substr(fullName.rfind(':') + 1);
  const std::string quotedName = quote(fullName);
  for (const char* token : {"Value", "(", quotedName.c_str(), ",", "**", "{"}) in.demand(token);

  const std::vector<std::string_view> names = splitNames(fieldNames);
  for (bool first = true; !in.accept("}"); first = false) {
    if (in.atEnd()) throwRangeException("premature end of value type " + shortName);
    if (!first) in.demand(",");
    const std::string name = in.quoted();
    in.demand(":");
    const auto found = std::ranges::find(names, name);
    if (found == names.end()) throwRangeException(shortName + " has no such attribute: " + name);
    // Names and readers correspond by position. Fields may come in any order; one left out keeps
    // its value, and one given twice ends with the later value.
    readAttribute(in, name, fields.begin()[found - names.begin()]);
  }
  in.demand(")");
  // Skips trailing blanks, which demandEnd would report as junk.
  in.atEnd();
}

void readAttribute(TextReader& in, std::string_view name, const FieldReader& read) {
  try {
    read(in);
  } catch (const RangeException& error) {
    // Nested structs add their names from the inside out, so the message ends with the outermost
    // attribute.
    throwRangeException(format("%s (attribute %s)", error.what(), name));
  }
}

}  // namespace detail
}  // namespace Mox
