/*
 * Gives out ids by counting up in a replaceable storage word.
 */
#include "config/AclUniqueId.h"

namespace Acl {
namespace {

U32 ownLastId = 0;
U32* lastId = &ownLastId;

}  // namespace

UniqueId UniqueId::fresh() {
  UniqueId result;
  result.doInit();
  return result;
}

void UniqueId::doInit() {
  // This is 0xFFFFFFFE; after it the count restarts at 1.
  const U32 highestId = UniqueId().id() - 1;
  *lastId = *lastId < highestId ? *lastId + 1 : 1;
  *this = fromId(*lastId);
}

void UniqueId::lastIdStorageIs(U32* storage) { lastId = storage ? storage : &ownLastId; }

}  // namespace Acl
