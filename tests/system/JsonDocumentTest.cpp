// The host's reader of requests, held against the JSON library that writes the answers: it reads
// what the library reads, as the library reads it, and refuses what the library refuses.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>

#include "host/Fields.h"
#include "host/JsonDocument.h"

namespace {

using Host::Json;
using Host::JsonDocument;
using Host::JsonValue;
using testing::StartsWith;

Json toJson(const JsonDocument& document, const JsonValue& value) {
  switch (value.kind) {
    case JsonValue::Kind::null:
      return nullptr;
    case JsonValue::Kind::flag:
      return value.flag;
    case JsonValue::Kind::whole:
      return value.whole;
    case JsonValue::Kind::negative:
      return value.negative;
    case JsonValue::Kind::real:
      return value.real;
    case JsonValue::Kind::text:
      return document.text(value);
    case JsonValue::Kind::list: {
      Json list = Json::array();
      for (const JsonValue& member : value.members()) list.push_back(toJson(document, member));
      return list;
    }
    case JsonValue::Kind::object: {
      Json object = Json::object();
      for (const JsonValue& member : value.members()) {
        object[std::string(member.name())] = toJson(document, member);
      }
      return object;
    }
  }
  return {};
}

/// Of an accepted text: the values as the library has them, written out, so that their kinds
/// count too (1 against 1.0).
std::string readBack(std::string_view text) {
  const JsonDocument document(text);
  return toJson(document, document.root()).dump();
}

TEST(JsonDocumentTest, ItReadsWhatTheLibraryReads) {
  std::vector<std::string> texts = {
      R"({"op":"acl","rules":[{"action":"permit","dstPort":[80,90]}],"counters":true})",
      " \t\r\n{ \"a\" : [ 1 , 2 ] , \"b\" : { } , \"c\" : [ ] } \n",
      "\xEF\xBB\xBF{\"a\":1}",
      R"([0,-0,1,-1,18446744073709551615,18446744073709551616,-9223372036854775808,)"
      R"(-9223372036854775809,1.5,-2.5e-3,1E+2,1e-400,-1e-400,0.1])",
      R"([true,false,null,"",[[[]]],{"":{"":{}}}])",
      // Escapes, a surrogate pair, and characters of two to four bytes as they stand.
      R"(["\"\\\/\b\f\n\r\t","\u0041\u00e9\u20AC\ud83d\ude00","\u0000",)"
      "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\xEF\xBF\xBF\"]",
      R"({"\u006fp":"status","a\"b":1,"caf\u00e9":2})",
  };
  // A stop (a quote, an escape, a character of two bytes) on either side of each 16-byte block.
  for (size_t length : {14, 15, 16, 17, 31, 32, 33}) {
    for (const char* stop : {"\\\"", "\\\\", "\xC3\xA9", "\\u00e9"}) {
      const std::string plain(length, 'x');
      texts.push_back("[\"" + plain + stop + plain + "\",\"" + plain + "\"]");
      texts.push_back("{\"" + plain + stop + "\":\"" + stop + plain + "\"}");
    }
  }
  std::mt19937 random(1);
  Json rules = Json::array();
  for (int rule = 0; rule < 200; ++rule) {
    rules.push_back({{"action", random() % 2 ? "permit" : "deny"},
                     {"src", Host::Json(std::to_string(random() % 256) + ".0.0.0/8")},
                     {"dstPort", random() % 65536}});
  }
  texts.push_back(Json{{"rules", rules}}.dump());

  for (const std::string& text : texts) EXPECT_EQ(readBack(text), Json::parse(text).dump()) << text;
}

TEST(JsonDocumentTest, ItRefusesWhatTheLibraryRefuses) {
  const std::string malformed[] = {
      "",
      " ",
      "{",
      "[",
      "}",
      "{\"a\"}",
      "{\"a\":}",
      "{\"a\" 1}",
      "{\"a\":1,}",
      "{,}",
      "[1,]",
      "[,1]",
      "[1 2]",
      "{1:2}",
      "{'a':1}",
      "{\"a\":1}}",
      "{} {}",
      "[1] x",
      "01",
      "-01",
      "1.",
      ".5",
      "1e",
      "1e+",
      "1e400",
      "-1e400",
      "-",
      "+1",
      "0x10",
      "tru",
      "nul",
      "falsey",
      "True",
      "NaN",
      "Infinity",
      "\"abc",
      "\"a\x01\"",
      "\"a\nb\"",
      "\"\\x\"",
      "\"\\",
      "\"\\u12\"",
      "\"\\u12g4\"",
      "\"\\ud800\"",
      "\"\\udc00\"",
      "\"\\ud800\\u0041\"",
      "\"\\ud800x\"",
      // Not well-formed UTF-8: an overlong form, a surrogate, beyond U+10FFFF, cut short, a
      // continuation byte alone, and bytes that never occur.
      "\"\xC0\xAF\"",
      "\"\xE0\x80\xAF\"",
      "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xE2\x82\"",
      "\"\xE2\x82",
      "\"\x80\"",
      "\"\xFE\"",
      "\"\xFF\"",
      std::string("[1,\0]", 5),
      "[1]\x01",
  };
  for (const std::string& text : malformed) {
    EXPECT_FALSE(Json::accept(text)) << text;
    EXPECT_THROW(
        try { JsonDocument{text}; } catch (const Host::RequestError& error) {
          EXPECT_THAT(error.what(), StartsWith("malformed JSON: ")) << text;
          throw;
        },
        Host::RequestError)
        << text;
  }
}

// Each list lies in one list of values, so no depth of nesting can exhaust the stack.
TEST(JsonDocumentTest, ADeeplyNestedListIsReadWithoutRecursion) {
  constexpr size_t depth = 1'000'000;
  const JsonDocument document(std::string(depth, '[') + std::string(depth, ']'));
  const JsonValue* value = &document.root();
  for (size_t level = 1; level < depth; ++level) {
    ASSERT_EQ(value->size, 1);
    value = &*value->members().begin();
  }
  EXPECT_EQ(value->size, 0);
  EXPECT_EQ(document.root().span, depth);
}

}  // namespace
