/*
 * Registers ops by name and records what a request refers to while it is read. The constructors of
 * SettingOp and ActionOp enter themselves in one table per kind, which the find functions search.
 * The references and numbers gathered in a Request are taken over by Configuration.
 */
#include "host/Feature.h"

#include <map>

#include "host/Switch.h"

namespace Host {
namespace {

template <class Op>
std::map<std::string_view, const Op*>& ops() {
  // Built at first use, so static registrations in other files can enter ops in whatever order
  // they are initialized.
  static std::map<std::string_view, const Op*> table;
  return table;
}

template <class Op>
void enter(std::string_view name, const Op* op) {
  ASSERT(!findSettingOp(name) && !findActionOp(name));
  // The table keeps only the pointer and a view of the name, so both must outlive it.
  ops<Op>()[name] = op;
}

template <class Op>
const Op* find(std::string_view name) {
  const auto found = ops<Op>().find(name);
  return found == ops<Op>().end() ? nullptr : found->second;
}

void demand(const Switch& sw, const Field& field, const SettingId& setting) {
  if (sw.configuration().contains(setting)) return;
  field.fail(Mox::concat("unknown ", setting.op, " ", setting.key));
}

}  // namespace

SettingOp::SettingOp(std::string_view name, Stage stage, Change (*read)(Request&))
    : stage(stage), read(read) {
  enter(name, this);
}

ActionOp::ActionOp(std::string_view name, Action (*read)(Request&)) : read(read) {
  enter(name, this);
}

const SettingOp* findSettingOp(std::string_view name) { return find<SettingOp>(name); }
const ActionOp* findActionOp(std::string_view name) { return find<ActionOp>(name); }

void Request::uses(const Field& field, SettingId setting) {
  demand(sw, field, setting);
  used_.push_back(std::move(setting));
}

void Request::belongsTo(const Field& field, SettingId setting) {
  // Added before the check, so that after a failure Configuration::applyStored() finds the missing
  // owner last in the list.
  owners_.push_back(std::move(setting));
  demand(sw, field, owners_.back());
}

U32 Request::remembered(const std::function<U32()>& choose) {
  // With 4001 stored, the first call returns it and a second one calls `choose`.
  if (numbersTaken_ == numbers_.size()) numbers_.push_back(choose());
  return numbers_[numbersTaken_++];
}

}  // namespace Host
