/*
 * Lists the programs that play sound by putting two questions to the sound server, one for its
 * streams and one for its clients, and merging the answers. playbackStreams() blocks the calling
 * thread while callbacks on the connection's loop thread fill a shared Answers object under its
 * mutex; the result is merged only once that thread has ended. group() then works without the
 * server: it drops unwanted streams, joins the rest by program, picks a process and names for each
 * program, and sorts. Stream order matters in it, since the earliest stream that has a value
 * supplies it for the whole program.
 */
#include "platform/pulse/PulseSoundApplications.h"

#include "platform/desktop/DesktopEntryIndex.h"
#include "platform/dispatch/Error.h"
#include "platform/pulse/ProcProcessTree.h"
#include "platform/pulse/ServerConnection.h"
#include "platform/pulse/StreamProperties.h"

#include <QCollator>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>

namespace platform::pulse {

namespace {

const QString errorDomain = QStringLiteral("Kormaq.SoundApplications");
enum ErrorCode { serverUnreachable = 1, noAnswer = 2 };

// Linux keeps 15 bytes of a command name; /proc shows another user's program by that name only.
constexpr std::size_t shortenedCommandLength = 15;
// Bounded, so that a process tree changing under the walk can never keep it going.
constexpr int maximumDepth = 256;

/// The properties that say which program a stream or a client belongs to.
struct Identity {
    SinkInputDescription description;
    std::string iconName;

    static Identity of(const pa_proplist* list) {
        Identity identity;
        identity.description.processId = StreamProperties::processId(list);
        identity.description.processBinary = StreamProperties::text(list, PA_PROP_APPLICATION_PROCESS_BINARY);
        identity.description.applicationName = StreamProperties::text(list, PA_PROP_APPLICATION_NAME);
        identity.description.applicationId = StreamProperties::text(list, PA_PROP_APPLICATION_ID);
        identity.iconName = StreamProperties::text(list, PA_PROP_APPLICATION_ICON_NAME);
        return identity;
    }

    void fillFrom(const Identity& client) {
        auto& d = description;
        const auto& c = client.description;
        // Each field is filled on its own, and what the stream says wins: a stream that names only
        // its binary keeps that and takes the process id from its client.
        if (!d.processId)
            d.processId = c.processId;
        auto fill = [](std::string& mine, const std::string& theirs) {
            if (mine.empty())
                mine = theirs;
        };
        fill(d.processBinary, c.processBinary);
        fill(d.applicationName, c.applicationName);
        fill(d.applicationId, c.applicationId);
        fill(iconName, client.iconName);
    }
};

/// What the server answered, filled in on its loop thread and read by the asking thread.
struct Answers {
    struct SinkInput {
        PulseSoundApplications::PlaybackStream stream;
        Identity identity;
        std::uint32_t client = PA_INVALID_INDEX;
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SinkInput> sinkInputs;
    std::map<std::uint32_t, Identity> clients;
    // Set by the end-of-list call, since an empty list is a full answer too and the container
    // alone cannot tell it from one still on its way.
    bool haveSinkInputs = false;
    bool haveClients = false;
    std::optional<QString> failure;

    // Call with `mutex` held. A failure counts as complete, so the waiting thread wakes at once
    // instead of sitting out the timeout.
    bool complete() const { return failure || (haveSinkInputs && haveClients); }

    void fail(QString reason) {
        std::lock_guard lock(mutex);
        if (!failure)
            failure = std::move(reason);
        changed.notify_all();
    }

    static void sinkInputCallback(pa_context* context, const pa_sink_input_info* info, int eol,
                                  void* userdata) {
        auto* self = static_cast<Answers*>(userdata);
        // Must come before the lock: fail() takes the same mutex, which is not recursive. `info`
        // describes a stream only when `eol` is 0, so both other cases return before it is read.
        if (eol < 0) {
            self->fail(QStringLiteral("The sound server did not list its playing streams: %1")
                           .arg(QString::fromUtf8(pa_strerror(pa_context_errno(context)))));
            return;
        }
        std::lock_guard lock(self->mutex);
        if (eol > 0) {
            self->haveSinkInputs = true;
            self->changed.notify_all();
            return;
        }
        SinkInput input;
        input.identity = Identity::of(info->proplist);
        input.stream.input.index = info->index;
        input.stream.input.sink = info->sink;
        input.stream.corked = info->corked != 0;
        // pa_cvolume_is_muted() holds only when every channel is at zero, so a stream with just
        // its left channel turned down still counts as audible.
        input.stream.muted = info->mute != 0 || pa_cvolume_is_muted(&info->volume) != 0;
        input.stream.serverOwned = info->client == PA_INVALID_INDEX && info->owner_module != PA_INVALID_INDEX;
        input.client = info->client;
        self->sinkInputs.push_back(std::move(input));
    }

