#include "sysace/AradVxlanSystemTypes.h"

#include "mox/Registry.h"

namespace Hardware::Vorn::AradAcl {
namespace {

const Mox::OperationRegistration operations[] = {
    {"orientationIs", &VxlanSystemAceConfig::orientationIs},
    {"vtepLookupMissAceActive", &VxlanSystemAceStatus::vtepLookupMissAceActive},
    {"vniLookupMissAceActive", &VxlanSystemAceStatus::vniLookupMissAceActive},
    {"vtepLookupHitAceActive", &VxlanSystemAceStatus::vtepLookupHitAceActive},
    {"perVsiLearnDisableAceActive", &VxlanSystemAceStatus::perVsiLearnDisableAceActive},
};

}  // namespace
}  // namespace Hardware::Vorn::AradAcl
