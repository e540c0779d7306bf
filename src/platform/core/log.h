#pragma once
// The debug log: one line per message, to stderr unless a sink is set (tests capture it). Each
// engine owns one and hands it to what it runs, so two engines side by side keep their lines apart.

#include <functional>
#include <string>

namespace mh
{

class Log
{
public:
    using Sink = std::function<void(const std::string&)>;

    void write(const std::string& message) const;
    /// Replaces where the lines go; an empty function restores stderr.
    void setSink(Sink sink) { sink_ = std::move(sink); }

private:
    Sink sink_;
};

} // namespace mh
