#pragma once
// Lowered priority for long conversions that run on the main thread.
//
// This is a hook with no effect: an unprivileged Linux process can lower its nice value
// but never raise it again, so a conversion could not return to normal priority. The
// scope marks where the work runs, so a scheduler-aware version can be put in later.

namespace platform {

class IdlePriorityScope {
public:
    IdlePriorityScope();
    ~IdlePriorityScope();
    IdlePriorityScope(const IdlePriorityScope&) = delete;
    IdlePriorityScope& operator=(const IdlePriorityScope&) = delete;
};

// Number of idle-priority scopes open now (tests check that conversions close theirs).
int IdlePriorityDepth();

} // namespace platform
