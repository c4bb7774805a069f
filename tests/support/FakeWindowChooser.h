#pragma once

#include "platform/capture/WindowChooser.h"

#include <QCoroTask>
#include <QSize>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <optional>

namespace kormaq::test {

class Gate;

/// The desktop's own window chooser: answers what the test queued, one answer per choose(), and
/// tells a new token after each window chosen, as the portal does. Records what it was asked.
/// Main thread only.
class FakeWindowChooser final : public platform::WindowChooser {
public:
    QCoro::Task<Choice> choose(QString restoreToken) override;
    void cancel() override { ++cancels; }
    void forget() override {}
    void setOwningApplication(std::optional<platform::ApplicationDescription> application) override {
        owner = std::move(application);
    }
    QString restoreToken() const override { return token_; }

    /// A window of `size` chosen, with the lister's id `id`.
    static Choice chosen(std::uint32_t id, QSize size);
    static Choice cancelled();
    /// The desktop measured window `id` (its stream's first picture, a resize), as the portal's
    /// lister tells it.
    void measure(std::uint32_t id, QSize size) const;
    static Choice failed(QString error);

    /// What the next choose() calls answer, front first; with none queued, choose() fails.
    std::deque<Choice> answers;
    /// When set, choose() waits for the gate before it answers, as a dialog waits for the user.
    Gate* gate = nullptr;

    /// The token of each choose(), in order.
    QStringList tokensGiven;
    std::optional<platform::ApplicationDescription> owner;
    int cancels = 0;

private:
    QString token_;
};

} // namespace kormaq::test
