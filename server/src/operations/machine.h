#pragma once
// What this process may use of the machine it runs on.

namespace mh
{

// The cores this process may run on (its CPU affinity, e.g. under taskset or a container's cpuset), at
// least one; the machine's core count says nothing about a server pinned to three of them.
unsigned usableCores();

// The open-descriptor limit (RLIMIT_NOFILE), first raised to the hard limit when that is higher.
unsigned long raiseDescriptorLimit();

} // namespace mh
