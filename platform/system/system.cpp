/*
 * Multiplies the system's page count by its page size, widening both to 64 bits first so the
 * product cannot overflow a narrower long.
 */
#include "platform/system/system.h"

#include <unistd.h>

namespace platform {

std::uint64_t TotalPhysicalMemory() {
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

} // namespace platform
