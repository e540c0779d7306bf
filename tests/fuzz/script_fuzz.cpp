// The harness's script reader on any text.
#include "platform/harness/harness.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A refused script must come with a reason; a refusal with an empty error traps, which the fuzzer
// reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<mh::ScriptCommand> commands;
    std::string error;
    if (!mh::parseScript(std::string(reinterpret_cast<const char*>(data), size), "fuzz", commands, error) &&
        error.empty())
        __builtin_trap();
    return 0;
}
