/*
 * Asks the kernel what this process may use, and answers with a usable number even when a call
 * fails.
 */
#include "operations/machine.h"

#include <sched.h>
#include <sys/resource.h>

namespace mh
{

unsigned usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    int n = CPU_COUNT(&set);
    return n > 0 ? static_cast<unsigned>(n) : 1u;
}

unsigned long raiseDescriptorLimit()
{
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return 1024;
    if (rl.rlim_cur < rl.rlim_max)
    {
        rlimit raised = rl;
        raised.rlim_cur = rl.rlim_max;
        // rl takes the higher limit only once the kernel has accepted it, so the result is the
        // limit in force.
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            rl = raised;
    }
    return rl.rlim_cur == RLIM_INFINITY ? 1'000'000ul : static_cast<unsigned long>(rl.rlim_cur);
}

} // namespace mh
