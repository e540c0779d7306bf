/*
 * Walks the argument list once, writing each option straight into out and stopping at the first
 * bad one. Options with a value share one lambda that fetches the next argument, and the numeric
 * ones pass its text to a second lambda that checks the range. Options that are absent leave their
 * fields as the caller passed them in. The rule that ties options to --headless is checked after
 * the loop, so the order of the options does not matter.
 */
#include "app/options.h"

#include <cstdio>

namespace mh
{

const char* usageText()
{
    return "usage: mirrorhop [--headless] [--size WxH] [--seed N] [--script FILE] [--trace FILE|-]\n"
           "                 [--shots DIR] [--data-dir DIR] [--config FILE] [--fps N] [--until MS]\n"
           "                 [--offline] [--device apple|android] [--autoplay] [--facebook FILE]\n"
           "benchmarks:      [--stats FILE] [--render-frames]\n";
}

// On false, out may already hold the options before the bad one, so use it only after true. On
// success error is left untouched.
bool parseCommandLine(const std::vector<std::string>& args, CommandLine& out, std::string& error)
{
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        // Moves the loop's own index forward, so the value is not read again as an option. The
        // next argument is taken whatever it looks like, which lets "--trace -" through.
        auto value = [&](std::string& v)
        {
            if (i + 1 >= args.size())
            {
                error = a + " needs a value";
                return false;
            }
            v = args[++i];
            // An empty text in a field means "not given", as the check after the loop relies on,
            // so it cannot also be a value.
            if (v.empty())
            {
                error = a + " needs a value, not an empty text";
                return false;
            }
            return true;
        };
        auto whole = [&](const std::string& text, long long lo, long long hi, long long& v)
        {
            try
            {
                size_t used = 0;
                v = std::stoll(text, &used);
                // stoll stops at the first character that is no digit: "12x" converts to 12 with
                // used 2 of 3 and is refused here. Text without digits or too big for long long
                // throws, and ends at the same message.
                if (used == text.size() && v >= lo && v <= hi)
                    return true;
            }
            catch (...)
            {
            }
            error = a + ": \"" + text + "\" is not a whole number from " + std::to_string(lo) + " to " +
                    std::to_string(hi);
            return false;
        };
        std::string v;
        long long n = 0;
        if (a == "--headless")
            out.headless = true;
        else if (a == "--offline")
            out.offline = true;
        else if (a == "--autoplay")
            out.autoplay = true;
        else if (a == "--help" || a == "-h")
            out.help = true;
        else if (a == "--size")
        {
            if (!value(v))
                return false;
            int w = 0, h = 0;
            char x = 0, extra = 0;
            // The fourth conversion only detects trailing text: "1080x1920" yields 3, "1080x1920p"
            // yields 4 and "1080" yields 1.
            if (std::sscanf(v.c_str(), "%d%c%d%c", &w, &x, &h, &extra) != 3 || (x != 'x' && x != 'X') ||
                w < 64 || h < 64 || w > 8192 || h > 8192)
            {
                error = "--size: \"" + v + "\" is not WxH (64 to 8192 pixels each)";
                return false;
            }
            out.width = w;
            out.height = h;
            out.sizeGiven = true;
        }
        else if (a == "--seed")
        {
            // The limit lies below the largest long long, and the lower bound 0 makes the cast to
            // unsigned lossless.
            if (!value(v) || !whole(v, 0, 4000000000000000000LL, n))
                return false;
            out.seed = static_cast<uint64_t>(n);
            out.seedGiven = true;
        }
        else if (a == "--fps")
        {
            if (!value(v) || !whole(v, 1, 1000, n))
                return false;
            out.fps = static_cast<int>(n);
        }
        else if (a == "--until")
        {
            // At most one day, 86,400,000 ms. Negative values are refused, so -1 keeps its meaning
            // of "not given".
            if (!value(v) || !whole(v, 0, 1000LL * 3600 * 24, n))
                return false;
            out.until = static_cast<double>(n);
        }
        else if (a == "--device")
        {
            if (!value(v))
                return false;
            if (v != "apple" && v != "android")
            {
                error = "--device: \"" + v + "\" is neither apple nor android";
                return false;
            }
            out.device = v;
        }
        else if (a == "--script")
        {
            if (!value(out.script))
                return false;
        }
        else if (a == "--trace")
        {
            if (!value(out.trace))
                return false;
        }
        else if (a == "--render-frames")
            out.renderFrames = true;
        else if (a == "--stats")
        {
            if (!value(out.stats))
                return false;
        }
        else if (a == "--shots")
        {
            if (!value(out.shots))
                return false;
        }
        else if (a == "--data-dir")
        {
            if (!value(out.dataDir))
                return false;
        }
        else if (a == "--config")
        {
            if (!value(out.config))
                return false;
        }
        else if (a == "--facebook")
        {
            if (!value(out.facebook))
                return false;
        }
        else
        {
            error = "unknown option \"" + a + "\"";
            return false;
        }
    }
    // An --until of 0 counts as given, hence >= 0 and not > 0.
    if (!out.headless && (!out.script.empty() || !out.shots.empty() || out.until >= 0 || !out.stats.empty() ||
                          out.renderFrames))
    {
        error = "--script, --shots, --until, --stats and --render-frames need --headless";
        return false;
    }
    return true;
}

} // namespace mh
