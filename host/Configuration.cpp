/*
 * Holds the settings twice: as journal records that outlast a restart, and in memory with their
 * removal functions and their references to each other. A change goes through prepare(), which
 * reads and checks it, then apply(), and ends in commit() or rollBack(), with `pending_` carrying
 * it between the calls. store() may write the journal ahead of commit(), which then does not write
 * again. replay() fills the memory from the journal, and a deletion follows the references to find
 * what goes with it or forbids it.
 */
#include "host/Configuration.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <system_error>

#include "mox/Text.h"
#include "runtime/Journal.h"

namespace Host {
namespace {

// The journal's key is the op and the setting's key. Its value is a sequence number, the
// remembered numbers and the request: "17 4001 {...}".
const std::string table = "settings";

std::string journalKey(const SettingId& id) { return id.op + ' ' + Mox::valueToStrep(id.key); }

SettingId settingOf(const std::string& journalKey) {
  Mox::TextReader in(journalKey);
  // A braced list is evaluated from left to right, so the op is read before the key. The op must
  // hold no space, since it is read back as one word.
  return {std::string(in.word()), in.quoted()};
}

std::string makeRecord(U64 sequence, const std::vector<U32>& numbers, std::string_view request) {
  std::string record = std::to_string(sequence) + ' ';
  for (U32 number : numbers) record += std::to_string(number) + ' ';
  record += request.substr(request.find('{'));
  // In valid JSON a raw line break stands only between tokens, so a space in its place changes no
  // value.
  for (size_t at = 0; (at = record.find('\n', at)) != record.npos;) record[at] = ' ';
  return record;
}

std::vector<SettingId> referrers(const std::set<std::pair<SettingId, SettingId>>& references,
                                 const SettingId& id) {
  std::vector<SettingId> result;
  // An empty SettingId sorts before any other, so the search lands on the first pair of `id`.
  for (auto at = references.lower_bound({id, {}}); at != references.end() && at->first == id;
       ++at) {
    result.push_back(at->second);
  }
  return result;
}

}  // namespace

std::map<std::pair<Stage, U64>, SettingId> Configuration::startOrder() const {
  std::map<std::pair<Stage, U64>, SettingId> order;
  for (const auto& [key, record] : journal_.table(table)) {
    try {
      const SettingId id = settingOf(key);
      const SettingOp* op = findSettingOp(id.op);
      if (!op) throw RequestError("the state directory holds the unknown op " + id.op);
      // The stage is compared first, so (acls, 9) comes before (policies, 3).
      order[{op->stage, Mox::TextReader(record).number()}] = id;
    } catch (const std::exception& error) {
      throw journal_.unreadable(table, key, error.what());
    }
  }
  return order;
}

void Configuration::replay(Stage first, Stage last) {
  const auto order = startOrder();
  // This counts the settings of all stages, even those not applied now. A new change then gets a
  // higher number than any stored one; with equal numbers in one stage, one setting would displace
  // the other in the order.
  for (const auto& [place, id] : order) lastSequence_ = std::max(lastSequence_, place.second);
  for (const auto& [place, id] : order) {
    if (place.first >= first && place.first <= last) applyStored(id);
  }
}

std::vector<Json> Configuration::requests() const {
  std::vector<Json> requests;
  for (const auto& [place, id] : startOrder()) {
    requests.push_back(storedRequest(id));
  }
  return requests;
}

Json Configuration::storedRequest(const SettingId& id) const {
  const std::string_view record = journal_.table(table).at(journalKey(id));
  try {
    return Json::parse(record.substr(record.find('{')));
  } catch (const std::exception& error) {
    throw journal_.unreadable(table, journalKey(id), error.what());
  }
}

void Configuration::applyStored(const SettingId& id) {
  const std::string_view record = journal_.table(table).at(journalKey(id));
  const size_t requestStart = record.find('{');
  std::optional<JsonDocument> json;
  try {
    json.emplace(record.substr(requestStart), JsonDocument::Origin::stored);
  } catch (const std::exception& error) {
    throw journal_.unreadable(table, journalKey(id), error.what());
  }
  Request request(sw_, *json, true);
  Change change;
  try {
    Mox::TextReader numbers(record.substr(0, requestStart));
    // Skips the sequence number: of "17 4001 {...}" only 4001 is left for Request::remembered() to
    // hand out.
    numbers.number();
    while (!numbers.atEnd()) request.numbers_.push_back(static_cast<U32>(numbers.number()));
    change = findSettingOp(id.op)->read(request);
  } catch (const RequestError& error) {
    // A kill came between the deletion of its owner and its own.
    if (request.owners_.empty() || contains(request.owners_.back())) {
      throw journal_.unreadable(table, journalKey(id), error.what());
    }
    return journal_.valueIs(table, journalKey(id), {});
  } catch (const std::exception& error) {
    throw journal_.unreadable(table, journalKey(id), error.what());
  }
  enter(id, {change.remove, request.used_, request.owners_});
  change.apply();
}

void Configuration::prepare(const std::string& op, Request& request, std::string_view text) {
  Pending pending{.change = findSettingOp(op)->read(request)};
  request.finish();
  // A change that could not be stored is refused before any of it is done.
  try {
    // A request of 1000 bytes asks for 65536 + 2000 = 67536 bytes.
    journal_.roomFor(roomOfAChange + 2 * text.size());
  } catch (const std::system_error& error) {
    throw RequestError(error.what());
  }
  pending.id = {op, pending.change.key};
  if (pending.change.apply) {
    pending.setting = {pending.change.remove, request.used_, request.owners_};
    pending.record = makeRecord(++lastSequence_, request.numbers_, text);
  } else if (contains(pending.id)) {
    collectDoomed(pending.id, pending.doomed);
  }
  pending_ = std::move(pending);
}

// Goes depth first, so `id` is added after its dependants. A setting that both belongs to `id` and
// uses it is thus already in `doomed` when the users are checked, and does not block the deletion.
void Configuration::collectDoomed(const SettingId& id, std::vector<SettingId>& doomed) const {
  for (const SettingId& dependant : referrers(dependants_, id)) collectDoomed(dependant, doomed);
  for (const SettingId& user : referrers(users_, id)) {
    if (std::ranges::find(doomed, user) != doomed.end()) continue;
    throw RequestError(Mox::concat(id.op, " ", id.key, " is in use by ", user.op, " ", user.key));
  }
  doomed.push_back(id);
}

void Configuration::apply() {
  if (pending_->change.apply) return pending_->change.apply();
  for (const SettingId& id : pending_->doomed) {
    // A setting with two owners can be listed twice: if C belongs to A and B, and B to A, deleting
    // A gives C, B, C, A. The second C is gone by then.
    if (!contains(id)) continue;
    // Copied out, because forget() destroys the Setting that holds it.
    const std::function<void()> remove = settings_.at(id).remove;
    forget(id);
    remove();
  }
}

std::string Configuration::failure() const {
  const Change& change = pending_->change;
  return change.apply && change.failure ? change.failure() : "";
}

void Configuration::store() {
  // The flag makes a second call do nothing; by then the record has been moved away.
  if (!pending_ || std::exchange(pending_->stored, true)) return;
  // The record of a deletion is empty, which clears the entry.
  journal_.valueIs(table, journalKey(pending_->id), std::move(pending_->record));
  for (const SettingId& id : pending_->doomed) journal_.valueIs(table, journalKey(id), {});
}

void Configuration::commit() {
  store();
  if (pending_->change.apply) enter(pending_->id, std::move(pending_->setting));
  pending_.reset();
}

void Configuration::rollBack() {
  const Pending failed = *std::exchange(pending_, std::nullopt);
  // Until commit() the memory and the journal still describe the version that a new one replaces,
  // so it can be applied again from its record. This must therefore come before store().
  if (contains(failed.id)) {
    applyStored(failed.id);
  } else {
    failed.change.remove();
  }
}

void Configuration::enter(const SettingId& id, Setting setting) {
  // The earlier version may have named other settings. Its references must go, or they would still
  // block or extend the deletion of those.
  forget(id);
  for (const SettingId& used : setting.used) users_.emplace(used, id);
  for (const SettingId& owner : setting.owners) dependants_.emplace(owner, id);
  settings_[id] = std::move(setting);
}

void Configuration::forget(const SettingId& id) {
  // The extracted node keeps the lists alive while their pairs are erased. Pairs in which others
  // name `id` stay, so they survive its replacement.
  const auto old = settings_.extract(id);
  if (!old) return;
  for (const SettingId& used : old.mapped().used) users_.erase({used, id});
  for (const SettingId& owner : old.mapped().owners) dependants_.erase({owner, id});
}

}  // namespace Host
