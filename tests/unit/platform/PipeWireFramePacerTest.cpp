#include "platform/wayland/PipeWireFramePacer.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace platform;
using namespace platform::wayland;
using Action = PipeWireFramePacer::Action;
using Clock = PipeWireFramePacer::Clock;

namespace {

/// One look of the stream's loop at the pacer: at `atMs`, whether a picture waits and a last
/// frame exists; what is due then (and is handed on, when anything is), and when it looks next.
struct Step {
    int atMs;
    bool pictureWaiting;
    bool haveLastFrame;
    Action expected;
    std::optional<int> nextDueMs;
};

constexpr Clock::time_point at(int ms) {
    return Clock::time_point{} + std::chrono::hours(1) + std::chrono::milliseconds(ms);
}

void play(PipeWireFramePacer& pacer, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "at " << step.atMs << " ms");
        const Action action = pacer.due(at(step.atMs), step.pictureWaiting, step.haveLastFrame);
        EXPECT_EQ(action, step.expected);
        bool waitingAfter = step.pictureWaiting;
        if (action != Action::Wait) {
            pacer.delivered(at(step.atMs), action);
            waitingAfter = false;
        }
        const auto next = pacer.nextDue(waitingAfter, step.haveLastFrame || action != Action::Wait);
        ASSERT_EQ(next.has_value(), step.nextDueMs.has_value());
        if (next) {
            EXPECT_EQ(*next, at(*step.nextDueMs));
        }
    }
}

TEST(PipeWireFramePacer, PicturesComeNoSoonerThanTheIntervalAndTheNewestWaits) {
    PipeWireFramePacer pacer(MediaTime::make(1, 10), MediaTime::invalid());
    play(pacer, {
                    {0, false, false, Action::Wait, std::nullopt}, // nothing yet, nothing to repeat
                    {5, true, false, Action::DeliverPicture, std::nullopt},
                    {40, true, true, Action::Wait, 105}, // too soon: held until the interval is over
                    {70, true, true, Action::Wait, 105}, // a newer one took its place
                    {105, true, true, Action::DeliverPicture, std::nullopt},
                    {150, false, true, Action::Wait, std::nullopt}, // still: no keep-alive asked for
                    {900, true, true, Action::DeliverPicture, std::nullopt},
                });
}

TEST(PipeWireFramePacer, LateFramesKeepTheCadenceUnlessFarBehind) {
    PipeWireFramePacer pacer(MediaTime::make(1, 10), MediaTime::invalid());
    play(pacer, {
                    {0, true, false, Action::DeliverPicture, std::nullopt},
                    // A millisecond or two late each time: the next stays on the 100 ms grid.
                    {101, true, true, Action::DeliverPicture, std::nullopt},
                    {199, true, true, Action::Wait, 200},
                    {202, true, true, Action::DeliverPicture, std::nullopt},
                    {250, true, true, Action::Wait, 300},
                    // Far behind (a still picture, then a change): counted from now.
                    {700, true, true, Action::DeliverPicture, std::nullopt},
                    {750, true, true, Action::Wait, 800},
                });
}

TEST(PipeWireFramePacer, StillPictureIsRepeatedAtTheKeepAlivePace) {
    PipeWireFramePacer pacer(MediaTime::make(1, 60), MediaTime::make(1, 2));
    play(pacer, {
                    {0, false, false, Action::Wait, std::nullopt}, // no picture yet: nothing to repeat
                    {10, true, false, Action::DeliverPicture, 510},
                    {300, false, true, Action::Wait, 510},
                    {510, false, true, Action::RepeatLastFrame, 1010},
                    {600, true, true, Action::DeliverPicture, 1100}, // a change restarts the count
                    {1100, false, true, Action::RepeatLastFrame, 1600},
                });
}

TEST(PipeWireFramePacer, NoIntervalLetsEveryPictureThrough) {
    for (const MediaTime& interval : {MediaTime::make(0, 60), MediaTime::invalid()}) {
        PipeWireFramePacer pacer(interval, MediaTime::make(0, 1));
        EXPECT_EQ(pacer.minimumInterval(), Clock::duration::zero());
        EXPECT_EQ(pacer.keepAliveInterval(), Clock::duration::zero());
        play(pacer, {
                        {0, true, false, Action::DeliverPicture, std::nullopt},
                        {0, true, true, Action::DeliverPicture, std::nullopt},
                        {1, true, true, Action::DeliverPicture, std::nullopt},
                        {5000, false, true, Action::Wait, std::nullopt},
                    });
    }
}

} // namespace
