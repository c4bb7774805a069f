#pragma once

#include <QString>

#include <cstdint>

namespace platform::codec {

/// Turns a fragmented MPEG-4 file into a plain one in place, without moving its media: the
/// fragments are wrapped into one media-data box and a complete movie index is written after
/// them, so every player, demuxer and editor reads the file as an ordinary MP4. Only the
/// complete fragments at the front of the file count; a torn tail (a crash, a full disk) is cut
/// off. Running it again on a file it already indexed changes nothing.
namespace Mp4FragmentIndex {

struct Outcome {
    enum class Kind {
        /// The file is a plain MP4 now.
        Indexed,
        /// The file was already plain.
        AlreadyPlain,
        /// The fragments are kept, readable as they are, but no index could be written after
        /// them (the disk is full).
        KeptFragmented,
        /// No complete fragment with a picture: nothing worth keeping.
        NoPicture,
    };
    Kind kind = Kind::NoPicture;
    /// The picture's length in seconds, as indexed; 0 for a file that was already plain.
    double pictureSeconds = 0;
    /// Bytes of complete fragments kept.
    std::uint64_t keptBytes = 0;

    bool playable() const { return kind != Kind::NoPicture; }
};

/// Any thread. Throws platform::Error (domain "Kormaq.Mp4FragmentIndex") when the file cannot
/// be read or written, or is not an MP4 written in fragments.
Outcome indexInPlace(const QString& path);

} // namespace Mp4FragmentIndex
} // namespace platform::codec
