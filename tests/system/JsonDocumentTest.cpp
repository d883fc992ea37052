// The host's reader of requests, held against the JSON library that writes the answers: it reads
// what the library reads, as the library reads it, and refuses what the library refuses.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <nlohmann/json.hpp>

#include <random>

#include "host/Fields.h"
#include "host/JsonDocument.h"
#include "mox/Format.h"

namespace {

using Host::Json;
using Host::JsonDocument;
using Host::JsonValue;
using testing::StartsWith;

Json toJson(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::null:
      return nullptr;
    case JsonValue::Kind::flag:
      return value.flag();
    case JsonValue::Kind::whole:
      return value.number().whole;
    case JsonValue::Kind::negative:
      return value.number().negative;
    case JsonValue::Kind::real:
      return value.number().real;
    case JsonValue::Kind::text:
      EXPECT_EQ(value.view(), value.text());
      return value.text();
    case JsonValue::Kind::list: {
      Json list = Json::array();
      for (const JsonValue member : value.members()) list.push_back(toJson(member));
      EXPECT_EQ(value.size(), list.size());
      return list;
    }
    case JsonValue::Kind::object: {
      Json object = Json::object();
      const JsonValue::Members members = value.members();
      for (auto member = members.begin(); member != members.end(); ++member) {
        object[std::string(member.name())] = toJson(*member);
        EXPECT_TRUE(value.names() & JsonValue::nameBit(member.name()));
      }
      EXPECT_EQ(value.size(), object.size());
      return object;
    }
  }
  return {};
}

