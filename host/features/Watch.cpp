// `watch` and `watched`: packets judged from chip memory after every write that reaches it.

#include "host/Watch.h"

#include <nlohmann/json.hpp>

#include "host/Switch.h"

namespace Host {
namespace {

Action readWatch(Request& request) {
  Switch& sw = request.sw;
  Json lookups = Json::array();
  request["lookups"].forEach([&](const Field& item) {
    item.object([&sw](Fields& fields) { readLookups(sw, fields); });
    lookups.push_back(item.json());
  });
  return [&sw, lookups](Json&) {
    // A watch that ends lets go of the hooks, so it ends before the one that replaces it takes
    // them.
    sw.watchIs(nullptr);
    if (!lookups.empty()) sw.watchIs(std::make_unique<Watch>(sw, lookups));
  };
}

Action readWatched(Request& request) {
  Switch& sw = request.sw;
  if (!sw.watch()) request["op"].fail("nothing is watched");
  return [&sw](Json& answer) { answer = sw.watch()->take(); };
}

const ActionOp watchOp("watch", readWatch);
const ActionOp watchedOp("watched", readWatched);

}  // namespace
}  // namespace Host
