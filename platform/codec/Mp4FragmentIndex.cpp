/*
 * Turns a fragmented MP4 recording into a plain one inside the same file, without moving a byte of
 * media. indexInPlace walks the top-level boxes, keeps the movie box in memory and lets
 * readFragment collect the samples of each whole moof and mdat pair into a map by track id.
 * buildMovie then writes a new movie box from the old one and that map, with writeTables producing
 * the sample tables. The result is appended after the last whole fragment, and only then is the
 * front of the file overwritten so that players find the new index. That order matters: until the
 * last write the old movie box still describes the fragments, so an interrupted pass can be run
 * again.
 */
#include "platform/codec/Mp4FragmentIndex.h"

#include "platform/dispatch/Error.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::codec::Mp4FragmentIndex {

namespace {

// Packs four characters into the big-endian number that a box type reads as: "moov" gives
// 0x6D6F6F76. The array reference of length five accepts only four-character literals, and the
// step through uint8_t keeps a negative char from spreading its sign bits.
constexpr std::uint32_t fourcc(const char (&name)[5]) {
    return (std::uint32_t(std::uint8_t(name[0])) << 24) | (std::uint32_t(std::uint8_t(name[1])) << 16) |
           (std::uint32_t(std::uint8_t(name[2])) << 8) | std::uint32_t(std::uint8_t(name[3]));
}

// Codes below zero are chosen here: -2 when no usable movie box was found, -3 for a damaged or
// oversized one, -4 when the file ends during a read. Positive codes are errno values that come
// through systemError.
Error indexError(int code, const QString& text) {
    return Error(QStringLiteral("Kormaq.Mp4FragmentIndex"), code, text);
}

Error systemError(int error, const char* what) {
    return indexError(error, QString::fromUtf8(what) + QStringLiteral(": ") +
                                 QString::fromLocal8Bit(std::strerror(error)));
}

// Closes the descriptor on each way out of indexInPlace, whether by return or by exception; -1
// means there is nothing to close.
struct FileCloser {
    int fd = -1;
    ~FileCloser() {
        if (fd >= 0)
            ::close(fd);
    }
};

/// Big-endian reads over a byte range; a read past the end yields zero and marks it bad.
class Reader {
public:
    // Borrows the bytes, so the buffer must outlive the reader and must not be resized meanwhile.
    Reader(const std::uint8_t* data, std::size_t size)
        : data_(data)
        , size_(size) {}

    bool good() const { return good_; }
    std::size_t position() const { return position_; }
    // Cannot wrap below zero, because skip and read keep position_ at or below size_.
    std::size_t remaining() const { return size_ - position_; }
    void skip(std::size_t count) {
        if (count > remaining()) {
            good_ = false;
            position_ = size_;
        } else {
            position_ += count;
        }
    }
    // A failed read also moves to the end, so later reads fail too and yield zero. Callers can
    // therefore read a whole group of fields and test good() once afterwards.
    std::uint64_t read(int bytes) {
        if (static_cast<std::size_t>(bytes) > remaining()) {
            good_ = false;
            position_ = size_;
            return 0;
        }
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value = (value << 8) | data_[position_++];
        return value;
    }
    std::uint32_t u32() { return static_cast<std::uint32_t>(read(4)); }
    std::uint64_t u64() { return read(8); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
    bool good_ = true;
};

/// A box inside a buffer: its type and where its payload lies.
struct Box {
    std::uint32_t type = 0;
    // All three positions count from the start of the buffer, not from the parent box, so they
    // index the buffer directly.
    std::size_t begin = 0; // the header's first byte
    std::size_t payload = 0;
    std::size_t end = 0;
};

/// The boxes directly inside [begin, end) of `bytes`; stops at the first that does not fit.
std::vector<Box> children(const std::vector<std::uint8_t>& bytes, std::size_t begin, std::size_t end) {
    // `begin` must not exceed `end`, since the loop subtracts them unsigned. Boxes found before a
    // misfit are still returned, so callers look for the ones they need instead of trusting the
    // list to be complete.
    std::vector<Box> boxes;
    std::size_t at = begin;
    while (end - at >= 8) {
        Reader header(bytes.data() + at, end - at);
        std::uint64_t size = header.u32();
        Box box;
        box.type = header.u32();
        // A size of 1 announces a 64-bit size after the type, which makes the header 16 bytes
        // long; a size of 0 means the box runs to the end of its container.
        if (size == 1)
            size = header.u64();
        else if (size == 0)
            size = end - at;
        // A size smaller than the header just read is refused. Besides being malformed it could
        // leave `at` in place and make the loop endless; with the check each round advances by at
        // least 8 bytes.
        if (!header.good() || size < header.position() || size > end - at)
            break;
        box.begin = at;
        box.payload = at + header.position();
        box.end = at + static_cast<std::size_t>(size);
        boxes.push_back(box);
        at = box.end;
    }
    return boxes;
}

// Returns the first match as a pointer into `boxes`, so the vector has to stay alive and unchanged
// while the pointer is used. Null means that the type is not there.
const Box* find(const std::vector<Box>& boxes, std::uint32_t type) {
    const auto found =
        std::find_if(boxes.begin(), boxes.end(), [type](const Box& b) { return b.type == type; });
    return found == boxes.end() ? nullptr : &*found;
}

/// Big-endian writes, with boxes whose sizes are filled in when they are closed.
class Writer {
public:
    void u8(std::uint8_t v) { bytes.push_back(v); }
    void u32(std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    void u64(std::uint64_t v) {
        u32(static_cast<std::uint32_t>(v >> 32));
        u32(static_cast<std::uint32_t>(v));
    }
    void raw(const std::uint8_t* data, std::size_t size) { bytes.insert(bytes.end(), data, data + size); }
    // Writes a zero size as a placeholder and returns where it stands; close() needs that
    // position. Boxes nest by closing the inner one before the outer one.
    std::size_t open(std::uint32_t type) {
        const std::size_t at = bytes.size();
        u32(0);
        u32(type);
        return at;
    }
    // Opens a box that starts with a version byte and 24 bits of flags, and pushes its position on
    // `stack` for the caller to close and pop.
    void openFull(std::uint32_t type, std::uint8_t version, std::uint32_t flags,
                  std::vector<std::size_t>& stack) {
        stack.push_back(open(type));
        u32((std::uint32_t(version) << 24) | (flags & 0xFFFFFF));
    }
    void close(std::size_t at) {
        // The size counts the header as well: a box opened at 100 with 12 bytes of payload ends at
        // 120 and gets the size 20.
        const auto size = static_cast<std::uint32_t>(bytes.size() - at);
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    }
    // Overwrites four bytes that were already written and never grows the buffer, so the field
    // must exist before it is patched.
    void patch32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    }
    void patch64(std::size_t at, std::uint64_t v) {
        patch32(at, static_cast<std::uint32_t>(v >> 32));
        patch32(at + 4, static_cast<std::uint32_t>(v));
    }

