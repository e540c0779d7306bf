/*
 * Turns each event into one JSON line and hands it to the open file, the sink callback or both;
 * with neither, write() does nothing.
 */
#include "platform/core/trace.h"

#include <cmath>

namespace mh
{

Trace::~Trace()
{
    if (file_ && ownsFile_)
        std::fclose(file_);
}

bool Trace::open(const std::string& path)
{
    if (path == "-")
    {
        // stdout stays unowned, so the destructor leaves it open.
        file_ = stdout;
        return true;
    }
    file_ = std::fopen(path.c_str(), "w");
    ownsFile_ = file_ != nullptr;
    return file_ != nullptr;
}

void Trace::write(const std::string& event, const TraceFields& fields)
{
    if (!isOn())
        return;
    TraceFields line = TraceFields::object();
    double t = clock ? clock() : 0;
    line["t"] = static_cast<long long>(std::llround(t));
    line["ev"] = event;
    for (auto it = fields.begin(); it != fields.end(); ++it)
        line[it.key()] = it.value();
    std::string text = line.dump();
    if (file_)
    {
        std::fputs(text.c_str(), file_);
        std::fputc('\n', file_);
        // Flushed line by line, so a crash loses no finished line.
        std::fflush(file_);
    }
    if (sink)
        sink(text);
}

} // namespace mh