    static void clientCallback(pa_context* context, const pa_client_info* info, int eol, void* userdata) {
        auto* self = static_cast<Answers*>(userdata);
        if (eol < 0) {
            self->fail(QStringLiteral("The sound server did not list its clients: %1")
                           .arg(QString::fromUtf8(pa_strerror(pa_context_errno(context)))));
            return;
        }
        std::lock_guard lock(self->mutex);
        if (eol > 0) {
            self->haveClients = true;
            self->changed.notify_all();
            return;
        }
        self->clients[info->index] = Identity::of(info->proplist);
    }
};

QString withoutFinalStop(QString text) {
    while (text.endsWith(u'.'))
        text.chop(1);
    return text;
}

Error listingError(ErrorCode code, const QString& reason) {
    return Error(
        errorDomain, code,
        QStringLiteral("Cannot list the applications that play sound (%1).").arg(withoutFinalStop(reason)));
}

bool equalIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

/// The same program, also where one of the names is a command name the kernel cut short.
bool sameProgram(const std::string& a, const std::string& b) {
    // Two unknown names are no match; otherwise all streams without a binary would end up as one
    // program.
    if (a.empty() || b.empty())
        return false;
    if (a == b)
        return true;
    const auto& shorter = a.size() < b.size() ? a : b;
    const auto& longer = a.size() < b.size() ? b : a;
    // Only a name of exactly 15 bytes can be a cut one: "gnome-shell-cal" matches
    // "gnome-shell-calendar-server", while "firefox", at 7 bytes, does not match "firefox-esr".
    return shorter.size() == shortenedCommandLength && longer.compare(0, shorter.size(), shorter) == 0;
}

/// The topmost ancestor of `pid` that still runs `program`: a browser's main process for the
/// stream of its audio service.
pid_t topOfProgram(pid_t pid, const std::string& program, pid_t ownProcessId, const ProcessTree& processes) {
    pid_t current = pid;
    for (int depth = 0; depth < maximumDepth; ++depth) {
        const auto parent = processes.parentOf(current);
        if (!parent || *parent <= 1 || *parent == current || *parent == ownProcessId)
            break;
        // The climb ends at the first parent that runs something else, even if the same program
        // appears again above it. With 900 under 850 under 800, all running "firefox", and 800
        // under a shell, the result is 800. An empty `program` matches no parent and gives back
        // `pid` itself.
        if (!sameProgram(processes.programOf(*parent), program))
            break;
        current = *parent;
    }
    return current;
}

/// Smallest sets of streams closed under "same program or same application id".
class Groups {
public:
    explicit Groups(std::size_t count)
        : parent_(count) {
        std::iota(parent_.begin(), parent_.end(), std::size_t{0});
    }
    std::size_t find(std::size_t i) {
        // Each step points `i` at its grandparent and moves there, which shortens the path for
        // later calls: with 3 under 2 under 1 under 0, find(3) leaves 3 directly under 1 and
        // returns 0.
        while (parent_[i] != i)
            i = parent_[i] = parent_[parent_[i]];
        return i;
    }
    /// The earlier one stays the representative, so that groups keep the order of their first stream.
    void join(std::size_t a, std::size_t b) {
        // Only roots may be linked. With groups {0, 2} and {1, 3}, join(2, 3) puts root 1 under
        // root 0 and all four share 0; linking 3 itself would leave 1 behind.
        a = find(a);
        b = find(b);
        if (a != b)
            parent_[std::max(a, b)] = std::min(a, b);
    }

private:
    std::vector<std::size_t> parent_;
};

QString firstNonEmpty(const std::vector<const PulseSoundApplications::PlaybackStream*>& members,
                      std::string SinkInputDescription::*field) {
    for (const auto* member : members)
        if (!(member->input.*field).empty())
            return QString::fromStdString(member->input.*field);
    return {};
}

} // namespace

PulseSoundApplications::PulseSoundApplications()
    : PulseSoundApplications(getpid(), std::make_shared<ProcProcessTree>(),
                             std::make_shared<DesktopEntryIndex>()) {}

// A null `processes` falls back to /proc, so list() can dereference `processes_` without a check.
// `entries_` may stay null and is handed to group() as such.
PulseSoundApplications::PulseSoundApplications(pid_t ownProcessId,
                                               std::shared_ptr<const ProcessTree> processes,
                                               std::shared_ptr<DesktopEntryIndex> entries)
    : ownProcessId_(ownProcessId)
    , processes_(processes ? std::move(processes) : std::make_shared<ProcProcessTree>())
    , entries_(std::move(entries)) {}

PulseSoundApplications::~PulseSoundApplications() = default;

std::vector<SoundApplication> PulseSoundApplications::list() {
    return group(playbackStreams(), ownProcessId_, *processes_, entries_.get());
}

std::vector<PulseSoundApplications::PlaybackStream> PulseSoundApplications::playbackStreams() {
    // Declared first so that it outlives the connection, whose loop thread fills it in.
    Answers answers;
    ServerConnection connection([&answers](const QString& reason) { answers.fail(reason); });
    const auto failure = connection.open(timeoutMs, [&] {
        pa_context* context = connection.context();
        const PaOperationPtr inputs(
            pa_context_get_sink_input_info_list(context, &Answers::sinkInputCallback, &answers));
        const PaOperationPtr clients(
            pa_context_get_client_info_list(context, &Answers::clientCallback, &answers));
        // A null operation means that its callback will never come. The failure goes into
        // `answers` and not to open(), so the wait below ends at once and the error thrown is
        // `noAnswer`.
        if (!inputs || !clients)
            answers.fail(QStringLiteral("The sound server refused the question: %1")
                             .arg(QString::fromUtf8(pa_strerror(pa_context_errno(context)))));
    });
    if (failure)
        throw listingError(serverUnreachable, *failure);

    std::optional<QString> unanswered;
    {
        std::unique_lock lock(answers.mutex);
        if (answers.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [&] { return answers.complete(); }))
            unanswered = answers.failure; // a server lost after it answered has still answered
        else
            unanswered = QStringLiteral("The sound server did not answer within %1 ms.").arg(timeoutMs);
    }
    // Outside the lock: a callback still running may be waiting for it. Once the loop has
    // stopped, nothing else touches the answers.
    connection.close();
    if (unanswered)
        throw listingError(noAnswer, *unanswered);