    std::vector<std::uint8_t> bytes;
};

struct Sample {
    // Position in the file, not in the fragment. It stays valid in the new index because the media
    // is never moved.
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t duration = 0;
    std::int32_t compositionOffset = 0;
    bool sync = true;
};

// A run of samples that lie back to back in the file. Each non-empty trun becomes one chunk.
struct Chunk {
    std::uint64_t offset = 0;
    std::uint32_t count = 0;
};

// Values for samples that carry none of their own. They come from the track's trex box, and a tfhd
// box may override them for one fragment.
struct TrackDefaults {
    std::uint32_t duration = 0;
    std::uint32_t size = 0;
    std::uint32_t flags = 0;
};

struct TrackSamples {
    TrackDefaults defaults;
    std::vector<Sample> samples;
    std::vector<Chunk> chunks;
    // The tfdt time as stored in the file. In a track it is the first one seen and serves as the
    // zero point; in a fragment being read it is that fragment's own start.
    std::optional<std::uint64_t> firstDecodeTime;
    std::uint64_t decodeTime = 0; // relative to the first fragment's
    std::uint64_t mediaDuration() const { return decodeTime; }
    /// Where the last sample shown ends, in media time: composition offsets shift it past the
    /// decode times.
    std::uint64_t presentationEnd() const {
        // Three samples of duration 10 with composition offsets 10, 20 and 0 decode at 0, 10 and
        // 20 and end on screen at 20, 40 and 30. The result is 40, although the decode times end
        // at 30. Starting from zero keeps the result from being negative.
        std::int64_t end = 0;
        std::int64_t dts = 0;
        for (const Sample& s : samples) {
            end = std::max(end, dts + s.compositionOffset + static_cast<std::int64_t>(s.duration));
            dts += s.duration;
        }
        return static_cast<std::uint64_t>(end);
    }
};

// The bit in a sample's flags that marks it as not a sync sample, so a set bit means that decoding
// cannot start there.
constexpr std::uint32_t nonSyncFlag = 0x00010000;

/// The samples of one fragment, checked against the media data that follows it; false when the
/// fragment is not whole.
bool readFragment(const std::vector<std::uint8_t>& moof, std::uint64_t moofOffset, std::uint64_t dataBegin,
                  std::uint64_t dataEnd, std::map<std::uint32_t, TrackSamples>& tracks) {
    // Samples gather here first and join `tracks` only once the whole fragment has passed. A false
    // return therefore leaves `tracks` as it was, and the earlier fragments stay usable.
    std::map<std::uint32_t, TrackSamples> added;
    std::uint64_t previousDataEnd = moofOffset;
    // The boxes are searched from byte 8, so the moof must have the short header; indexInPlace
    // stops before calling with a longer one.
    for (const Box& traf : children(moof, 8, moof.size())) {
        if (traf.type != fourcc("traf"))
            continue;
        const std::vector<Box> parts = children(moof, traf.payload, traf.end);
        const Box* tfhd = find(parts, fourcc("tfhd"));
        if (!tfhd)
            return false;
        Reader header(moof.data() + tfhd->payload, tfhd->end - tfhd->payload);
        const std::uint32_t tfhdFlags = header.u32() & 0xFFFFFF;
        const std::uint32_t trackId = header.u32();
        const auto known = tracks.find(trackId);
        // Known tracks are those with a trex box, from which indexInPlace filled the map. A
        // fragment for another track has no defaults to start from and is refused.
        if (known == tracks.end())
            return false;
        TrackDefaults defaults = known->second.defaults;
        // Where data offsets count from: the start of the moof if the flag asks for it, otherwise
        // the end of the previous traf's data, which for the first traf is the moof's start too.
        // An explicit base in the box overrides both.
        std::uint64_t base = (tfhdFlags & 0x020000) ? moofOffset : previousDataEnd;
        if (tfhdFlags & 0x01)
            base = header.u64();
        // The optional fields follow each other in a fixed order without tags. This one, the
        // sample description index, is not used but must still be read, or the defaults after it
        // would be taken from the wrong bytes.
        if (tfhdFlags & 0x02)
            header.u32();
        if (tfhdFlags & 0x08)
            defaults.duration = header.u32();
        if (tfhdFlags & 0x10)
            defaults.size = header.u32();
        if (tfhdFlags & 0x20)
            defaults.flags = header.u32();
        if (!header.good())
            return false;

        // A second traf for the same track adds to the same entry, which keeps its samples in file
        // order.
        TrackSamples& into = added[trackId];
        if (const Box* tfdt = find(parts, fourcc("tfdt"))) {
            Reader time(moof.data() + tfdt->payload, tfdt->end - tfdt->payload);
            const std::uint32_t version = time.u32() >> 24;
            into.firstDecodeTime = version == 1 ? time.u64() : time.u32();
        }

        // Moves along sample by sample. A trun without an offset of its own continues where the
        // one before it ended.
        std::uint64_t dataOffset = base;
        for (const Box& trun : parts) {
            if (trun.type != fourcc("trun"))
                continue;
            Reader run(moof.data() + trun.payload, trun.end - trun.payload);
            const std::uint32_t versionFlags = run.u32();
            const std::uint32_t flags = versionFlags & 0xFFFFFF;
            const bool signedOffsets = (versionFlags >> 24) == 1;
            const std::uint32_t count = run.u32();
            // The offset is signed and relative to `base`. With base 5000 and offset 120, samples
            // of 300 and 200 bytes lie at 5120 and 5420, and the next run would continue at 5620.
            if (flags & 0x01)
                dataOffset = base + static_cast<std::int64_t>(static_cast<std::int32_t>(run.u32()));
            std::optional<std::uint32_t> firstFlags;
            if (flags & 0x04)
                firstFlags = run.u32();
            Chunk chunk{dataOffset, count};
            // When samples carry their own fields, a count larger than the box can hold ends the
            // loop at the first failed read, and the check after the loop then refuses the
            // fragment.
            for (std::uint32_t i = 0; i < count && run.good(); ++i) {
                Sample sample;
                sample.offset = dataOffset;
                sample.duration = (flags & 0x100) ? run.u32() : defaults.duration;
                sample.size = (flags & 0x200) ? run.u32() : defaults.size;
                // The sample's own flags are read even if the first-sample flags replace them
                // next, because the fields behind them depend on the reader's position.
                std::uint32_t sampleFlags = (flags & 0x400) ? run.u32() : defaults.flags;
                if (i == 0 && firstFlags)
                    sampleFlags = *firstFlags;
                if (flags & 0x800) {
                    const std::uint32_t value = run.u32();
                    // Version 1 stores signed offsets. Version 0 stores unsigned ones, which are
                    // capped at INT32_MAX so that a huge value does not turn negative.
                    sample.compositionOffset =
                        signedOffsets ? static_cast<std::int32_t>(value)
                                      : static_cast<std::int32_t>(std::min<std::uint32_t>(value, INT32_MAX));
                }
                sample.sync = (sampleFlags & nonSyncFlag) == 0;
                // Each sample must lie inside the payload of the mdat that follows the moof. One
                // byte outside rejects the whole fragment, so the index never points into another
                // box.
                if (sample.offset < dataBegin || sample.offset + sample.size > dataEnd)
                    return false;
                dataOffset += sample.size;
                into.samples.push_back(sample);
            }
            if (!run.good())
                return false;
            // An empty run adds no chunk, so the chunk counts still add up to the number of
            // samples.
            if (count > 0)
                into.chunks.push_back(chunk);
        }
        previousDataEnd = dataOffset;
    }

    // The fragment is whole: its samples join the tracks.
    for (auto& [trackId, fragment] : added) {
        TrackSamples& track = tracks[trackId];
        if (fragment.firstDecodeTime) {
            if (!track.firstDecodeTime)
                track.firstDecodeTime = fragment.firstDecodeTime;
            // The minimum stops the unsigned subtraction at zero when a fragment claims to start
            // before the first one. Example: with a first time of 9000 and 12000 here, `start` is
            // 3000; if the track's samples reach only 2900, the last one grows by 100.
            const std::uint64_t start =
                *fragment.firstDecodeTime - std::min(*fragment.firstDecodeTime, *track.firstDecodeTime);
            // A hole in the track stretches the sample before it, as a plain file has no gaps.
            if (start > track.decodeTime && !track.samples.empty())
                track.samples.back().duration += static_cast<std::uint32_t>(start - track.decodeTime);
            // Time only moves forward. A fragment that starts before the track's current end is
            // appended there instead of overlapping it.
            track.decodeTime = std::max(track.decodeTime, start);
        }
        for (const Sample& sample : fragment.samples)
            track.decodeTime += sample.duration;
        // Samples and chunks are appended together and in the same order. The tables hold no other
        // link between them: a chunk's samples are simply the next `count` in the list.
        track.samples.insert(track.samples.end(), fragment.samples.begin(), fragment.samples.end());
        track.chunks.insert(track.chunks.end(), fragment.chunks.begin(), fragment.chunks.end());
    }
    return true;
}

// Converts between time scales, rounding to the nearest tick: 1024 ticks at 48000 become 13 at
// 600, from 12.8. The product is formed in 128 bits because a 64-bit duration times a scale can
// overflow. A zero source scale yields 0 rather than a division by zero.
std::uint64_t rescale(std::uint64_t value, std::uint32_t from, std::uint32_t to) {
    if (from == 0)
        return 0;
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(value) * to + from / 2) / from);
}

