/*
 * Fakes the desktop's capture access and global shortcuts over a State shared with the test, which
 * scripts the answers and reads back the calls. Successful shortcut calls return a handle whose
 * destruction undoes their effect on that State.
 */
#include "tests/support/FakeDesktop.h"

#include <functional>

namespace kormaq::test {

namespace {

// Runs its callback once, on destruction; the callbacks hold the shared State, so a handle may
// outlive the fake that made it.
class ReleaseHandle final : public platform::GlobalShortcuts::Handle {
public:
    explicit ReleaseHandle(std::function<void()> release)
        : release_(std::move(release)) {}
    ~ReleaseHandle() override { release_(); }

private:
    std::function<void()> release_;
};

} // namespace

bool FakeDisplayCaptureAccess::isAvailable() {
    ++state_->availabilityChecks;
    return state_->available;
}

bool FakeDisplayCaptureAccess::request() {
    state_->asked.append(QStringLiteral("request"));
    return state_->requestAnswer.value_or(state_->available);
}

bool FakeDisplayCaptureAccess::openSettings() {
    state_->asked.append(QStringLiteral("open"));
    return state_->settingsOpen;
}

platform::GlobalShortcuts::Result FakeGlobalShortcuts::installActivationHandler(ActivationHandler handler) {
    state_->calls.push_back("install");
    if (state_->installStatus != 0)
        return {state_->installStatus, nullptr};
    state_->handler = std::move(handler);
    return {0, std::make_unique<ReleaseHandle>([s = state_] { s->handler = nullptr; })};
}

platform::GlobalShortcuts::Result FakeGlobalShortcuts::bind(const Shortcut& shortcut) {
    state_->calls.push_back("bind");
    state_->attempts.push_back(shortcut);
    int status = 0;
    // Statuses are used up in order: with {5, 0} the first bind fails with 5, and the second and
    // all later ones succeed.
    if (!state_->bindStatuses.empty()) {
        status = state_->bindStatuses.front();
        state_->bindStatuses.pop_front();
    }
    if (status != 0)
        return {status, nullptr};
    ++state_->liveBindings;
    return {0, std::make_unique<ReleaseHandle>([s = state_] { --s->liveBindings; })};
}

} // namespace kormaq::test
