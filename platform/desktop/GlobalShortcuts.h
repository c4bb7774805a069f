#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

/// Tells one of an application's hot keys from the others: a four-character tag and a number.
struct HotKeyId {
    std::uint32_t signature = 0;
    std::uint32_t id = 0;
    friend bool operator==(const HotKeyId&, const HotKeyId&) = default;
};

/// System-wide key combinations, named by the Carbon numbering of keys and modifiers so that
/// a combination reads the same on every desktop. Main thread only: created, called and
/// delivering presses there.
class GlobalShortcuts {
public:
    /// Releases what it stands for when destroyed. Must not outlive the GlobalShortcuts that made it.
    class Handle {
    public:
        virtual ~Handle() = default;
    };
    using HandlePtr = std::unique_ptr<Handle>;

    /// Status 0 and a handle, or a non-zero status and no handle.
    struct Result {
        int status = 0;
        HandlePtr handle;
    };

    using PressHandler = std::function<void(HotKeyId)>;

    /// Carbon modifier mask bits.
    static constexpr std::uint32_t commandKey = 256;
    static constexpr std::uint32_t shiftKey = 512;
    static constexpr std::uint32_t alphaLock = 1024;
    static constexpr std::uint32_t optionKey = 2048;
    static constexpr std::uint32_t controlKey = 4096;

    virtual ~GlobalShortcuts() = default;

    /// From now until the handle goes, every press of a registered combination reaches
    /// `handler` with the id it was registered under, from the main thread's event loop.
    virtual Result installPressHandler(PressHandler handler) = 0;

    /// Takes the combination for this application until the handle goes. Fails (X11: with the
    /// protocol error code, 10 when another client holds it) when the combination is taken or
    /// cannot be expressed on this system.
    virtual Result registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, HotKeyId id) = 0;
};

} // namespace platform
