/*
 * Grabs hot keys on the X root window and calls one activation handler with the id of the shortcut
 * that was pressed. bind() parses a trigger, resolves it to keycodes and grabs these in every
 * lock-key state; a socket notifier then leads to readEvents(), which drops auto-repeat and hands
 * presses to dispatchPress() for matching. Handles returned to callers carry a serial number, and
 * destroying one releases just the grab or handler with that serial. Without a connection,
 * installing a handler and binding return a status instead of throwing.
 */
#include "platform/x11/GlobalKeyGrab.h"

#include "platform/dispatch/Error.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <xcb/xcb_keysyms.h>
#include <xkbcommon/xkbcommon.h>

#define XK_MISCELLANY
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <utility>

namespace platform::x11 {
namespace {

struct KeySymbolsFree {
    void operator()(xcb_key_symbols_t* symbols) const noexcept { xcb_key_symbols_free(symbols); }
};
using KeySymbolsPtr = std::unique_ptr<xcb_key_symbols_t, KeySymbolsFree>;

constexpr std::uint16_t keyModifierBits = 0xFF; // Shift, Lock, Control, Mod1..Mod5; not the buttons

// X matches a grab's modifiers exactly, so a grab without Caps Lock or NumLock would miss the key
// while either is on. For Shift (0x01) with NumLock on 0x10 the variants are 0x01, 0x03, 0x11 and
// 0x13.
std::vector<std::uint16_t> lockVariants(std::uint16_t modifiers, std::uint16_t numLockMask) {
    std::vector<std::uint16_t> variants{modifiers, static_cast<std::uint16_t>(modifiers | XCB_MOD_MASK_LOCK)};
    if (numLockMask != 0 && numLockMask != XCB_MOD_MASK_LOCK) {
        variants.push_back(modifiers | numLockMask);
        variants.push_back(modifiers | numLockMask | XCB_MOD_MASK_LOCK);
    }
    return variants;
}

// NUM is missing on purpose: the grabs take NumLock on and off alike, so it cannot be required.
constexpr std::array<std::pair<QLatin1StringView, std::uint16_t>, 4> triggerModifiers{{
    {QLatin1StringView("SHIFT"), XCB_MOD_MASK_SHIFT},
    {QLatin1StringView("CTRL"), XCB_MOD_MASK_CONTROL},
    {QLatin1StringView("ALT"), XCB_MOD_MASK_1},
    {QLatin1StringView("LOGO"), XCB_MOD_MASK_4},
}};

// The top bit marks events sent by another client through SendEvent; clearing it leaves the plain
// event type.
int responseType(const xcb_generic_event_t& event) {
    return event.response_type & ~0x80;
}

} // namespace

// Handles hold the grab weakly: one that outlives its owner releases nothing.
class GlobalKeyGrab::HandlerHandle final : public GlobalShortcuts::Handle {
public:
    HandlerHandle(GlobalKeyGrab& owner, std::uint64_t serial)
        : owner_(&owner)
        , serial_(serial) {}
    ~HandlerHandle() override {
        if (owner_)
            owner_->releaseHandler(serial_);
    }

private:
    QPointer<GlobalKeyGrab> owner_;
    std::uint64_t serial_;
};

class GlobalKeyGrab::GrabHandle final : public GlobalShortcuts::Handle {
public:
    GrabHandle(GlobalKeyGrab& owner, std::uint64_t serial)
        : owner_(&owner)
        , serial_(serial) {}
    ~GrabHandle() override {
        if (owner_)
            owner_->releaseGrab(serial_);
    }

private:
    QPointer<GlobalKeyGrab> owner_;
    std::uint64_t serial_;
};

// Everything before the last '+' must be a known modifier, and the last part names the key:
// "CTRL+SHIFT+a" gives mask 0x04 | 0x01 = 0x05 and keysym a. A trailing '+' leaves an empty key
// and is refused, so the plus key has to be written by its name, "plus". split() returns at least
// one part, so back() is valid even for an empty trigger.
std::optional<GlobalKeyGrab::KeyCombination> GlobalKeyGrab::parseTrigger(const QString& trigger) {
    const QStringList parts = trigger.split(QLatin1Char('+'));
    KeyCombination combination;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const auto it = std::find_if(triggerModifiers.begin(), triggerModifiers.end(),
                                     [&](const auto& modifier) { return modifier.first == parts[i]; });
        if (it == triggerModifiers.end())
            return std::nullopt;
        combination.modifiers |= it->second;
    }
    const QString& key = parts.back();
    if (key.isEmpty())
        return std::nullopt;
    // Names are case-sensitive: "c" and "C" are different keysyms.
    combination.keysym = xkb_keysym_from_name(key.toUtf8().constData(), XKB_KEYSYM_NO_FLAGS);
    if (combination.keysym == XKB_KEY_NoSymbol)
        return std::nullopt;
    return combination;
}

