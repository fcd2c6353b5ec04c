/*
 * Links each component into its owner's list when it is built; destroying one frees the components
 * it owns, newest first, and then takes it off its owner's list.
 */
#include "media/base/FFBaseComponent.h"

#include <algorithm>

namespace vt {

TFFBaseComponent::TFFBaseComponent(TFFBaseComponent* AOwner) : FOwner(AOwner) {
    if (FOwner) FOwner->FComponents.push_back(this);
}

TFFBaseComponent::~TFFBaseComponent() {
    while (!FComponents.empty()) {
        TFFBaseComponent* c = FComponents.back();
        FComponents.pop_back();
        // Clearing the owner first keeps the child's destructor from erasing it from the list
        // being emptied here.
        c->FOwner = nullptr;
        delete c;
    }
    if (FOwner) {
        auto& v = FOwner->FComponents;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
}

}  // namespace vt
