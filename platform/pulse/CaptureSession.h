#pragma once

#include "platform/pulse/MonitorStream.h"
#include "platform/pulse/PulseHandles.h"
#include "platform/pulse/ServerConnection.h"
#include "platform/pulse/SinkInputDescription.h"
#include "platform/pulse/SinkInputFilter.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace platform::pulse {

class AudioDelivery;

/// One capture on the sound server: follows the server's sink inputs, keeps a MonitorStream on
/// each one the filter accepts, and has the delivery mix every 10 ms. Every member is touched
/// only on the connection's loop thread (its callbacks) or with the loop locked; the callbacks
/// copy what they get and queue it for the AudioDelivery.
class CaptureSession {
public:
    CaptureSession(SinkInputFilter filter, std::shared_ptr<AudioDelivery> delivery);
    /// Closes (see close()).
    ~CaptureSession();

    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    /// The starting thread. Connects and subscribes; on failure everything is already released
    /// and the reason says why.
    std::optional<QString> open(int timeoutMs);

    /// Any thread but the loop's. Ends the loop thread, then releases every server object.
    void close() noexcept;

private:
    void onReady();
    void consider(const SinkInputDescription& input);
    void requestSinkInput(std::uint32_t index);
    void createStream(std::uint32_t sinkInput, std::uint32_t sink, const char* monitorSource);
    void removeStream(std::uint32_t sinkInput);
    void onChunk(const MonitorStream& stream, MonitorStream::Chunk chunk);
    void onTick();
    void onServerLost(const QString& reason);

    static void tickCallback(pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata);
    static void subscribeCallback(pa_context*, pa_subscription_event_type_t type, std::uint32_t index,
                                  void* userdata);
    static void sinkInputInfoCallback(pa_context*, const pa_sink_input_info* info, int eol, void* userdata);
    static void sinkInfoCallback(pa_context*, const pa_sink_info* info, int eol, void* userdata);
    static void clientInfoCallback(pa_context*, const pa_client_info* info, int eol, void* userdata);

    SinkInputFilter filter_;
    std::shared_ptr<AudioDelivery> delivery_;

    ServerConnection connection_;
    PaTimeEventPtr tick_;
    bool lost_ = false;
    std::map<std::uint32_t, std::unique_ptr<MonitorStream>> streams_;
    /// Sink inputs waiting for their sink's monitor name, with the sink asked about.
    std::map<std::uint32_t, std::uint32_t> waitingForSink_;
    /// Sink inputs that do not say whose they are, waiting for their client's properties (native
    /// PipeWire streams under pipewire-pulse carry them on the client only), by client.
    std::multimap<std::uint32_t, SinkInputDescription> waitingForClient_;
    std::map<std::uint32_t, int> attempts_;
};

} // namespace platform::pulse
