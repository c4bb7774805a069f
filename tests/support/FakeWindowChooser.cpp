/*
 * Plays out a queue of window choices as a coroutine. choose() records its token, waits at the
 * gate if one is set, then takes the front answer. A Chosen answer renews the stored token and
 * announces it before the caller gets the choice. The static builders make the answers a test
 * queues, and measure() reports a size through the same window description that chosen() builds.
 */
#include "tests/support/FakeWindowChooser.h"

#include "tests/support/FakeCollaborators.h"

#include <QCoroSignal>

namespace kormaq::test {

QCoro::Task<platform::WindowChooser::Choice> FakeWindowChooser::choose(QString restoreToken) {
    tokensGiven.append(restoreToken);
    if (gate)
        co_await gate->wait();
    // Checked only after the gate, so a test can queue the answer while choose() is held there.
    if (answers.empty())
        co_return failed(QStringLiteral("The test queued no answer for the window chooser."));
    Choice choice = answers.front();
    answers.pop_front();
    if (choice.kind == Choice::Kind::Chosen) {
        // Numbered by recorded calls, not by windows chosen: a cancelled first call and a chosen
        // second one give token-2.
        token_ = QStringLiteral("token-%1").arg(tokensGiven.size());
        if (onRestoreTokenChanged)
            onRestoreTokenChanged(token_);
    }
    co_return choice;
}

platform::WindowChooser::Choice FakeWindowChooser::chosen(std::uint32_t id, QSize size) {
    Choice choice;
    choice.kind = Choice::Kind::Chosen;
    platform::WindowDescription window;
    window.windowID = id;
    window.frame = QRectF(QPointF(0, 0), size);
    window.isOnScreen = true;
    choice.window = window;
    return choice;
}

void FakeWindowChooser::measure(std::uint32_t id, QSize size) const {
    if (onChosenWindowChanged)
        onChosenWindowChanged(chosen(id, size).window.value());
}

platform::WindowChooser::Choice FakeWindowChooser::cancelled() {
    Choice choice;
    choice.kind = Choice::Kind::Cancelled;
    return choice;
}

platform::WindowChooser::Choice FakeWindowChooser::failed(QString error) {
    Choice choice;
    choice.kind = Choice::Kind::Failed;
    choice.error = std::move(error);
    return choice;
}

} // namespace kormaq::test
