/*
 * Keeps a plain count of open scopes, raised on construction and lowered on destruction.
 */
#include "platform/gdi/process_priority.h"

namespace platform {
namespace {
int g_depth = 0;
}

IdlePriorityScope::IdlePriorityScope() {
    ++g_depth;
}
IdlePriorityScope::~IdlePriorityScope() {
    --g_depth;
}
int IdlePriorityDepth() {
    return g_depth;
}

} // namespace platform
