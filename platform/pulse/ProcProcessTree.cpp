/*
 * Answers questions about a process by reading its folder under root_ afresh on each call, so
 * nothing is cached and an answer can be stale once the process exits. The member functions build
 * the path and read the text, while the static parsers work on text alone and need no real proc. A
 * file that cannot be opened reads as empty text, which the parsers turn into "unknown" like any
 * malformed content.
 */
#include "platform/pulse/ProcProcessTree.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <limits.h>
#include <string_view>

namespace platform::pulse {

namespace {

std::string readSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::string text;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return text;
}

std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

ProcProcessTree::ProcProcessTree(std::string procRoot)
    : root_(std::move(procRoot)) {}

std::optional<pid_t> ProcProcessTree::parentFromStat(const std::string& statLine) {
    // Searching from the end finds the parenthesis that closes the name even if the name holds
    // one: "42 (a) b) S 7 1" leaves " S 7 1", which gives 7.
    const auto close = statLine.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    // After the name: " S PPID ...".
    std::size_t pos = close + 1;
    auto skipSpaces = [&] {
        while (pos < statLine.size() && statLine[pos] == ' ')
            ++pos;
    };
    skipSpaces();
    if (pos >= statLine.size())
        return std::nullopt;
    ++pos; // the state letter
    skipSpaces();
    pid_t parent = 0;
    const char* first = statLine.data() + pos;
    const char* last = statLine.data() + statLine.size();
    const auto [end, error] = std::from_chars(first, last, parent);
    // Zero passes, as the kernel reports it for a process without a parent; ProcessTree::isWithin
    // ends its walk there.
    if (error != std::errc{} || end == first || parent < 0)
        return std::nullopt;
    return parent;
}

std::string ProcProcessTree::applicationScopeFromCgroup(const std::string& cgroupText) {
    // Lines are "hierarchy-ID:controllers:path"; the unified one is "0::path".
    std::string path;
    std::size_t begin = 0;
    while (begin < cgroupText.size()) {
        std::size_t end = cgroupText.find('\n', begin);
        if (end == std::string::npos)
            end = cgroupText.size();
        const std::string_view line(cgroupText.data() + begin, end - begin);
        begin = end + 1;
        const auto first = line.find(':');
        // Only the first two colons split the line, so a path may contain colons itself.
        const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos)
            continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view where = line.substr(second + 1);
        // The unified path wins wherever its line stands: it overwrites a systemd path found
        // earlier, and a later systemd line only fills an empty path.
        if (line.substr(0, first) == "0" && controllers.empty())
            path = where;
        else if (controllers == "name=systemd" && path.empty())
            path = where;
    }
    const auto slash = path.rfind('/');
    const std::string_view leaf =
        slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    // Only a scope of its own is one application instance: a service or a slice is shared.
    if (!leaf.starts_with("app-") || !leaf.ends_with(".scope") || leaf.size() <= 10)
        return {};
    // The length check above needs something between the 4 characters of "app-" and the 6 of
    // ".scope". The whole path is returned, not just the leaf.
    return path;
}

std::string ProcProcessTree::applicationScopeOf(pid_t pid) const {
    if (pid <= 0)
        return {};
    return applicationScopeFromCgroup(readSmallFile(root_ + "/" + std::to_string(pid) + "/cgroup"));
}

std::optional<pid_t> ProcProcessTree::parentOf(pid_t pid) const {
    if (pid <= 0)
        return std::nullopt;
    return parentFromStat(readSmallFile(root_ + "/" + std::to_string(pid) + "/stat"));
}

std::string ProcProcessTree::programOf(pid_t pid) const {
    if (pid <= 0)
        return {};
    const std::string dir = root_ + "/" + std::to_string(pid);
    char target[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length.
    const auto length = readlink((dir + "/exe").c_str(), target, sizeof target - 1);
    if (length > 0) {
        std::string path(target, static_cast<std::size_t>(length));
        constexpr std::string_view deleted = " (deleted)";
        // Linux appends this mark once the executable is unlinked or replaced, so "/usr/bin/foo
        // (deleted)" still gives "foo".
        if (path.size() > deleted.size() && path.ends_with(deleted))
            path.resize(path.size() - deleted.size());
        return baseName(path);
    }
    // Another user's process hides its executable but not its (shortened) command name.
    std::string comm = readSmallFile(dir + "/comm");
    // The kernel ends comm with a newline, which would defeat comparisons by name.
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r'))
        comm.pop_back();
    return comm;
}

} // namespace platform::pulse
