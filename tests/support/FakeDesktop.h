#pragma once

#include "platform/desktop/DisplayCaptureAccess.h"
#include "platform/desktop/GlobalShortcuts.h"

#include <QStringList>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kormaq::test {

/// Display access as a fake desktop answers it. The test keeps the state, so it can change the
/// answers and read what was asked after the manager has taken the fake.
class FakeDisplayCaptureAccess final : public platform::DisplayCaptureAccess {
public:
    struct State {
        bool available = false;
        /// What request() answers; absent: `available`.
        std::optional<bool> requestAnswer;
        bool settingsOpen = true;
        int availabilityChecks = 0;
        /// "request" and "open", in the order asked.
        QStringList asked;
    };

    explicit FakeDisplayCaptureAccess(std::shared_ptr<State> state)
        : state_(std::move(state)) {}

    bool isAvailable() override;
    bool request() override;
    bool openSettings() override;

private:
    std::shared_ptr<State> state_;
};

/// System-wide shortcuts as a fake desktop binds them: each bind answers the next status in
/// turn (0 once they are used up), and the test delivers activations itself.
class FakeGlobalShortcuts final : public platform::GlobalShortcuts {
public:
    struct State {
        int installStatus = 0;
        std::deque<int> bindStatuses;
        /// "install" and "bind", in the order called.
        std::vector<std::string> calls;
        std::vector<Shortcut> attempts;
        int liveBindings = 0;
        ActivationHandler handler;
        /// A portal's way: bind() only asks, `answer` says how it went.
        bool answersLater = false;
        BindingHandler bindingHandler;
        /// What unavailableReason() says.
        QString unavailableReason;

        /// The desktop's later word on a binding, straight into the installed binding handler.
        void answer(const BindingAnswer& answer) const {
            if (bindingHandler)
                bindingHandler(answer);
        }

        /// An activation as the desktop delivers it: straight into the installed handler.
        void press(const QString& id) const {
            if (handler)
                handler(id);
        }
    };

    explicit FakeGlobalShortcuts(std::shared_ptr<State> state)
        : state_(std::move(state)) {}

    Result installActivationHandler(ActivationHandler handler) override;
    Result bind(const Shortcut& shortcut) override;
    /// Nothing above the interface asks; nothing to answer.
    QString boundTrigger(const QString&) const override { return {}; }
    bool answersLater() const override { return state_->answersLater; }
    void setBindingHandler(BindingHandler handler) override { state_->bindingHandler = std::move(handler); }
    QString unavailableReason() const override { return state_->unavailableReason; }

private:
    std::shared_ptr<State> state_;
};

} // namespace kormaq::test
