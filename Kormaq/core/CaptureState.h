/*
 * Models the capture status as a variant with exactly one active case, so a window, start time or
 * reason exists only in the cases that define it. Factories build the values, typed accessors read
 * them in C++, and the gadget properties expose the same data to Qt's meta-object system.
 */
#pragma once

#include "Kormaq/core/CapturedWindowInfo.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <variant>

namespace kormaq {

/// What capture is doing now: a plain value whose cases carry copies of their data.
class CaptureState {
    // A gadget has no signals, so the properties are constant and a change of state is a new
    // CaptureState.
    Q_GADGET
    Q_PROPERTY(Kind kind READ kind CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(kormaq::CapturedWindowInfo window READ windowOrEmpty CONSTANT)
    Q_PROPERTY(QDateTime startTime READ startTimeOrInvalid CONSTANT)
    Q_PROPERTY(QString reason READ reasonOrEmpty CONSTANT)

public:
    // Must list the cases in the order of Cases, because kind() converts by position.
    enum class Kind {
        NotConfigured,
        WaitingForWindowSelection,
        Capturing,
        RecordingClip,
        CaptureUnavailable
    };
    Q_ENUM(Kind)

    struct NotConfigured {
        friend bool operator==(const NotConfigured&, const NotConfigured&) = default;
    };
    struct WaitingForWindowSelection {
        friend bool operator==(const WaitingForWindowSelection&, const WaitingForWindowSelection&) = default;
    };
    struct Capturing {
        CapturedWindowInfo window;
        friend bool operator==(const Capturing&, const Capturing&) = default;
    };
    // The start time takes part in equality, so two recordings of one window begun at different
    // moments are different states.
    struct RecordingClip {
        CapturedWindowInfo window;
        QDateTime startTime;
        friend bool operator==(const RecordingClip&, const RecordingClip&) = default;
    };
    struct CaptureUnavailable {
        QString reason;
        friend bool operator==(const CaptureUnavailable&, const CaptureUnavailable&) = default;
    };
    using Cases =
        std::variant<NotConfigured, WaitingForWindowSelection, Capturing, RecordingClip, CaptureUnavailable>;

    // Starts as NotConfigured, the first alternative of Cases.
    CaptureState() = default;
    // Left implicit because the factories below return a braced case.
    CaptureState(Cases value)
        : value_(std::move(value)) {}

    static CaptureState notConfigured() { return {NotConfigured{}}; }
    static CaptureState waitingForWindowSelection() { return {WaitingForWindowSelection{}}; }
    static CaptureState capturing(CapturedWindowInfo window) { return {Capturing{std::move(window)}}; }
    static CaptureState recordingClip(CapturedWindowInfo window, QDateTime startTime) {
        return {RecordingClip{std::move(window), std::move(startTime)}};
    }
    static CaptureState captureUnavailable(QString reason) { return {CaptureUnavailable{std::move(reason)}}; }

    const Cases& cases() const noexcept { return value_; }
    // The pointer leads into this object, so it must not be kept past an assignment or the
    // object's end.
    template <typename Case> const Case* as() const noexcept { return std::get_if<Case>(&value_); }
    template <typename Case> bool is() const noexcept { return std::holds_alternative<Case>(value_); }

    // Capturing is the third alternative, so index 2 becomes Kind::Capturing, also the third
    // enumerator.
    Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
    /// The case's name as written in code: "notConfigured", "capturing", ...
    QString name() const;

    /// The window of `capturing` and `recordingClip`, absent otherwise.
    const CapturedWindowInfo* window() const noexcept;

    friend bool operator==(const CaptureState&, const CaptureState&) = default;

private:
    // These readers give a default-constructed value when the case has no such data, so `kind`
    // tells whether the value means anything.
    CapturedWindowInfo windowOrEmpty() const;
    QDateTime startTimeOrInvalid() const;
    QString reasonOrEmpty() const;

    Cases value_;
};

} // namespace kormaq