/// The duration field of a version-0/1 full box whose duration follows `leading` bytes of
/// version 0 (created, modified, and timescale or track id) and `leading1` of version 1.
struct DurationField {
    // Counts from the start of the buffer the box was parsed from. buildMovie shifts it to the
    // copy before patching.
    std::size_t at = 0;
    // True for version 1 boxes, whose duration takes eight bytes instead of four.
    bool wide = false;
};

DurationField durationField(const std::vector<std::uint8_t>& bytes, const Box& box, std::size_t leading,
                            std::size_t leading1) {
    const bool wide = bytes[box.payload] == 1;
    // The 4 skips the version byte and the flags. For a version 0 mvhd with 12 leading bytes the
    // field lies 16 bytes into the payload.
    return {box.payload + 4 + (wide ? leading1 : leading), wide};
}

// `at` must lie within the buffer; with fewer than four bytes left after it the result is 0.
std::uint32_t readU32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    Reader r(bytes.data() + at, bytes.size() - at);
    return r.u32();
}

/// Runs of equal values of one field, as (count, value): the form of stts and ctts.
template <typename Value>
std::vector<std::pair<std::uint32_t, Value>> runsOf(const std::vector<Sample>& samples,
                                                    Value Sample::*field) {
    // Durations 10, 10, 12 become (2, 10) and (1, 12). Only neighbours are merged, because the
    // order of the runs is what ties them to the samples.
    std::vector<std::pair<std::uint32_t, Value>> runs;
    for (const Sample& s : samples) {
        if (!runs.empty() && runs.back().second == s.*field)
            ++runs.back().first;
        else
            runs.emplace_back(1, s.*field);
    }
    return runs;
}

