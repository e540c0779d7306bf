#pragma once
// The trace: JSON lines, one event a line, each beginning with the virtual time "t" and the event
// name "ev", the other keys in the order they were given.

#include <cstdio>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace mh
{

using TraceFields = nlohmann::ordered_json;

class Trace
{
public:
    Trace() = default;
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    /// Writes to a file, or stdout for "-". Returns false when the file cannot be opened.
    bool open(const std::string& path);
    bool isOn() const { return file_ != nullptr || static_cast<bool>(sink); }
    /// Writes {"t":now,"ev":event, ...fields}.
    void write(const std::string& event, const TraceFields& fields = TraceFields::object());
    /// The clock the time stamps come from (ms).
    std::function<double()> clock;
    /// Receives every line as well (tests).
    std::function<void(const std::string&)> sink;

private:
    FILE* file_ = nullptr;
    bool ownsFile_ = false;
};

} // namespace mh
