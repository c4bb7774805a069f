#include "platform/capture/SoundApplications.h"

#include "platform/dispatch/Background.h"

namespace platform {

QFuture<std::vector<SoundApplication>>
SoundApplications::listInBackground(std::shared_ptr<SoundApplications> lister) {
    // The lister travels with the work, so that it outlives a caller that goes away meanwhile.
    return Background::run([lister = std::move(lister)] { return lister->list(); });
}

} // namespace platform