// Writes the boxes that belong in stbl after the stsd, which the caller has already copied.
// `stack` holds one open box at a time, since none of these tables nest.
void writeTables(Writer& out, const TrackSamples& track) {
    std::vector<std::size_t> stack;
    const std::vector<Sample>& samples = track.samples;

    // stts: runs of equal durations
    out.openFull(fourcc("stts"), 0, 0, stack);
    const auto runs = runsOf(samples, &Sample::duration);
    out.u32(static_cast<std::uint32_t>(runs.size()));
    for (const auto& [count, duration] : runs) {
        out.u32(count);
        out.u32(duration);
    }
    out.close(stack.back());
    stack.pop_back();

    // Without a ctts box, presentation and decode times are equal, so the table is needed only if
    // some offset differs from zero.
    const bool hasOffsets =
        std::any_of(samples.begin(), samples.end(), [](const Sample& s) { return s.compositionOffset != 0; });
    if (hasOffsets) {
        // Version 1 makes the offsets signed. It is used only when one is negative, since the same
        // bits would read as a huge delay in version 0.
        const bool negative = std::any_of(samples.begin(), samples.end(),
                                          [](const Sample& s) { return s.compositionOffset < 0; });
        out.openFull(fourcc("ctts"), negative ? 1 : 0, 0, stack);
        const auto offsets = runsOf(samples, &Sample::compositionOffset);
        out.u32(static_cast<std::uint32_t>(offsets.size()));
        for (const auto& [count, offset] : offsets) {
            out.u32(count);
            out.u32(static_cast<std::uint32_t>(offset));
        }
        out.close(stack.back());
        stack.pop_back();
    }

    // A missing stss means that each sample is a sync sample, so the table is written only when at
    // least one is not.
    if (!std::all_of(samples.begin(), samples.end(), [](const Sample& s) { return s.sync; })) {
        out.openFull(fourcc("stss"), 0, 0, stack);
        const std::size_t countAt = out.bytes.size();
        // The number of entries is known only after the loop, so a zero holds its place. Samples
        // count from 1: sync samples at indices 0 and 3 are listed as 1 and 4, with a count of 2.
        out.u32(0);
        std::uint32_t count = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (samples[i].sync) {
                out.u32(static_cast<std::uint32_t>(i + 1));
                ++count;
            }
        }
        out.patch32(countAt, count);
        out.close(stack.back());
        stack.pop_back();
    }

    out.openFull(fourcc("stsc"), 0, 0, stack);
    // An entry is written only where the number of samples per chunk changes. Chunks of 30, 30 and
    // 12 samples give (1, 30) and (3, 12), and a reader applies each entry up to the next one's
    // first chunk.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> perChunk; // first chunk, samples
    for (std::size_t i = 0; i < track.chunks.size(); ++i)
        if (perChunk.empty() || perChunk.back().second != track.chunks[i].count)
            perChunk.emplace_back(static_cast<std::uint32_t>(i + 1), track.chunks[i].count);
    out.u32(static_cast<std::uint32_t>(perChunk.size()));
    for (const auto& [first, count] : perChunk) {
        out.u32(first);
        out.u32(count);
        // The sample description index: the chunks all refer to the first entry of the copied
        // stsd.
        out.u32(1);
    }
    out.close(stack.back());
    stack.pop_back();

    out.openFull(fourcc("stsz"), 0, 0, stack);
    const bool uniform =
        !samples.empty() && std::all_of(samples.begin(), samples.end(),
                                        [&](const Sample& s) { return s.size == samples.front().size; });
    // A shared size goes into this header field and no table follows; a zero here announces a
    // table with one size per sample.
    out.u32(uniform ? samples.front().size : 0);
    out.u32(static_cast<std::uint32_t>(samples.size()));
    if (!uniform)
        for (const Sample& s : samples)
            out.u32(s.size);
    out.close(stack.back());
    stack.pop_back();

    // One chunk beyond 4 GiB switches the whole table to 64-bit offsets, because a single box
    // cannot mix the two widths.
    const bool wide = std::any_of(track.chunks.begin(), track.chunks.end(),
                                  [](const Chunk& c) { return c.offset > UINT32_MAX; });
    out.openFull(wide ? fourcc("co64") : fourcc("stco"), 0, 0, stack);
    out.u32(static_cast<std::uint32_t>(track.chunks.size()));
    for (const Chunk& c : track.chunks) {
        if (wide)
            out.u64(c.offset);
        else
            out.u32(static_cast<std::uint32_t>(c.offset));
    }
    out.close(stack.back());
    stack.pop_back();
}