    std::vector<PlaybackStream> streams;
    streams.reserve(answers.sinkInputs.size());
    for (auto& sinkInput : answers.sinkInputs) {
        const auto client = answers.clients.find(sinkInput.client);
        if (client != answers.clients.end())
            sinkInput.identity.fillFrom(client->second);
        PlaybackStream stream = std::move(sinkInput.stream);
        // The identity's description was never given an index or a sink and holds 0 for both.
        // Assigning it whole would wipe the real ones, so they are set aside here and put back
        // afterwards.
        const auto index = stream.input.index;
        const auto sink = stream.input.sink;
        stream.input = std::move(sinkInput.identity.description);
        stream.input.index = index;
        stream.input.sink = sink;
        stream.iconName = std::move(sinkInput.identity.iconName);
        streams.push_back(std::move(stream));
    }
    return streams;
}

std::vector<SoundApplication> PulseSoundApplications::group(std::vector<PlaybackStream> streams,
                                                            pid_t ownProcessId, const ProcessTree& processes,
                                                            DesktopEntryIndex* entries,
                                                            const QLocale& locale) {
    std::vector<PlaybackStream> kept;
    kept.reserve(streams.size());
    for (auto& stream : streams) {
        auto& input = stream.input;
        if (stream.serverOwned)
            continue;
        if (input.processId && ownProcessId > 0 && processes.isWithin(*input.processId, ownProcessId))
            continue;
        // Done before the grouping, which compares this field. The name read here may be a cut
        // one, which is why sameProgram() accepts a 15-byte prefix.
        if (input.processBinary.empty() && input.processId)
            input.processBinary = processes.programOf(*input.processId);
        // Nothing a capture could find it by.
        if (!input.processId && input.processBinary.empty() && input.applicationId.empty())
            continue;
        kept.push_back(std::move(stream));
    }
    // From here on a smaller position in `kept` means a smaller stream index. Groups keeps the
    // smallest position as a group's root, and the first non-empty values below are taken in the
    // same order.
    std::sort(kept.begin(), kept.end(),
              [](const PlaybackStream& a, const PlaybackStream& b) { return a.input.index < b.input.index; });

    Groups groups(kept.size());
    // Every pair is compared, and a match can run through a third stream: if 0 and 1 share a
    // binary and 1 and 2 share an application id, all three form one group, though 0 and 2 have
    // nothing in common.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        for (std::size_t j = i + 1; j < kept.size(); ++j) {
            const auto& a = kept[i].input;
            const auto& b = kept[j].input;
            if (sameProgram(a.processBinary, b.processBinary) ||
                (!a.applicationId.empty() && equalIgnoringCase(a.applicationId, b.applicationId)))
                groups.join(i, j);
        }
    }
    // In the order of each program's oldest stream.
    std::map<std::size_t, std::vector<const PlaybackStream*>> members;
    // These pointers reach into `kept`, which must not grow or be reordered any more. The keys are
    // the groups' roots, so walking the map visits them by first stream.
    for (std::size_t i = 0; i < kept.size(); ++i)
        members[groups.find(i)].push_back(&kept[i]);

    std::vector<SoundApplication> applications;
    applications.reserve(members.size());
    for (const auto& [representative, streamsOfProgram] : members) {
        SoundApplication application;
        application.binary = firstNonEmpty(streamsOfProgram, &SinkInputDescription::processBinary);
        application.applicationId = firstNonEmpty(streamsOfProgram, &SinkInputDescription::applicationId);
        application.name = firstNonEmpty(streamsOfProgram, &SinkInputDescription::applicationName);
        for (const auto* stream : streamsOfProgram) {
            if (application.iconName.isEmpty())
                application.iconName = QString::fromStdString(stream->iconName);
            // One and the same stream has to be both running and audible: a corked stream beside a
            // muted one does not make the program playing. Both still count in `streamCount`.
            application.isPlaying = application.isPlaying || (!stream->corked && !stream->muted);
        }
        application.streamCount = static_cast<int>(streamsOfProgram.size());

        // The main process: of each stream's program, the topmost process; the one that is no
        // other's descendant, the oldest stream's first.
        std::vector<pid_t> tops;
        for (const auto* stream : streamsOfProgram)
            if (stream->input.processId)
                tops.push_back(topOfProgram(*stream->input.processId, stream->input.processBinary,
                                            ownProcessId, processes));
        // With tops 950 and 800, where 950 runs below 800, 950 is passed over and 800 chosen, even
        // if its stream came later. Streams with equal tops do not rule each other out.
        const auto main = std::find_if(tops.begin(), tops.end(), [&](pid_t top) {
            return std::none_of(tops.begin(), tops.end(),
                                [&](pid_t other) { return other != top && processes.isWithin(top, other); });
        });
        application.processId = main != tops.end() ? *main : 0;

        // The desktop entries are searched only while a field is still empty, and an entry fills
        // only the gaps: what a stream said is not replaced.
        if (entries && !application.binary.isEmpty() &&
            (application.applicationId.isEmpty() || application.name.isEmpty() ||
             application.iconName.isEmpty())) {
            if (const auto entry = entries->find(application.binary, application.binary)) {
                if (application.applicationId.isEmpty())
                    application.applicationId = entry->id;
                if (application.name.isEmpty())
                    application.name = entry->name;
                if (application.iconName.isEmpty())
                    application.iconName = entry->icon;
            }
        }
        // Comes after the lookup, so that an entry's id is preferred to the bare binary. With
        // neither binary nor id known, the id stays empty and the process id is what still
        // identifies the program.
        if (application.applicationId.isEmpty())
            application.applicationId = application.binary;
        if (application.name.isEmpty())
            application.name = application.binary.isEmpty() ? application.applicationId : application.binary;
        applications.push_back(std::move(application));
    }
    sort(applications, locale);
    return applications;
}

void PulseSoundApplications::sort(std::vector<SoundApplication>& applications, const QLocale& locale) {
    QCollator collator(locale);
    // Also where the locale is C: "ffplay" and "Firefox" belong together there too.
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(applications.begin(), applications.end(),
                     [&](const SoundApplication& a, const SoundApplication& b) {
                         if (a.isPlaying != b.isPlaying)
                             return a.isPlaying;
                         // Names that differ only in case compare equal here and go on to the id,
                         // which is compared exactly, and then to the process id, so two copies of
                         // one program have a fixed order.
                         if (const int byName = collator.compare(a.name, b.name); byName != 0)
                             return byName < 0;
                         if (const int byId = a.applicationId.compare(b.applicationId); byId != 0)
                             return byId < 0;
                         return a.processId < b.processId;
                     });
}

} // namespace platform::pulse
