// Which H.264 encoder a session is built on: hardware where its device is, libx264 after it,
// and the next candidate when one does not open.
#include "platform/codec/H264Encoder.h"
#include "platform/dispatch/Error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform::codec;

namespace {

// Keeps the order of the candidates, which is the order in which they are tried.
std::vector<std::string> names(const std::vector<H264EncoderCandidate>& candidates) {
    std::vector<std::string> out;
    for (const auto& candidate : candidates)
        out.push_back(candidate.name);
    return out;
}

TEST(H264EncoderChoice, HardwareWhoseDeviceIsThereComesFirstAndLibx264Last) {
    struct Case {
        H264EncoderDevices devices;
        const char* forced;
        std::vector<std::string> expected;
    };
    const std::string node = "/dev/dri/renderD128";
    // With both devices present the order is VAAPI, NVENC, QSV, then libx264. An empty forced name
    // counts as none. A forced encoder is the only candidate, even when its device is missing, so
    // nothing stands behind it as a fallback.
    const std::vector<Case> cases{
        {{}, nullptr, {"libx264"}},
        {{node, false}, nullptr, {"h264_vaapi", "h264_qsv", "libx264"}},
        {{{}, true}, nullptr, {"h264_nvenc", "libx264"}},
        {{node, true}, "", {"h264_vaapi", "h264_nvenc", "h264_qsv", "libx264"}},
        {{node, true}, "libx264", {"libx264"}},
        {{}, "h264_vaapi", {"h264_vaapi"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.devices.renderNode + (c.devices.nvidia ? " nvidia" : "") + " forced " +
                     (c.forced ? c.forced : "none"));
        const auto candidates = H264Encoder::candidates(c.devices, c.forced);
        EXPECT_EQ(names(candidates), c.expected);
        // libx264 is fed planar YUV420P and the hardware encoders NV12. Only VAAPI carries the
        // render node's path; QSV is offered because of the same node but has an empty device.
        for (const auto& candidate : candidates) {
            EXPECT_EQ(candidate.softwareFormat,
                      candidate.name == "libx264" ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12);
            EXPECT_EQ(candidate.device,
                      candidate.name == "h264_vaapi" ? c.devices.renderNode : std::string());
        }
    }
}

H264EncoderSettings settings() {
    H264EncoderSettings s;
    s.width = 320;
    s.height = 240;
    s.timescale = 1'000'000'000;
    return s;
}

TEST(H264EncoderChoice, AnEncoderThatDoesNotOpenGivesWayToTheNext) {
    // A VAAPI device that is not there fails while its device is opened.
    const std::vector<H264EncoderCandidate> candidates{
        {"h264_vaapi", AV_PIX_FMT_NV12, "/nonexistent/renderD128"},
        {"no_such_encoder", AV_PIX_FMT_NV12, {}},
        {"libx264", AV_PIX_FMT_YUV420P, {}},
    };
    const auto session = H264Encoder::create(
        settings(), [](int, platform::EncodedPacketRef) {}, candidates);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->encoderName(), "libx264");
    EXPECT_EQ(session->width(), 320);
}

TEST(H264EncoderChoice, WhenNoneOpensTheErrorIsTheLastOnes) {
    const std::vector<H264EncoderCandidate> candidates{
        {"h264_vaapi", AV_PIX_FMT_NV12, "/nonexistent/renderD128"},
        {"no_such_encoder", AV_PIX_FMT_NV12, {}},
    };
    try {
        H264Encoder::create(
            settings(), [](int, platform::EncodedPacketRef) {}, candidates);
        FAIL() << "a session without an encoder";
    } catch (const platform::Error& error) {
        // Both candidates fail, each with its own error. The code expected here belongs to the
        // unknown name, which was tried last, and not to the VAAPI device that failed before it.
        EXPECT_EQ(error.code(), AVERROR_ENCODER_NOT_FOUND);
    }
}

} // namespace
