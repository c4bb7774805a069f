#pragma once

#include <pipewire/pipewire.h>

#include <memory>
#include <utility>

namespace platform::wayland {

/// pw_init, once per process, before anything else of libpipewire is used. Any thread.
void initialisePipeWire();

struct PipeWireThreadLoopDelete {
    void operator()(pw_thread_loop* loop) const noexcept { pw_thread_loop_destroy(loop); }
};
struct PipeWireContextDelete {
    void operator()(pw_context* context) const noexcept { pw_context_destroy(context); }
};
struct PipeWireCoreDelete {
    void operator()(pw_core* core) const noexcept { pw_core_disconnect(core); }
};
struct PipeWireRegistryDelete {
    void operator()(pw_registry* registry) const noexcept {
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    }
};
struct PipeWireStreamDelete {
    void operator()(pw_stream* stream) const noexcept { pw_stream_destroy(stream); }
};

using PipeWireThreadLoopPtr = std::unique_ptr<pw_thread_loop, PipeWireThreadLoopDelete>;
using PipeWireContextPtr = std::unique_ptr<pw_context, PipeWireContextDelete>;
using PipeWireCorePtr = std::unique_ptr<pw_core, PipeWireCoreDelete>;
using PipeWireRegistryPtr = std::unique_ptr<pw_registry, PipeWireRegistryDelete>;
using PipeWireStreamPtr = std::unique_ptr<pw_stream, PipeWireStreamDelete>;

/// A listener's place in an object's hook list, taken out again when it goes. Must go before
/// the object it listens to: declare it after that object's handle.
class SpaHook {
public:
    SpaHook() = default;
    ~SpaHook() { reset(); }
    SpaHook(const SpaHook&) = delete;
    SpaHook& operator=(const SpaHook&) = delete;

    spa_hook* get() noexcept { return &hook_; }
    void reset() noexcept {
        if (hook_.link.prev)
            spa_hook_remove(&hook_);
        hook_ = {};
    }

private:
    spa_hook hook_{};
};

/// A timer or event source on a loop; destroyed on the loop's thread or while it does not run.
class LoopSource {
public:
    LoopSource() = default;
    LoopSource(pw_loop* loop, spa_source* source)
        : loop_(loop)
        , source_(source) {}
    ~LoopSource() { reset(); }
    LoopSource(LoopSource&& other) noexcept
        : loop_(other.loop_)
        , source_(std::exchange(other.source_, nullptr)) {}
    LoopSource& operator=(LoopSource&& other) noexcept {
        if (this != &other) {
            reset();
            loop_ = other.loop_;
            source_ = std::exchange(other.source_, nullptr);
        }
        return *this;
    }

    spa_source* get() const noexcept { return source_; }
    explicit operator bool() const noexcept { return source_ != nullptr; }
    void reset() noexcept {
        if (source_)
            pw_loop_destroy_source(loop_, source_);
        source_ = nullptr;
    }

private:
    pw_loop* loop_ = nullptr;
    spa_source* source_ = nullptr;
};

} // namespace platform::wayland