/// The movie index of the fragments: the writer's own movie box, its empty sample tables
/// replaced by the fragments' samples and its durations filled in, without the fragment
/// declarations.
std::vector<std::uint8_t> buildMovie(const std::vector<std::uint8_t>& moov,
                                     const std::map<std::uint32_t, TrackSamples>& tracks) {
    // Reads `moov` from byte 8, so the box must have the short header; indexInPlace refuses a
    // longer one beforehand. Damage is reported by throwing, which is harmless to the recording
    // because nothing has been written to it yet.
    const std::vector<Box> top = children(moov, 8, moov.size());
    const Box* mvhd = find(top, fourcc("mvhd"));
    if (!mvhd || mvhd->end - mvhd->payload < 32)
        throw indexError(-3, QStringLiteral("The recording's movie header is damaged."));
    const bool mvhdWide = moov[mvhd->payload] == 1;
    // The scale follows the created and modified times, which take 4 bytes each in version 0 and 8
    // each in version 1.
    const std::uint32_t movieScale = readU32(moov, mvhd->payload + 4 + (mvhdWide ? 16 : 8));

    Writer out;
    const std::size_t movieAt = out.open(fourcc("moov"));
    std::uint64_t movieDuration = 0;
    std::optional<DurationField> movieDurationField;
    for (const Box& box : top) {
        // The mvex box is what declares a movie as fragmented, and indexInPlace takes its absence
        // as the sign of a plain file.
        if (box.type == fourcc("mvex"))
            continue;
        if (box.type == fourcc("mvhd")) {
            const std::size_t at = out.bytes.size();
            out.raw(moov.data() + box.begin, box.end - box.begin);
            DurationField field = durationField(moov, box, 12, 20);
            // Moves the position from the source buffer to the copy, keeping the distance from the
            // start of the box. The value itself has to wait until the tracks below are done, as
            // the movie lasts as long as its longest track.
            field.at = at + (field.at - box.begin);
            movieDurationField = field;
            continue;
        }
        if (box.type != fourcc("trak")) {
            out.raw(moov.data() + box.begin, box.end - box.begin);
            continue;
        }

        // One track, copied with its sample tables made from the fragments.
        const std::vector<Box> trak = children(moov, box.payload, box.end);
        const Box* tkhd = find(trak, fourcc("tkhd"));
        const Box* mdia = find(trak, fourcc("mdia"));
        if (!tkhd || !mdia)
            throw indexError(-3, QStringLiteral("A track of the recording is damaged."));
        const bool tkhdWide = moov[tkhd->payload] == 1;
        const std::uint32_t trackId = readU32(moov, tkhd->payload + 4 + (tkhdWide ? 16 : 8));
        const auto samples = tracks.find(trackId);
        if (samples == tracks.end() || samples->second.samples.empty())
            continue; // a track that never got a sample is left out, as the plain writer does
        const TrackSamples& track = samples->second;

        const std::vector<Box> media = children(moov, mdia->payload, mdia->end);
        const Box* mdhd = find(media, fourcc("mdhd"));
        if (!mdhd)
            throw indexError(-3, QStringLiteral("A track of the recording is damaged."));
        const bool mdhdWide = moov[mdhd->payload] == 1;
        const std::uint32_t mediaScale = readU32(moov, mdhd->payload + 4 + (mdhdWide ? 16 : 8));
        // Two ends that can differ: mediaDuration is the sum of the decode durations and goes into
        // mdhd, while shownEnd includes composition offsets and limits the edit list.
        const std::uint64_t mediaDuration = track.mediaDuration();
        const std::uint64_t shownEnd = track.presentationEnd();

        const std::size_t trakAt = out.open(fourcc("trak"));
        std::optional<DurationField> trackDurationField;
        // Stands if the track has no edit list; otherwise the sum of the edits replaces it below.
        // Track and edit durations use the movie's scale, the mdhd duration the track's own.
        std::uint64_t trackDuration = rescale(mediaDuration, mediaScale, movieScale);
        for (const Box& part : trak) {
            if (part.type == fourcc("tkhd")) {
                const std::size_t at = out.bytes.size();
                out.raw(moov.data() + part.begin, part.end - part.begin);
                // In tkhd the duration comes after created, modified, the track id and four
                // reserved bytes: 16 bytes in version 0, 24 in version 1.
                DurationField field = durationField(moov, part, 16, 24);
                // Example: a version 0 tkhd at 708 has its duration at 736. If the copy starts at
                // 500, the field to patch is at 528. The patch waits until the other parts are
                // done, because an edts box may still change trackDuration.
                field.at = at + (field.at - part.begin);
                trackDurationField = field;
            } else if (part.type == fourcc("edts")) {
                // The edit that shows the media ends where the media ends.
                const std::vector<Box> edits = children(moov, part.payload, part.end);
                const Box* elst = find(edits, fourcc("elst"));
                // The box is rebuilt around a copy of its elst, whose entries are then patched in
                // place; its size and number of entries stay the same.
                const std::size_t edtsAt = out.open(fourcc("edts"));
                if (elst) {
                    const std::size_t elstAt = out.bytes.size();
                    out.raw(moov.data() + elst->begin, elst->end - elst->begin);
                    Reader list(moov.data() + elst->payload, elst->end - elst->payload);
                    const bool wide = (list.u32() >> 24) == 1;
                    const std::uint32_t count = list.u32();
                    std::uint64_t total = 0;
                    for (std::uint32_t i = 0; i < count && list.good(); ++i) {
                        // Where this entry's duration lies in the output. It must be taken before
                        // the reads below, which move the reader on to the next entry.
                        const std::size_t entryAt = elstAt + (elst->payload - elst->begin) + list.position();
                        const std::uint64_t duration = wide ? list.u64() : list.u32();
                        const std::int64_t mediaTime = wide ? static_cast<std::int64_t>(list.u64())
                                                            : static_cast<std::int32_t>(list.u32());
                        list.u32(); // rate
                        std::uint64_t shown = duration;
                        // A negative media time marks an empty edit, a pause before the media
                        // starts. It keeps its stored duration and still counts towards the total.
                        if (mediaTime >= 0) {
                            const std::uint64_t rest =
                                shownEnd -
                                std::min<std::uint64_t>(shownEnd, static_cast<std::uint64_t>(mediaTime));
                            // With shownEnd 92000, a media time of 2000 and scales of 90000 and
                            // 1000, the remaining 90000 ticks become 1000. An empty edit of 500
                            // before it makes the track 1500 long. An edit that starts after the
                            // end of the media gets 0.
                            shown = rescale(rest, mediaScale, movieScale);
                            if (wide)
                                out.patch64(entryAt, shown);
                            else
                                out.patch32(entryAt, static_cast<std::uint32_t>(
                                                         std::min<std::uint64_t>(shown, UINT32_MAX)));
                        }
                        total += shown;
                    }
                    trackDuration = total;
                }
                out.close(edtsAt);
            } else if (part.type == fourcc("mdia")) {
                const std::size_t mdiaAt = out.open(fourcc("mdia"));
                for (const Box& m : media) {
                    if (m.type == fourcc("mdhd")) {
                        // Unlike the track and movie durations, this one is already final, so the
                        // copy is patched at once. A 32-bit field is capped at its largest value
                        // instead of wrapping round.
                        const std::size_t at = out.bytes.size();
                        out.raw(moov.data() + m.begin, m.end - m.begin);
                        DurationField field = durationField(moov, m, 12, 20);
                        field.at = at + (field.at - m.begin);
                        if (field.wide)
                            out.patch64(field.at, mediaDuration);
                        else
                            out.patch32(field.at, static_cast<std::uint32_t>(
                                                      std::min<std::uint64_t>(mediaDuration, UINT32_MAX)));
                    } else if (m.type == fourcc("minf")) {
                        const std::size_t minfAt = out.open(fourcc("minf"));
                        for (const Box& i : children(moov, m.payload, m.end)) {
                            // Only the sample table box is remade. Its siblings, such as the data
                            // reference, are copied byte for byte.
                            if (i.type != fourcc("stbl")) {
                                out.raw(moov.data() + i.begin, i.end - i.begin);
                                continue;
                            }
                            const std::size_t stblAt = out.open(fourcc("stbl"));
                            const std::vector<Box> tables = children(moov, i.payload, i.end);
                            // The stsd, which describes the coding format, is the one table kept
                            // from the old stbl; without it the samples could not be decoded. The
                            // others are replaced by the ones made from the fragments.
                            const Box* stsd = find(tables, fourcc("stsd"));
                            if (!stsd)
                                throw indexError(-3,
                                                 QStringLiteral("A track of the recording has no format."));
                            out.raw(moov.data() + stsd->begin, stsd->end - stsd->begin);
                            writeTables(out, track);
                            out.close(stblAt);
                        }
                        out.close(minfAt);
                    } else {
                        out.raw(moov.data() + m.begin, m.end - m.begin);
                    }
                }
                out.close(mdiaAt);
            } else {
                out.raw(moov.data() + part.begin, part.end - part.begin);
            }
        }
        // Done after the loop so that the result does not depend on whether tkhd or edts comes
        // first in the track.
        if (trackDurationField) {
            if (trackDurationField->wide)
                out.patch64(trackDurationField->at, trackDuration);
            else
                out.patch32(trackDurationField->at,
                            static_cast<std::uint32_t>(std::min<std::uint64_t>(trackDuration, UINT32_MAX)));
        }
        movieDuration = std::max(movieDuration, trackDuration);
        out.close(trakAt);
    }
    if (movieDurationField) {
        if (movieDurationField->wide)
            out.patch64(movieDurationField->at, movieDuration);
        else
            out.patch32(movieDurationField->at,
                        static_cast<std::uint32_t>(std::min<std::uint64_t>(movieDuration, UINT32_MAX)));
    }
    out.close(movieAt);
    // The move is spelled out because `bytes` is a member: returning it plainly would copy the
    // whole index.
    return std::move(out.bytes);
}

