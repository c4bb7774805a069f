/*
 * Answers questions about the current capture case: its name, and its window, start time or reason
 * where the case carries one. The optional data is reached through typed lookups that yield null
 * for other cases, which the property readers turn into default-constructed values.
 */
#include "Kormaq/core/CaptureState.h"

namespace kormaq {

// kind() casts the variant's index to Kind, so both lists must keep one order. These checks cover
// the count and the last position; the order of the earlier cases is kept by hand.
static_assert(std::variant_size_v<CaptureState::Cases> == 5);
static_assert(
    std::is_same_v<std::variant_alternative_t<static_cast<int>(CaptureState::Kind::CaptureUnavailable),
                                              CaptureState::Cases>,
                   CaptureState::CaptureUnavailable>);

QString CaptureState::name() const {
    switch (kind()) {
    case Kind::NotConfigured:
        return QStringLiteral("notConfigured");
    case Kind::WaitingForWindowSelection:
        return QStringLiteral("waitingForWindowSelection");
    case Kind::Capturing:
        return QStringLiteral("capturing");
    case Kind::RecordingClip:
        return QStringLiteral("recordingClip");
    case Kind::CaptureUnavailable:
        return QStringLiteral("captureUnavailable");
    }
    // The switch has no default label, so a compiler can warn when a new Kind lacks a name.
    return {};
}

const CapturedWindowInfo* CaptureState::window() const noexcept {
    if (const auto* c = as<Capturing>())
        return &c->window;
    if (const auto* r = as<RecordingClip>())
        return &r->window;
    return nullptr;
}

CapturedWindowInfo CaptureState::windowOrEmpty() const {
    const auto* w = window();
    return w ? *w : CapturedWindowInfo{};
}

QDateTime CaptureState::startTimeOrInvalid() const {
    const auto* r = as<RecordingClip>();
    return r ? r->startTime : QDateTime{};
}

QString CaptureState::reasonOrEmpty() const {
    const auto* u = as<CaptureUnavailable>();
    return u ? u->reason : QString{};
}

} // namespace kormaq
