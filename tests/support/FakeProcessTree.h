/*
 * Answers questions about processes from a fixed map handed over at construction, so that a test
 * decides which pids exist and how they are related.
 */
#pragma once

#include "platform/pulse/ProcessTree.h"

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace kormaq::test {

/// A process tree written down: pid -> (parent, program, application scope).
class FakeProcessTree final : public platform::pulse::ProcessTree {
public:
    struct Process {
        pid_t parent;
        std::string program;
        // Defaults to empty, which is also what an unknown pid yields.
        std::string scope = {};
    };
    explicit FakeProcessTree(std::map<pid_t, Process> processes)
        : processes_(std::move(processes)) {}

    // Only a pid missing from the map gives nullopt; a listed one returns its parent as written,
    // even if that parent has no entry.
    std::optional<pid_t> parentOf(pid_t pid) const override {
        const auto it = processes_.find(pid);
        return it == processes_.end() ? std::nullopt : std::optional<pid_t>(it->second.parent);
    }
    std::string programOf(pid_t pid) const override {
        const auto it = processes_.find(pid);
        return it == processes_.end() ? std::string() : it->second.program;
    }

    std::string applicationScopeOf(pid_t pid) const override {
        const auto it = processes_.find(pid);
        return it == processes_.end() ? std::string() : it->second.scope;
    }

private:
    std::map<pid_t, Process> processes_;
};

} // namespace kormaq::test
