/*
 * Pins down how entities tell reactors about changes, using one small entity type with each kind
 * of attribute under test. Hooks append to a shared list, so the expected list checks both which
 * changes were heard and their order. A watch lasts as long as its Reactor handle, which is why
 * the tests keep the handles in variables. Further tests cover state machine inputs, and lookup of
 * types, operations and singletons.
 */
#include <gmock/gmock.h>

#include "mox/Mox.h"
#include "mox/Registry.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class Child : public Mox::PtrInterface {
 public:
  explicit Child(U32 id = 0, U32 kind = 0) : id_(id), kind_(kind) {}
  // Runs when childIs names an existing child: the arguments must match those it was built with,
  // or the call throws.
  void reinstantiate(U32 kind) { Mox::checkReinstantiation("kind", kind, kind_); }

  MOX_CONST(U32, id);
  MOX_CONST(U32, kind);
};

class Watched : public Mox::Entity {
 public:
  using Entity::Entity;
  void bump() { levelInc(); }

  // The level starts at 5, so setting it to 5 is no change and the first increment gives 6.
  MOX_COUNTER(U32, level, 5);
  MOX_VALUES(U32, bool, flag);
  MOX_ENTITIES(U32, Child, child);
  MOX_REFERENCES(U32, Child, link);
  MOX_CHILD(Child, only);
};

class ReactorTest : public testing::Test {
 protected:
  auto recordKey() {
    return [this](U32 key) { heard.push_back(key); };
  }
  auto record(U32 mark) {
    return [this, mark] { heard.push_back(mark); };
  }

  Mox::Ptr<Watched> watched = Mox::make<Watched>();
  std::vector<U32> heard;
};

TEST_F(ReactorTest, OnlyRealChangesAreHeardAndNothingIsReplayed) {
  // Set before the watches exist, so flag 1 is not reported when they are attached.
  watched->flagIs(1, true);
  const Mox::Reactor reactors[] = {watched->levelWatch(record(100)),
                                   watched->onlyWatch(record(200)), watched->flagWatch(recordKey()),
                                   watched->childWatch(recordKey()),
                                   watched->linkWatch(recordKey())};
  // None of these five calls changes anything: two set the present value and three remove what is
  // not there.
  watched->levelIs(5);
  watched->flagIs(1, true);
  watched->flagDel(9);
  watched->linkIs(9, nullptr);
  watched->onlyDel();
  EXPECT_THAT(heard, IsEmpty());

  watched->levelIs(6);
  // A new key counts as a change even though its value is the default, false.
  watched->flagIs(2, false);
  EXPECT_EQ(watched->childIs(3), watched->childIs(3));
  watched->linkIs(4, watched->child(3));
  watched->linkIs(4, watched->child(3));
  // Setting a link to null removes it, which is heard as a second 4.
  watched->linkIs(4, nullptr);
  EXPECT_EQ(watched->onlyIs(), watched->onlyIs());
  // Deleting all flags reports keys 1 and 2 in turn, while flagNotify reports key 7 although no
  // such flag exists.
  watched->flagDelAll();
  watched->flagNotify(7);
  EXPECT_THAT(heard, ElementsAre(100, 2, 3, 4, 4, 200, 1, 2, 7));
}

TEST_F(ReactorTest, APassOutlivesHooksThatThrowDropOrAdd) {
  Mox::Reactor first, dropped, added;
  first = watched->levelWatch([&] {
    // The hook drops its own reactor and then goes on using its captures, so the running closure
    // has to live until it returns.
    first = {};
    dropped = {};
    // Added during the pass, so it hears nothing of the present change; a 9 in the list would show
    // that it did.
    added = watched->levelWatch(record(9));
    heard.push_back(1);
  });
  Mox::Reactor thrower = watched->levelWatch([] { Mox::throwRangeException("oops"); });
  thrower.onNotificationExceptionIs([&](const std::exception&) { heard.push_back(2); });
  dropped = watched->levelWatch(record(3));
  const Mox::Reactor last = watched->levelWatch(record(4));
  watched->levelInc();
  EXPECT_THAT(heard, ElementsAre(1, 2, 4));
}

TEST_F(ReactorTest, AHookMayDeleteTheEntryAndDropTheEntity) {
  const Mox::Reactor reactor = watched->childWatch([&](U32 id) {
    // childDel calls this hook again; by then watched is null, which ends the recursion. The
    // test's reference to the entity goes at the end of the statement, while childIs is still
    // running, yet childIs must return a usable child.
    if (watched) std::exchange(watched, nullptr)->childDel(id);
  });
  EXPECT_EQ(watched->childIs(7)->id(), 7u);
}

TEST_F(ReactorTest, AFixedConstructorArgumentCannotChange) {
  watched->childIs(1, 3);
  EXPECT_THAT([&] { watched->childIs(1, 4); },
              testing::ThrowsMessage<Mox::NameInUseException>(
                  "Reinstantiating the pointer interface where constructor parameter attribute "
                  "_kind has a different value of 4 than the current value of 3 not allowed"));
}

TEST_F(ReactorTest, AMachineIsSwitchedOffRepointedAndRetired) {
  const auto machine = Mox::make<Mox::StateMachine>();
  Mox::Input<Watched> input(machine.ptr());
  const auto attach = [&](Watched& entity) {
    // Hooks added to the input go when it is pointed elsewhere, so level 3 of the old entity is
    // not heard.
    input.add(entity.levelWatch([&] { heard.push_back(input.notifier()->level()); }));
  };
  EXPECT_TRUE(input.notifierIs(watched, attach));
  EXPECT_FALSE(input.notifierIs(watched, attach));
  // Changes made while the machine is off are lost, not postponed: 1 is never heard, 2 is.
  machine->hasNotificationActiveIs(false);
  watched->levelIs(1);
  machine->hasNotificationActiveIs(true);
  watched->levelIs(2);

  const auto other = Mox::make<Watched>();
  input.notifierIs(other, attach);
  watched->levelIs(3);
  other->levelIs(4);
  // Retiring the machine silences its reactors although the input still points at the entity.
  machine->moxDoZombieReactors(true);
  other->levelIs(6);
  EXPECT_THAT(heard, ElementsAre(2, 4));
}

TEST_F(ReactorTest, ThingsAreFoundByNameAndType) {
  const Mox::TypeRegistration type("Test::Watched", Mox::make<Watched, const Mox::Name&>);
  const Mox::OperationRegistration operation("bump", &Watched::bump);
  Mox::Dir dir;
  dir.entityPtrIs("a", Mox::createEntity("Test::Watched", "a"));
  Mox::invokeOperation(*dir.entityPtr("a"), "bump");
  EXPECT_EQ(dir.entity<Watched>("a")->level(), 6u);
  // A wrong type gives null, just as a missing name does.
  EXPECT_FALSE(dir.entity<Mox::Dir>("a"));
  EXPECT_FALSE(dir.entity<Watched>("b"));
  EXPECT_FALSE(Mox::createEntity("Test::Other", "b"));
  EXPECT_THROW(Mox::invokeOperation(dir, "bump"), Mox::NoImplementationException);

  const auto singleton = Mox::singletonIs<Watched>();
  EXPECT_EQ(singleton, Mox::singletonIs<Watched>());
  // The registry forgets the singleton even though the test still holds a reference to it.
  Mox::resetSingletons();
  EXPECT_FALSE(Mox::singletonExists<Watched>());
}

}  // namespace
