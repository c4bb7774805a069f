/*
 * Creates a System V segment, maps it here, has the X server attach it by id, then marks it for
 * removal, so that only the attachments keep it alive.
 */
#include "platform/x11/ShmSegment.h"

#include "platform/dispatch/Error.h"

#include <sys/ipc.h>
#include <sys/shm.h>

namespace platform::x11 {

namespace {

Error shmError() {
    return Error(QStringLiteral("Kormaq.X11.CaptureStream"), 4,
                 QStringLiteral("Shared memory with the X server is not available."));
}

} // namespace

ShmSegment::ShmSegment(xcb_connection_t* connection, std::size_t size)
    : size_(size) {
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0)
        throw shmError();
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        // System V segments outlive their process, so one that could not be mapped has to be
        // removed by hand.
        shmctl(id, IPC_RMID, nullptr);
        throw shmError();
    }
    memory_.reset(static_cast<std::uint8_t*>(address), [](std::uint8_t* mapped) { shmdt(mapped); });

    const xcb_shm_seg_t seg = xcb_generate_id(connection);
    // Waits for the server's answer: the id must not be removed before the server has attached.
    XcbErrorPtr error(xcb_request_check(
        connection, xcb_shm_attach_checked(connection, seg, static_cast<std::uint32_t>(id), 0)));
    // Once the server holds it, the segment needs no name: it vanishes with its last user,
    // even if we crash.
    shmctl(id, IPC_RMID, nullptr);
    if (error)
        throw shmError();
    // Wrapped only after success, so a refused attach is never detached; memory_ unmaps itself
    // when the constructor throws.
    seg_ = XcbShmSeg(connection, seg);
}

ShmSegment::~ShmSegment() {
    seg_.reset();
}

} // namespace platform::x11
