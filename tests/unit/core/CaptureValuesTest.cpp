/*
 * Checks the value types that describe a window and the state of capturing: how they build names,
 * compare, hash and carry their payloads. A helper makes nearly identical window records, so each
 * test varies only what it is about, and the state tests reuse those records as payloads.
 */
#include "Kormaq/core/CaptureState.h"
#include "Kormaq/core/CapturedWindowInfo.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace kormaq;

namespace {

// Only id and title vary. The values are given by position, so their order must follow the fields
// of the record, and the tests below rely on the frame of 100 by 50 at the origin.
CapturedWindowInfo safari(quint32 id, QString title) {
    return {id,
            std::move(title),
            QStringLiteral("Safari"),
            QStringLiteral("com.apple.Safari"),
            QRectF(0, 0, 100, 50),
            true};
}

TEST(CapturedWindowInfo, DisplayName) {
    struct Case {
        CapturedWindowInfo window;
        QString expected;
    };
    // The last id is the largest a quint32 can hold; it must print as an unsigned number, where a
    // signed 32-bit reading would give -1.
    const Case cases[] = {
        {safari(1, QStringLiteral("Trailer")), QStringLiteral("Safari \u2014 Trailer")},
        {safari(4711, QString()), QStringLiteral("Safari (Window #4711)")},
        {safari(4294967295u, QString()), QStringLiteral("Safari (Window #4294967295)")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.window.displayName(), c.expected);
}

TEST(CapturedWindowInfo, EqualityAndHashCoverEveryField) {
    const CapturedWindowInfo base = safari(7, QStringLiteral("Trailer"));
    // Changes a copy and leaves base alone, so each variant differs from it in one respect only.
    auto changed = [&](auto mutate) {
        CapturedWindowInfo w = base;
        mutate(w);
        return w;
    };
    // The frame appears twice: moveLeft(1) shifts it without resizing, and setHeight(51) resizes
    // it without moving the corner.
    const CapturedWindowInfo variants[] = {
        changed([](auto& w) { w.id = 8; }),
        changed([](auto& w) { w.title = QStringLiteral("Other"); }),
        changed([](auto& w) { w.appName = QStringLiteral("Chrome"); }),
        changed([](auto& w) { w.applicationId = QStringLiteral("x"); }),
        changed([](auto& w) { w.frame.moveLeft(1); }),
        changed([](auto& w) { w.frame.setHeight(51); }),
        changed([](auto& w) { w.isOnScreen = false; }), // same id, still another record
    };
    for (const auto& v : variants)
        EXPECT_NE(v, base);

    // Rectangles are compared standardised and exactly, and hash alike when equal.
    CapturedWindowInfo flipped = base;
    // Starts at the opposite corner with negative sizes, so it covers the same area: 100 - 100 = 0
    // and 50 - 50 = 0.
    flipped.frame = QRectF(100, 50, -100, -50);
    EXPECT_EQ(flipped, base);
    // Hash containers depend on this: equal records with different hashes could both end up in one
    // set.
    EXPECT_EQ(qHash(flipped), qHash(base));
    CapturedWindowInfo nudged = base;
    // A difference of one ten-billionth already counts, so the comparison allows no tolerance.
    nudged.frame.setWidth(100.0000000001);
    EXPECT_NE(nudged, base);

    // base and flipped merge into one entry, and the variant with id 8 is the second.
    const QSet<CapturedWindowInfo> set{base, flipped, variants[0]};
    EXPECT_EQ(set.size(), 2);
}

TEST(CaptureState, CasesCarryTheirPayloadsAndNames) {
    const CapturedWindowInfo w = safari(3, QStringLiteral("T"));
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1714572189);
    struct Case {
        CaptureState state;
        CaptureState::Kind kind;
        const char* name;
        bool hasWindow;
    };
    // The order matters, because the checks after the loop pick the recording and unavailable
    // cases by index 3 and 4.
    const Case cases[] = {
        {CaptureState::notConfigured(), CaptureState::Kind::NotConfigured, "notConfigured", false},
        {CaptureState::waitingForWindowSelection(), CaptureState::Kind::WaitingForWindowSelection,
         "waitingForWindowSelection", false},
        {CaptureState::capturing(w), CaptureState::Kind::Capturing, "capturing", true},
        {CaptureState::recordingClip(w, start), CaptureState::Kind::RecordingClip, "recordingClip", true},
        {CaptureState::captureUnavailable(QStringLiteral("gone")), CaptureState::Kind::CaptureUnavailable,
         "captureUnavailable", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.state.kind(), c.kind);
        EXPECT_EQ(c.state.name(), QLatin1String(c.name));
        // window() gives a null pointer for states without a window, so callers must test it
        // before use.
        EXPECT_EQ(c.state.window() != nullptr, c.hasWindow) << c.name;
        if (c.hasWindow) {
            EXPECT_EQ(*c.state.window(), w);
        }
    }
    EXPECT_EQ(CaptureState().kind(), CaptureState::Kind::NotConfigured);
    EXPECT_EQ(cases[3].state.as<CaptureState::RecordingClip>()->startTime, start);
    EXPECT_EQ(cases[4].state.as<CaptureState::CaptureUnavailable>()->reason, QStringLiteral("gone"));
    // Both states have the same kind and window id; only the titles "T" and "U" differ, so
    // comparing states compares their payloads in full.
    EXPECT_NE(CaptureState::capturing(w), CaptureState::capturing(safari(3, QStringLiteral("U"))));
}

} // namespace
