/*
 * Turns an answer into one line of JSON, or a request and its answer into indented text. For text,
 * a successful request is echoed, followed by the answer's fields, and log records close the
 * output either way. Arrays of objects become aligned tables, and other values are flattened into
 * single cells.
 */
#include "host/program/Report.h"

#include <nlohmann/json.hpp>

#include "mox/Format.h"

namespace Host {
namespace {

using Row = std::vector<std::string>;

constexpr size_t maxEchoedRows = 20;
constexpr size_t allRows = SIZE_MAX;

// An empty array is no table, as it has no keys to make columns from; it ends up as a "-" cell.
bool isTable(const Json& value) {
  return value.is_array() && !value.empty() &&
         std::all_of(value.begin(), value.end(), [](const Json& row) { return row.is_object(); });
}

// Flattens nested values recursively: {"a":1,"b":[2,3]} gives "a=1 b=2,3". Objects inside an array
// are parted by "; ", since spaces already part their fields.
std::string cell(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_structured()) return value.dump();
  std::string text;
  for (const auto& [key, element] : value.items()) {
    if (!text.empty()) text += value.is_object() ? " " : isTable(value) ? "; " : ",";
    text += (value.is_object() ? key + '=' : "") + cell(element);
  }
  return text.empty() ? "-" : text;
}

std::string aligned(const std::vector<Row>& rows, const std::string& indent) {
  // The first row sets the number of columns, so no later row may be longer.
  std::vector<size_t> widths(rows.empty() ? 0 : rows.front().size());
  for (const Row& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string text;
  for (const Row& row : rows) {
    text += indent;
    for (size_t i = 0; i < row.size(); ++i) {
      text += row[i];
      // The last column gets no padding, which keeps trailing spaces out of the text.
      if (i + 1 < row.size()) text.append(widths[i] - row[i].size() + 2, ' ');
    }
    text += '\n';
  }
  return text;
}

/// Every key of the objects. A new one goes before the first known key that follows it.
Row columnsOf(const Json& objects) {
  Row columns;
  for (const Json& object : objects) {
    // Walking backwards keeps `next` on the column that must follow. With columns a, c and an
    // object with a, b, c: c is found, b is inserted before it, a is found, giving a, b, c. Taking
    // the result of `insert` matters, as inserting invalidates older iterators.
    auto next = columns.end();
    for (auto field = object.rbegin(); field != object.rend(); ++field) {
      const auto found = std::ranges::find(columns, field.key());
      next = found == columns.end() ? columns.insert(next, field.key()) : found;
    }
  }
  return columns;
}

std::string table(const Json& objects, const std::string& indent, size_t maxRows) {
  std::vector<Row> rows{columnsOf(objects)};
  for (size_t i = 0; i < std::min(objects.size(), maxRows); ++i) {
    Row row;
    for (const std::string& column : rows.front()) {
      row.push_back(objects[i].contains(column) ? cell(objects[i][column]) : "-");
    }
    // Added only after the loop over `rows.front()`, because growing `rows` may move that row.
    rows.push_back(std::move(row));
  }
  std::string text = aligned(rows, indent);
  // With 25 objects and a limit of 20, the last line reads "5 more".
  if (objects.size() > maxRows) text += Mox::concat(indent, objects.size() - maxRows, " more\n");
  return text;
}

/// The plain fields side by side, then each table or nested object under its name.
std::string block(const Json& object, const std::string& indent) {
  std::vector<Row> plain;
  std::string nested;
  for (const auto& [key, value] : object.items()) {
    if (isTable(value)) {
      nested += indent + key + ":\n" + table(value, indent + "  ", allRows);
    } else if (value.is_object() && !value.empty()) {
      nested += indent + key + ":\n" + block(value, indent + "  ");
    } else {
      // An empty object lands here as well and shows as "-", rather than as a name with nothing
      // below it.
      plain.push_back({key, cell(value)});
    }
  }
  return aligned(plain, indent) + nested;
}

std::string echo(const Json& request, size_t maxRows) {
  std::string text = "> " + cell(request["op"]);
  std::string tables;
  for (const auto& [key, value] : request.items()) {
    if (isTable(value)) {
      tables += table(value, "    ", maxRows);
    } else if (key != "op") {
      text += ' ' + key + '=' + cell(value);
    }
  }
  return text + '\n' + tables;
}

std::string describeSuccess(Json request, Json answer) {
  // A packet's fate is shown beside the packet.
  const bool isLookup = request["op"] == "lookup";
  if (isLookup) {
    // Results are matched to packets by position, and a result's field replaces a packet's field
    // of the same name.
    for (size_t i = 0; i < answer["results"].size(); ++i) {
      request["packets"][i].update(answer["results"][i]);
    }
  }
  std::string dump = answer.value("text", "");
  if (!dump.empty() && !dump.ends_with('\n')) dump += '\n';
  // These are shown elsewhere or implied: `text` goes last as it stands, and `toText` prints the
  // log.
  for (const char* shown : {"ok", "log", "text"}) answer.erase(shown);
  if (isLookup) answer.erase("results");
  return echo(request, isLookup ? allRows : maxEchoedRows) + block(answer, "    ") + dump;
}

}  // namespace

std::string toLine(const Json& json) {
  // Invalid UTF-8 is replaced, where the default handler would throw. Line breaks within strings
  // are escaped, so the result stays on one line.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string toText(std::string_view request, const Json& answer) {
  // The request is parsed only after success, since the text of a failed one need not be valid
  // JSON.
  std::string text = answer["ok"] == true ? describeSuccess(Json::parse(request), answer)
                                          : "error: " + cell(answer["error"]) + '\n';
  for (const Json& record : answer.value("log", Json::array())) {
    text += Mox::concat('%', cell(record["id"]), ": ", cell(record["text"]), '\n');
  }
  return text;
}

}  // namespace Host