void readExactly(int fd, std::vector<std::uint8_t>& into, std::uint64_t offset, std::size_t size) {
    // pread may deliver less than asked for, so the loop goes on from `done` and repeats a call
    // that a signal interrupted. It takes an explicit offset and leaves the descriptor's own
    // position alone.
    into.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, into.data() + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw systemError(errno, "Cannot read the recording");
        // Zero bytes before `size` is reached means that the file is now shorter than when its
        // size was taken.
        if (got == 0)
            throw indexError(-4, QStringLiteral("The recording ended while it was read."));
        done += static_cast<std::size_t>(got);
    }
}

/// 0, or the errno of the failed write.
int writeExactly(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    // The error is returned rather than thrown because indexInPlace treats a full disk differently
    // from other failures. Part of the data may already be in the file by then.
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return errno;
        done += static_cast<std::size_t>(put);
    }
    return 0;
}

// The header of a box in the file, without its contents. `size` includes the header of 8 or 16
// bytes and may reach past the end of the file, so callers compare it before reading.
struct TopBox {
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t header = 0;
};

/// The top-level box at `offset`, if its header is in the file.
std::optional<TopBox> topBox(int fd, std::uint64_t offset, std::uint64_t fileSize) {
    // `offset` must not be greater than `fileSize`. Fewer than 8 bytes left is the normal end of
    // the scan as well as the sign of a torn header.
    if (fileSize - offset < 8)
        return std::nullopt;
    std::vector<std::uint8_t> head;
    // Sixteen bytes cover the long header as well; near the end of the file there may be fewer,
    // which matters only if the box needs the 64-bit size.
    readExactly(fd, head, offset, static_cast<std::size_t>(std::min<std::uint64_t>(16, fileSize - offset)));
    Reader r(head.data(), head.size());
    TopBox box;
    box.offset = offset;
    box.size = r.u32();
    box.type = r.u32();
    box.header = 8;
    if (box.size == 1) {
        box.size = r.u64();
        box.header = 16;
        if (!r.good())
            return std::nullopt;
    } else if (box.size == 0) {
        box.size = fileSize - offset;
    }
    // A box smaller than its own header is refused, which also guarantees that the scan moves
    // forward.
    if (box.size < box.header)
        return std::nullopt;
    return box;
}

} // namespace

