// The common base of the media components (encoder, log capture, decoder, player).
#pragma once

#include <string>
#include <vector>

namespace vt {

// A component may be owned by another component, which frees it when it is freed.
// Components are created and freed on the main thread.
class TFFBaseComponent {
public:
    explicit TFFBaseComponent(TFFBaseComponent* AOwner = nullptr);
    virtual ~TFFBaseComponent();
    TFFBaseComponent(const TFFBaseComponent&) = delete;
    TFFBaseComponent& operator=(const TFFBaseComponent&) = delete;

    TFFBaseComponent* Owner() const { return FOwner; }
    virtual std::string Version() const { return {}; }

private:
    TFFBaseComponent* FOwner;
    std::vector<TFFBaseComponent*> FComponents;  // owned, freed newest first
};

}  // namespace vt