/// Of an accepted text: the values as the library has them, written out, so that their kinds
/// count too (1 against 1.0).
std::string readBack(std::string_view text,
                     JsonDocument::Origin origin = JsonDocument::Origin::request) {
  const JsonDocument document(text, origin);
  return toJson(document.root()).dump();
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

/// A random value of lists, objects, texts with and without escapes, and numbers, written with
/// random spaces around its tokens.
std::string randomJson(std::mt19937& random, int depth) {
  const auto space = [&] {
    static constexpr const char* spaces[] = {"", "", "", " ", "\n", " \t ", "\r\n  "};
    return std::string(spaces[random() % std::size(spaces)]);
  };
  const auto text = [&] {
    static constexpr const char* parts[] = {"a",       "src",      "dstPort", "\\\"",       "\\\\",
                                            "\\u00e9", "\xC3\xA9", "\\n",     "x\\\\\\\"y", ""};
    std::string written = "\"";
    for (U32 part = random() % 4; part > 0; --part) written += parts[random() % std::size(parts)];
    return written + "\"";
  };
  switch (depth > 0 ? random() % 6 : 2 + random() % 4) {
    case 0: {
      std::string list = "[" + space();
      for (U32 member = random() % 5; member > 0; --member) {
        list += randomJson(random, depth - 1) + space() + (member > 1 ? "," + space() : "");
      }
      return list + "]";
    }
    case 1: {
      std::string object = "{" + space();
      const U32 members = random() % 5;
      for (U32 member = 0; member < members; ++member) {
        // Distinct names, some with escapes.
        const std::string name = Mox::concat(random() % 2 ? "n" : "\\u006e", member);
        object += "\"" + name + "\"" + space() + ":" + space() + randomJson(random, depth - 1) +
                  space() + (member + 1 < members ? "," + space() : "");
      }
      return object + "}";
    }
    case 2:
      return text();
    case 3:
      return std::to_string(static_cast<S64>(random() % 100000) - 50000);
    case 4:
      return random() % 2 ? "1.5e3" : "18446744073709551616";
    default:
      return random() % 3 == 0 ? "true" : random() % 2 ? "false" : "null";
  }
}

// The words of lists, objects and names, held against the library on many random texts.
TEST(JsonDocumentTest, ItReadsRandomTextsAsTheLibraryDoes) {
  std::mt19937 random(58);
  for (int text = 0; text < 3000; ++text) {
    const std::string json =
        "{\"n\":" + randomJson(random, 5) + "," + randomJson(random, 1) + " : 0 ,\"src\"\n:\t1}";
    // Only texts whose middle member is named, and by a name of its own.
    if (!Json::accept(json) || Json::parse(json).size() != 3) continue;
    ASSERT_EQ(readBack(json), Json::parse(json).dump()) << json;
    // As a request's fields find them: each name, and no other.
    const JsonDocument document(json);
    const Host::Field request(document);
    Host::Fields fields(request);
    const Json parsed = Json::parse(json);
    for (const auto& [name, value] : parsed.items()) {
      const Host::Field field = fields[name];
      EXPECT_TRUE(field || field.isNull()) << name << " in " << json;
    }
    EXPECT_FALSE(fields["s"] || fields["srcPort"] || fields["n "]);
    EXPECT_NO_THROW(fields.finish()) << json;
  }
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

// Each list lies in one list of words, so no depth of nesting can exhaust the stack.
TEST(JsonDocumentTest, ADeeplyNestedListIsReadWithoutRecursion) {
  constexpr size_t depth = 1'000'000;
  const std::string text = std::string(depth, '[') + std::string(depth, ']');
  const JsonDocument document(text);
  JsonValue value = document.root();
  for (size_t level = 1; level < depth; ++level) {
    ASSERT_EQ(value.size(), 1);
    value = *value.members().begin();
  }
  EXPECT_EQ(value.size(), 0);
}

/// What the heap holds for a document of `text` while it lives.
size_t heldFor(const std::string& text) {
  const size_t before = mallinfo2().uordblks;
  const JsonDocument document(text);
  return mallinfo2().uordblks - before;
}

// However many values the text packs in, the words take at most 4 bytes for each of its bytes, and
// they are all that the reader allocates up front.
TEST(JsonDocumentTest, ItsMemoryIsAtMostFourTimesTheText) {
  constexpr int values = 200'000;
  const auto repeated = [](std::string_view open, std::string_view value, std::string_view close) {
    std::string text(open);
    for (int at = 0; at < values; ++at) text.append(at ? "," : "").append(value);
    return text.append(close);
  };
  std::vector<std::string> texts = {
      repeated("[", "0", "]"),
      repeated("[", "[]", "]"),
      repeated("[", "{}", "]"),
      repeated("[", "\"\"", "]"),
      repeated("[", "\"\\n\"", "]"),
      repeated("[", "[0]", "]"),
      repeated("[", "{\"\":0}", "]"),
      repeated("[", "{\"\":[]}", "]"),
      repeated("[", "{\"\":{}}", "]"),
      repeated("[", "{\"\\u0061\":\"\\u0062\"}", "]"),
      std::string(values, '[') + std::string(values, ']'),
  };
  std::string nested;
  for (int level = 0; level < values; ++level) nested += R"({"a":)";
  texts.push_back(nested + "0" + std::string(values, '}'));
  for (const std::string& text : texts) {
    // The heap's own bookkeeping, and the deque of copies.
    constexpr size_t slack = 4096;
    EXPECT_LE(heldFor(text), 4 * text.size() + slack) << text.substr(0, 40);
  }
}

// A journal record of a version whose reader stopped at a NUL byte, which it stored with the rest,
// reads as that version read it; a request that comes now is held to JSON alone.
TEST(JsonDocumentTest, AStoredRequestEndsAtANulAsItWasTaken) {
  const std::string request = R"({"op":"acl","rules":[{"action":"deny","proto":17}]})";
  for (const std::string& after :
       {std::string(1, '\0'), std::string(" \0 {\"x\"", 8), std::string("\0\x01\xFF]]", 6)}) {
    const std::string stored = request + after;
    EXPECT_EQ(readBack(stored, JsonDocument::Origin::stored), Json::parse(request).dump());
    EXPECT_THROW(
        try { JsonDocument{stored}; } catch (const Host::RequestError& error) {
          EXPECT_THAT(error.what(), StartsWith("malformed JSON: more text after the request: "));
          throw;
        },
        Host::RequestError);
  }
  // A NUL byte where a value must be is malformed in a stored request too.
  const std::string cut("[1,\0]", 5);
  EXPECT_THROW(JsonDocument(cut, JsonDocument::Origin::stored), Host::RequestError);
}

// A text that is not JSON is said to be so, whatever an object in it repeats or has too many of
// before the place where it goes wrong.
TEST(JsonDocumentTest, MalformedJsonIsSaidToBeSoBeforeARepeatedFieldOrTooMany) {
  std::string many = R"({"op":"status")";
  for (int field = 0; field < 100; ++field) many += Mox::concat(",\"f", field, "\":0");
  const std::pair<std::string, std::string> texts[] = {
      {R"({"op":"status","op","x":1})",
       "malformed JSON: expected ':' after a field's name, not ','"},
      {R"({"op":"status","op":})", "malformed JSON: expected a value, not '}'"},
      {R"({"a":{"b":1,"b":2},"c":[1,})", "malformed JSON: expected a value, not '}'"},
      {many + ",}", "malformed JSON: expected a field's name between quotes, not '}'"},
      {R"({"op":"status","op":"x","x":1})", "op: is repeated"},
      {R"({"a":[{"b":1},{"b":1,"\u0062":2}]})", "a[1].b: is repeated"},
      {many + "}", "request: has too many fields"},
  };
  for (const auto& [text, error] : texts) {
    try {
      JsonDocument{text};
      ADD_FAILURE() << text;
    } catch (const Host::RequestError& refusal) {
      EXPECT_EQ(refusal.what(), error) << text;
    }
  }
}

TEST(JsonDocumentTest, ARequestBeyondTheLargestIsRefusedByItsSizeAndAStoredOneIsRead) {
  const std::string text = R"({"op":"status"})" + std::string(Host::maxRequestBytes, ' ');
  EXPECT_THROW(
      try { JsonDocument{text}; } catch (const Host::RequestError& error) {
        EXPECT_EQ(error.what(),
                  Mox::concat("the request has ", text.size(),
                              " bytes, more than the 16777216 that a request may have"));
        throw;
      },
      Host::RequestError);
  EXPECT_EQ(readBack(text, JsonDocument::Origin::stored), R"({"op":"status"})");
  EXPECT_EQ(readBack(text.substr(0, Host::maxRequestBytes)), R"({"op":"status"})");
}

}  // namespace