// Works in three phases: scan and collect, build the index in memory, then write. The file is
// changed only in the last phase, so the results AlreadyPlain and NoPicture, and errors thrown
// before that phase, leave it as it was.
Outcome indexInPlace(const QString& path) {
    FileCloser file;
    // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link, so the
    // rewriting below cannot land in a linked file. O_CLOEXEC keeps the descriptor out of programs
    // the process starts.
    file.fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (file.fd < 0)
        throw systemError(errno, "Cannot open the recording");
    struct stat info {};
    if (::fstat(file.fd, &info) != 0)
        throw systemError(errno, "Cannot read the recording");
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);

    std::optional<TopBox> ftyp;
    std::optional<TopBox> movieBox;
    std::vector<std::uint8_t> moov;
    std::map<std::uint32_t, TrackSamples> tracks;
    std::optional<std::uint32_t> pictureTrack;
    bool sawMediaBeforeMovie = false;
    // End of the last fragment accepted, where the index will go. Bytes after it are cut off
    // before the index is written.
    std::uint64_t fragmentsEnd = 0;
    std::uint64_t fragmentsBegin = 0;

    std::uint64_t at = 0;
    while (std::optional<TopBox> box = topBox(file.fd, at, fileSize)) {
        // False for a box that claims more bytes than the file has, as the last one does when
        // recording stopped in the middle of it.
        const bool whole = box->size <= fileSize - box->offset;
        if (box->type == fourcc("ftyp") && whole && !ftyp) {
            ftyp = box;
        } else if (box->type == fourcc("moov") && whole && !movieBox) {
            // The movie box is read into memory as a whole, so a corrupt size must not lead to a
            // huge allocation.
            if (box->size > 64 * 1024 * 1024)
                throw indexError(-3, QStringLiteral("The recording's movie header is too large."));
            readExactly(file.fd, moov, box->offset, static_cast<std::size_t>(box->size));
            const std::vector<Box> top = children(moov, box->header, moov.size());
            const Box* mvex = find(top, fourcc("mvex"));
            // A file that already went through a successful pass ends here: its mdat comes before
            // the new movie box, which has no mvex. Running the pass twice is therefore harmless.
            if (!mvex || sawMediaBeforeMovie)
                return {Outcome::Kind::AlreadyPlain, 0, fileSize};
            for (const Box& trex : children(moov, mvex->payload, mvex->end)) {
                if (trex.type != fourcc("trex"))
                    continue;
                Reader r(moov.data() + trex.payload, trex.end - trex.payload);
                // Skips the version and flags; the read after the track id skips the sample
                // description index.
                r.u32();
                const std::uint32_t id = r.u32();
                r.u32();
                TrackDefaults defaults;
                defaults.duration = r.u32();
                defaults.size = r.u32();
                defaults.flags = r.u32();
                // Creating the entry here is also what makes the track known to readFragment.
                tracks[id].defaults = defaults;
            }
            for (const Box& trak : top) {
                if (trak.type != fourcc("trak"))
                    continue;
                const std::vector<Box> parts = children(moov, trak.payload, trak.end);
                const Box* tkhd = find(parts, fourcc("tkhd"));
                const Box* mdia = find(parts, fourcc("mdia"));
                if (!tkhd || !mdia)
                    continue;
                const std::uint32_t id =
                    readU32(moov, tkhd->payload + 4 + (moov[tkhd->payload] == 1 ? 16 : 8));
                const std::vector<Box> media = children(moov, mdia->payload, mdia->end);
                // The handler type lies 8 bytes into the payload, after version, flags and a
                // reserved field. If several tracks hold video, the last one counts as the
                // picture.
                if (const Box* hdlr = find(media, fourcc("hdlr"));
                    hdlr && readU32(moov, hdlr->payload + 8) == fourcc("vide"))
                    pictureTrack = id;
            }
            // The later steps look for the children from byte 8 on, which would be wrong for a
            // 16-byte header. The check comes after the return for plain files, so those are
            // accepted with either header.
            if (box->header != 8)
                throw indexError(-3, QStringLiteral("The recording's movie header is damaged."));
            movieBox = box;
            fragmentsBegin = fragmentsEnd = box->offset + box->size;
        } else if (box->type == fourcc("moof") && movieBox && whole && box->size <= 16 * 1024 * 1024) {
            std::vector<std::uint8_t> moof;
            readExactly(file.fd, moof, box->offset, static_cast<std::size_t>(box->size));
            // readFragment expects the short header, so the scan ends here and keeps the fragments
            // before this one.
            if (box->header != 8)
                break;
            const std::uint64_t next = box->offset + box->size;
            // The mdat must follow its moof directly and be complete. Only then are the samples
            // worth reading.
            const std::optional<TopBox> mdat = topBox(file.fd, next, fileSize);
            if (!mdat || mdat->type != fourcc("mdat") || mdat->size > fileSize - mdat->offset)
                break; // the media of the last fragment never fully reached the disk
            // A refused fragment ends the scan but not the pass: what the earlier fragments put
            // into `tracks` is still indexed.
            if (!readFragment(moof, box->offset, mdat->offset + mdat->header, mdat->offset + mdat->size,
                              tracks))
                break;
            fragmentsEnd = mdat->offset + mdat->size;
            // Continues behind the pair, so the mdat is never seen by the branches below, which
            // would end the scan on it.
            at = fragmentsEnd;
            continue;
        } else if (box->type == fourcc("mdat") && !movieBox) {
            sawMediaBeforeMovie = true;
        } else if (box->type == fourcc("free") || box->type == fourcc("skip")) {
            // padding
        } else {
            break; // the fragments' random-access table, an index from an earlier pass, or a torn tail
        }
        if (!whole)
            break;
        at = box->offset + box->size;
    }

    if (!movieBox)
        throw indexError(-2, QStringLiteral("The file is not a recording Kormaq can read."));

    Outcome outcome;
    // Counts the fragments only, from the end of the movie box to the end of the last whole pair.
    outcome.keptBytes = fragmentsEnd - fragmentsBegin;
    const auto picture = pictureTrack ? tracks.find(*pictureTrack) : tracks.end();
    // Without a single sync sample a decoder has nowhere to start, so such a track counts as no
    // picture. Returning here leaves the file untouched.
    if (picture == tracks.end() || picture->second.samples.empty() ||
        !std::any_of(picture->second.samples.begin(), picture->second.samples.end(),
                     [](const Sample& s) { return s.sync; })) {
        outcome.kind = Outcome::Kind::NoPicture;
        return outcome;
    }
    {
        const std::vector<Box> top = children(moov, 8, moov.size());
        for (const Box& trak : top) {
            if (trak.type != fourcc("trak"))
                continue;
            const std::vector<Box> parts = children(moov, trak.payload, trak.end);
            const Box* tkhd = find(parts, fourcc("tkhd"));
            const Box* mdia = find(parts, fourcc("mdia"));
            if (!tkhd || !mdia)
                continue;
            if (readU32(moov, tkhd->payload + 4 + (moov[tkhd->payload] == 1 ? 16 : 8)) != *pictureTrack)
                continue;
            const std::vector<Box> media = children(moov, mdia->payload, mdia->end);
            if (const Box* mdhd = find(media, fourcc("mdhd"))) {
                const std::uint32_t scale =
                    readU32(moov, mdhd->payload + 4 + (moov[mdhd->payload] == 1 ? 16 : 8));
                // The length comes from the decode durations: 180000 ticks at a scale of 90000 are
                // 2 seconds. A zero scale leaves the field at its default.
                if (scale > 0)
                    outcome.pictureSeconds = static_cast<double>(picture->second.mediaDuration()) / scale;
            }
        }
    }

    // Built before the file is touched, so damage that makes buildMovie throw costs nothing.
    const std::vector<std::uint8_t> movie = buildMovie(moov, tracks);

    // The torn tail (and the fragments' own table) go first: on a full disk that frees the room
    // the index needs.
    if (::ftruncate(file.fd, static_cast<off_t>(fragmentsEnd)) != 0)
        throw systemError(errno, "Cannot shorten the recording");
    // From here until the last write the file has two movie boxes. If the pass stops in between,
    // the next one reads the first box, ends its scan at the second and cuts that off again.
    if (const int failed = writeExactly(file.fd, movie.data(), movie.size(), fragmentsEnd)) {
        // No room for the index: the fragments stay readable as they are.
        if (::ftruncate(file.fd, static_cast<off_t>(fragmentsEnd)) != 0)
            throw systemError(errno, "Cannot shorten the recording");
        // Only a lack of space, quota or permitted file size counts as an acceptable outcome. By
        // now the partly written index has been cut off, so the recording is fragmented and
        // playable as before.
        if (failed != ENOSPC && failed != EDQUOT && failed != EFBIG)
            throw systemError(failed, "Cannot write the recording's index");
        outcome.kind = Outcome::Kind::KeptFragmented;
        return outcome;
    }

    // Last, in one write: the fragment declarations become padding and the fragments one media
    // box, so the file reads as plain from here on.
    if (movieBox->size < 24)
        throw indexError(-3, QStringLiteral("The recording's movie header is damaged."));
    Writer head;
    std::uint64_t headAt = movieBox->offset;
    // The ftyp is replaced only when it ends exactly where the movie box begins, so that one
    // contiguous write covers both. Otherwise it stays and the write starts at the movie box.
    if (ftyp && ftyp->offset + ftyp->size == movieBox->offset && ftyp->size >= 16 && ftyp->size <= 256) {
        // Brands of a plain file, in the same room.
        std::vector<std::uint8_t> brands;
        readExactly(file.fd, brands, ftyp->offset, static_cast<std::size_t>(ftyp->size));
        const std::uint32_t plain[] = {fourcc("isom"), fourcc("iso2"), fourcc("avc1"), fourcc("mp41")};
        Writer replaced;
        replaced.u32(static_cast<std::uint32_t>(ftyp->size));
        replaced.u32(fourcc("ftyp"));
        replaced.u32(fourcc("isom"));
        replaced.u32(0x200);
        // Size, type, major brand and minor version take 16 bytes, and the rest is room for
        // compatible brands. A 32-byte box has room for four, so each appears once; a larger one
        // repeats the last.
        const std::size_t room = (ftyp->size - 16) / 4;
        for (std::size_t i = 0; i < room; ++i)
            replaced.u32(plain[std::min<std::size_t>(i, 3)]);
        head.bytes = std::move(replaced.bytes);
        headAt = ftyp->offset;
    }
    // The padding covers the old movie box except its last 16 bytes, which become the mdat header.
    // A movie box of 1000 bytes at 32 turns into padding of 984 bytes and an mdat header at 1016.
    head.u32(static_cast<std::uint32_t>(movieBox->size - 16));
    head.u32(fourcc("free"));
    head.bytes.resize(head.bytes.size() + static_cast<std::size_t>(movieBox->size - 24), 0);
    // A size of 1 selects the 64-bit form, so the header takes exactly the 16 bytes left free and
    // recordings over 4 GiB fit.
    head.u32(1);
    head.u32(fourcc("mdat"));
    // The box reaches from its own header to the end of the fragments; in the example, with
    // fragments ending at 50000, that is 48984 bytes. The moof boxes become unused bytes inside
    // it, the sample offsets still hold, and the new movie box follows directly.
    head.u64(fragmentsEnd - (movieBox->offset + movieBox->size - 16));
    if (const int failed = writeExactly(file.fd, head.bytes.data(), head.bytes.size(), headAt))
        throw systemError(failed, "Cannot write the recording's index");
    outcome.kind = Outcome::Kind::Indexed;
    return outcome;
}

} // namespace platform::codec::Mp4FragmentIndex