GlobalKeyGrab::GlobalKeyGrab(const char* displayName, QObject* parent)
    : QObject(parent) {
    try {
        connection_ = std::make_unique<XcbConnection>(displayName);
    } catch (const Error&) {
        return; // every call reports noConnectionStatus
    }
    // The notifier calls readEvents() when the socket has data. Events that xcb has already read
    // into its own queue do not trigger it.
    notifier_ =
        std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_->get()), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &GlobalKeyGrab::readEvents);
}

GlobalKeyGrab::~GlobalKeyGrab() {
    if (!usable())
        return;
    for (const Grab& grab : grabs_)
        ungrab(grab);
    // The ungrab requests sit in xcb's buffer until flushed.
    xcb_flush(connection_->get());
}

GlobalShortcuts::Result GlobalKeyGrab::installActivationHandler(ActivationHandler handler) {
    if (!usable())
        return {noConnectionStatus, nullptr};
    handler_ = std::move(handler);
    // A new handler replaces the previous one. The fresh serial keeps the old handle, when
    // destroyed later, from removing its successor.
    handlerSerial_ = nextSerial_++;
    return {0, std::make_unique<HandlerHandle>(*this, handlerSerial_)};
}

GlobalShortcuts::Result GlobalKeyGrab::bind(const Shortcut& shortcut) {
    if (!usable())
        return {noConnectionStatus, nullptr};
    // Released before grabbing: a grab of the same keys would go with the old one.
    const auto bound =
        std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& grab) { return grab.id == shortcut.id; });
    // The old binding is gone from here on, even if a later step fails and the id ends up unbound.
    // Its handle then finds no grab with its serial and does nothing.
    if (bound != grabs_.end())
        releaseGrab(bound);
    const auto combination = parseTrigger(shortcut.preferredTrigger);
    if (!combination)
        return {unsupportedStatus, nullptr};

    xcb_connection_t* c = connection_->get();
    // Looked up afresh each time: the keyboard mapping may have changed since the last one.
    KeySymbolsPtr symbols(xcb_key_symbols_alloc(c));
    if (!symbols)
        return {noConnectionStatus, nullptr};
    Grab grab{.serial = nextSerial_++,
              .id = shortcut.id,
              .trigger = shortcut.preferredTrigger,
              .modifiers = combination->modifiers,
              .numLockMask = findNumLockMask()};
    grab.variants = lockVariants(grab.modifiers, grab.numLockMask);
    // One keysym can sit on several keycodes, and all of them are grabbed. The list ends with
    // XCB_NO_SYMBOL, and duplicates are skipped so no key is grabbed twice.
    if (XcbReplyPtr<xcb_keycode_t> codes{xcb_key_symbols_get_keycode(symbols.get(), combination->keysym)}) {
        for (const xcb_keycode_t* code = codes.get(); *code != XCB_NO_SYMBOL; ++code)
            if (std::find(grab.keycodes.begin(), grab.keycodes.end(), *code) == grab.keycodes.end())
                grab.keycodes.push_back(*code);
    }
    if (grab.keycodes.empty())
        return {unsupportedStatus, nullptr}; // this keyboard has no such key

    // All grabs are sent before the first check, so they need not wait for one another. Two
    // keycodes with four variants make eight requests.
    std::vector<xcb_void_cookie_t> cookies;
    for (const xcb_keycode_t code : grab.keycodes)
        for (const std::uint16_t variant : grab.variants)
            cookies.push_back(xcb_grab_key_checked(c, 0, connection_->root(), variant, code,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    // Keeps the first X error code as the status, typically 10 (BadAccess) when another client
    // already holds the combination. The loop goes on after an error so that every cookie is
    // checked.
    int status = 0;
    for (const xcb_void_cookie_t cookie : cookies) {
        XcbErrorPtr error(xcb_request_check(c, cookie));
        if (error && status == 0)
            status = error->error_code;
    }
    // A lost connection answers every check with "no error".
    if (!usable())
        status = noConnectionStatus;
    // The round trips may have queued events that the socket will not announce again.
    QTimer::singleShot(0, this, &GlobalKeyGrab::readEvents);
    // A grab is all or nothing: if one variant is refused, the others are released too, or the
    // shortcut would work only in some lock states.
    if (status != 0) {
        ungrab(grab); // only releases the variants we did get
        xcb_flush(c);
        return {status, nullptr};
    }
    grabs_.push_back(std::move(grab));
    return {0, std::make_unique<GrabHandle>(*this, grabs_.back().serial)};
}

// Gives the trigger text exactly as it was passed to bind(), or a null string when the id is not
// bound.
QString GlobalKeyGrab::boundTrigger(const QString& id) const {
    const auto it =
        std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& grab) { return grab.id == id; });
    return it == grabs_.end() ? QString() : it->trigger;
}

void GlobalKeyGrab::readEvents() {
    if (!connection_)
        return;
    // The queue is emptied before anything is handled, because spotting auto-repeat needs a look
    // at the next event. Errors of unchecked requests, such as the ungrabs, also arrive here, with
    // type 0, and are passed over.
    std::vector<XcbEventPtr> events;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_->get()))
        events.emplace_back(event);
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& event = *events[i];
        if (responseType(event) == XCB_KEY_RELEASE && i + 1 < events.size() &&
            responseType(*events[i + 1]) == XCB_KEY_PRESS) {
            const auto& release = reinterpret_cast<const xcb_key_release_event_t&>(event);
            const auto& press = reinterpret_cast<const xcb_key_press_event_t&>(*events[i + 1]);
            // Auto-repeat of a held key comes as a release and a press at the same instant;
            // a hot key held down counts once, as one press.
            if (release.detail == press.detail && release.time == press.time) {
                // Skips the press as well as its release, so the handler is not called again for a
                // key that is still down.
                ++i;
                continue;
            }
        }
        if (responseType(event) == XCB_KEY_PRESS)
            dispatchPress(reinterpret_cast<const xcb_key_press_event_t&>(event));
    }
    // A closed connection keeps the socket readable forever; stop listening instead of spinning.
    if (!connection_->isAlive() && notifier_)
        notifier_->setEnabled(false);
}

void GlobalKeyGrab::dispatchPress(const xcb_key_press_event_t& event) const {
    if (!handler_)
        return;
    for (const Grab& grab : grabs_) {
        const auto locks = static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | grab.numLockMask);
        // Drops mouse buttons and lock keys from the state before comparing. With NumLock on 0x10,
        // a state of 0x15 becomes 0x05 and matches a Control+Shift grab. Other extra modifiers
        // make the match fail.
        if ((event.state & keyModifierBits & ~locks) != grab.modifiers ||
            std::find(grab.keycodes.begin(), grab.keycodes.end(), event.detail) == grab.keycodes.end())
            continue;
        const ActivationHandler handler = handler_; // the handler may replace itself
        handler(grab.id);
        // Only the first matching grab is reported. Returning at once also matters because the
        // handler may bind or release shortcuts, which changes the vector being looped over.
        return;
    }
}

// Uses the keycodes and variants stored at bind time, so it undoes the same grabs even if the
// keyboard map has changed since. It does not flush; the callers do.
void GlobalKeyGrab::ungrab(const Grab& grab) const {
    for (const xcb_keycode_t code : grab.keycodes)
        for (const std::uint16_t variant : grab.variants)
            xcb_ungrab_key(connection_->get(), code, connection_->root(), variant);
}

// An unknown serial is normal: the grab may already have been replaced by a later bind() with the
// same id.
void GlobalKeyGrab::releaseGrab(std::uint64_t serial) {
    const auto it = std::find_if(grabs_.begin(), grabs_.end(),
                                 [serial](const Grab& grab) { return grab.serial == serial; });
    if (it != grabs_.end())
        releaseGrab(it);
}

// The record is erased even when the connection is gone and there is nothing to ungrab. The
// iterator is invalid afterwards.
void GlobalKeyGrab::releaseGrab(std::vector<Grab>::iterator grab) {
    if (usable()) {
        ungrab(*grab);
        xcb_flush(connection_->get());
    }
    grabs_.erase(grab);
}

void GlobalKeyGrab::releaseHandler(std::uint64_t serial) {
    // A handle of a replaced handler carries an older serial and leaves the current one in place.
    if (serial == handlerSerial_)
        handler_ = nullptr;
}

// NumLock is Mod2 on nearly every keyboard map, but the map is what decides.
std::uint16_t GlobalKeyGrab::findNumLockMask() const {
    xcb_connection_t* c = connection_->get();
    const auto cookie = xcb_get_modifier_mapping(c);
    XcbReplyPtr<xcb_get_modifier_mapping_reply_t> mapping(xcb_get_modifier_mapping_reply(c, cookie, nullptr));
    KeySymbolsPtr symbols(xcb_key_symbols_alloc(c));
    // Mod2 is the fallback when the map cannot be read, when no key produces Num_Lock, or when
    // that key is on no modifier.
    if (!mapping || !symbols)
        return XCB_MOD_MASK_2;
    XcbReplyPtr<xcb_keycode_t> numLock(xcb_key_symbols_get_keycode(symbols.get(), XK_Num_Lock));
    if (!numLock)
        return XCB_MOD_MASK_2;
    // The reply holds eight rows, Shift, Lock, Control and Mod1 to Mod5, of keycodes_per_modifier
    // entries each. With 4 per row, Mod2 is row 4 and starts at index 16; a match there returns 1
    // << 4 = 0x10. The pointer leads into mapping, which must stay alive while it is used.
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mapping.get());
    const int perModifier = mapping->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8; ++modifier)
        for (int k = 0; k < perModifier; ++k) {
            const xcb_keycode_t code = codes[modifier * perModifier + k];
            // A code of 0 marks an unused slot in the row and is skipped.
            for (const xcb_keycode_t* n = numLock.get(); code != 0 && *n != XCB_NO_SYMBOL; ++n)
                if (*n == code)
                    return static_cast<std::uint16_t>(1u << modifier);
        }
    return XCB_MOD_MASK_2;
}

} // namespace platform::x11
