/*
 * Turns script text into a checked list of commands and plays them into the engine as virtual time
 * passes. parseScript settles each verb's argument count and ranges, so run() indexes args and
 * converts numbers without testing them again; a Harness therefore needs commands that came
 * through parseScript. runDue walks the list with next_, which persists between calls, hands each
 * due command to run() and puts file and line before a failure's reason. A quit, from the script
 * or the engine, ends the walk in progress.
 */
#include "platform/harness/harness.h"

#include "platform/engine/native.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace mh
{

namespace
{
/// The longest script: a day of virtual time, as --until allows.
constexpr double MAX_SCRIPT_MS = 1000.0 * 3600 * 24;
/// Coordinates beyond this are no place on any screen (canvas units).
constexpr double MAX_COORDINATE = 100000;
// The largest finger id a script may use; it fits an int, so the cast in run() cannot overflow.
constexpr double MAX_FINGER = 1000000;

/// A plain decimal number: digits with at most one point and, when allowed, a leading minus. No
/// exponents, hex, "inf" or "nan", so every accepted value is finite and small.
bool decimal(const std::string& s, double& out, bool negative, bool fraction)
{
    // Skips an allowed minus, which then counts neither as a digit nor towards the length limit.
    size_t i = negative && !s.empty() && s[0] == '-' ? 1 : 0;
    bool digits = false, point = false;
    for (size_t k = i; k < s.size(); ++k)
    {
        // "-12.5" passes when both flags are set; "1.2.3", "1e5" and "+3" stop at the first
        // character that does not fit.
        if (s[k] >= '0' && s[k] <= '9')
            digits = true;
        else if (s[k] == '.' && fraction && !point)
            point = true;
        else
            return false;
    }
    // "-" and "." hold no digit and are refused, while ".5" and "5." pass. At most 24 characters
    // keep the value below 1e24, far inside a double's range.
    if (!digits || s.size() - i > 24)
        return false;
    out = std::strtod(s.c_str(), nullptr);
    return true;
}

// Both limits are inclusive: "-100000" passes, "100000.5" does not.
bool coordinate(const std::string& s)
{
    double v = 0;
    return decimal(s, v, true, true) && std::fabs(v) <= MAX_COORDINATE;
}

// Refuses a point or a minus outright, so "3.0" is not whole even though its value is.
bool whole(const std::string& s, double lo, double hi)
{
    double v = 0;
    return decimal(s, v, false, false) && v >= lo && v <= hi;
}
} // namespace

// Appends to out without clearing it; after a failure out still holds the commands of the good
// lines before the bad one. Accepted times never decrease, which runDue and lastTime() rely on.
bool parseScript(const std::string& text, const std::string& file, std::vector<ScriptCommand>& out,
                 std::string& error)
{
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    double last = 0;
    // Gives false so that a check can report and leave in one return; lineNo is captured by
    // reference, so the message names the line being read.
    auto fail = [&](const std::string& reason)
    {
        error = file + ":" + std::to_string(lineNo) + ": " + reason;
        return false;
    };
    while (std::getline(in, line))
    {
        ++lineNo;
        // Without a '#' the position is npos and substr takes the whole line. Blank and
        // comment-only lines yield no word and are skipped, but still count in lineNo.
        auto hash = line.find('#');
        std::string body = line.substr(0, hash);
        std::istringstream words(body);
        std::string msText, verb;
        if (!(words >> msText))
            continue;
        ScriptCommand c;
        c.line = lineNo;
        if (!decimal(msText, c.ms, false, true) || c.ms > MAX_SCRIPT_MS)
            return fail("\"" + msText + "\" is not a time in ms (a decimal number up to " +
                        std::to_string(static_cast<long long>(MAX_SCRIPT_MS)) + ")");
        // Equal times are allowed; such commands run in script order.
        if (c.ms < last)
            return fail("times must not go backwards");
        last = c.ms;
        if (!(words >> verb))
            return fail("a command is missing after the time");
        c.verb = verb;
        // Takes the remainder with its leading blank. Just one space is dropped below, so further
        // ones stay part of the text.
        std::getline(words, c.rest);
        if (!c.rest.empty() && c.rest[0] == ' ')
            c.rest.erase(0, 1);
        // Texts keep everything after the verb, comments included.
        if (verb == "text" || verb == "paste")
        {
            // Goes back to the uncut line: "500 text a #1" gives "a #1", where body would give "a
            // ". The search cannot hit too early, since only blanks and a numeric time precede the
            // verb.
            auto pos = line.find(verb);
            c.rest = line.substr(pos + verb.size());
            if (!c.rest.empty() && c.rest[0] == ' ')
                c.rest.erase(0, 1);
        }
        // A quoted name keeps its blanks: press "images/my button.png".
        if ((verb == "press" || verb == "poke" || verb == "shot") && !c.rest.empty() && c.rest[0] == '"')
        {
            // Only blanks may follow the closing quote; \r is among them so that a script with
            // CRLF line ends parses too.
            auto close = c.rest.find('"', 1);
            if (close == std::string::npos ||
                c.rest.find_first_not_of(" \t\r", close + 1) != std::string::npos)
                return fail(verb + " needs one NAME (a quoted name ends with its quote)");
            c.args.push_back(c.rest.substr(1, close - 1));
        }
        else
        {
            std::istringstream argWords(c.rest);
            std::string a;
            while (argWords >> a)
                c.args.push_back(a);
        }
        size_t n = c.args.size();
        if (verb == "down" || verb == "move" || verb == "up")
        {
            if (n != 3 || !whole(c.args[0], 0, MAX_FINGER) || !coordinate(c.args[1]) ||
                !coordinate(c.args[2]))
                return fail(verb + " needs ID X Y (a whole finger id up to " +
                            std::to_string(static_cast<long long>(MAX_FINGER)) + ", coordinates within " +
                            std::to_string(static_cast<long long>(MAX_COORDINATE)) + ")");
        }
        else if (verb == "tap")
        {
            // A single argument must be a side and two must be a point, so "tap 5" is refused.
            bool side = n == 1 && (c.args[0] == "left" || c.args[0] == "right");
            bool point = n == 2 && coordinate(c.args[0]) && coordinate(c.args[1]);
            if (!side && !point)
                return fail("tap needs X Y, left or right (coordinates within " +
                            std::to_string(static_cast<long long>(MAX_COORDINATE)) + ")");
        }
        else if (verb == "press" || verb == "poke" || verb == "shot")
        {
            // The empty test catches a quoted name with nothing in it, which does arrive as one
            // argument.
            if (n != 1 || c.args[0].empty())
                return fail(verb + " needs one NAME");
        }
        else if (verb == "key")
        {
            // run() treats a key that is not tab, shifttab or backspace as back, so a name added
            // here needs its own branch there.
            static const char* const keys[] = {"back", "tab", "shifttab", "backspace"};
            if (n != 1 || std::find(std::begin(keys), std::end(keys), c.args[0]) == std::end(keys))
                return fail("key knows back, tab, shifttab and backspace");
        }
        else if (verb == "wheel")
        {
            // NOTCHES goes through the coordinate test as well, so it may be negative or
            // fractional.
            if (n != 3 || !coordinate(c.args[0]) || !coordinate(c.args[1]) || !coordinate(c.args[2]))
                return fail("wheel needs X Y NOTCHES");
        }
        else if (verb == "alert")
        {
            if (n != 1 || !whole(c.args[0], 1, 100))
                return fail("alert needs a button number from 1 to 100");
        }
        else if (verb == "net")
        {
            if (n != 1 || (c.args[0] != "on" && c.args[0] != "off"))
                return fail("net needs on or off");
        }
        else if (verb == "text" || verb == "paste")
        {
        }
        else if (verb == "submit" || verb == "suspend" || verb == "resume" || verb == "quit")
        {
            if (n != 0)
                return fail(verb + " takes no arguments");
        }
        else
        {
            // Unknown verbs must stop here: run() has no branch for them and would report success.
            return fail("unknown command \"" + verb + "\"");
        }
        out.push_back(std::move(c));
    }
    return true;
}

DisplayObject* findTopMost(Group& root, const std::string& name)
{
    DisplayObject* found = nullptr;
    // The last match in drawing order is the top-most.
    forEachObject(root,
                  [&](DisplayObject& o)
                  {
                      // A fully transparent object is passed over, so it cannot win over a showing
                      // one of the same name drawn earlier.
                      if (o.name == name && o.worldVisible() && o.worldAlpha() > 0)
                          found = &o;
                  });
    return found;
}

// The engine is held by reference and must outlive the harness.
Harness::Harness(Engine& engine, std::vector<ScriptCommand> commands, std::string file, std::string shotsDir)
    : engine_(engine)
    , commands_(std::move(commands))
    , file_(std::move(file))
    , shotsDir_(std::move(shotsDir))
{
}

bool Harness::runDue(std::string& error)
{
    // The list is in time order, so the first command not yet due ends the loop. The 1e-6 ms
    // tolerance absorbs rounding: a command at 100 runs at uptime 99.9999999 instead of a frame
    // later.
    while (next_ < commands_.size() && commands_[next_].ms <= engine_.uptime() + 1e-6)
    {
        // next_ moves on before the command runs, so a failed command is not tried again by a
        // later call.
        const ScriptCommand& c = commands_[next_++];
        if (!run(c, error))
        {
            error = file_ + ":" + std::to_string(c.line) + ": " + error;
            return false;
        }
        // The app ended (the main menu's back key): the rest of the script has nothing to run on.
        if (quit_ || engine_.quitRequested())
            break;
    }
    return true;
}

// Sets error to the bare reason, without file or line. Only press, alert and shot can fail.
bool Harness::run(const ScriptCommand& c, std::string& error)
{
    using Phase = TouchEvent::Phase;
    const Canvas& canvas = engine_.canvas();
    // The parser let through only small, finite decimals.
    auto arg = [&](size_t i) { return static_cast<float>(std::strtod(c.args[i].c_str(), nullptr)); };
    if (c.verb == "down" || c.verb == "move" || c.verb == "up")
    {
        Phase p = c.verb == "down" ? Phase::Began : c.verb == "move" ? Phase::Moved : Phase::Ended;
        engine_.touch(static_cast<int>(arg(0)), p, arg(1), arg(2));
    }
    else if (c.verb == "tap")
    {
        float x, y;
        if (c.args.size() == 1)
        {
            // The middle of either half: on an 800 by 600 canvas, left is (200, 300) and right is
            // (600, 300).
            x = canvas.width * (c.args[0] == "left" ? 0.25f : 0.75f);
            y = canvas.height / 2;
        }
        else
        {
            x = arg(0);
            y = arg(1);
        }
        // Each tap is its own finger, so taps on both halves at once stay independent.
        int id = nextTapFinger_++;
        engine_.touch(id, Phase::Began, x, y);
        engine_.touch(id, Phase::Ended, x, y);
    }
    else if (c.verb == "press" || c.verb == "poke")
    {
        // The name is looked up when the command runs, so the object must be showing at that
        // moment; a poke that finds none counts as done.
        DisplayObject* o = findTopMost(engine_.stage(), c.args[0]);
        if (!o && c.verb == "poke")
            return true;
        if (!o)
        {
            error = "nothing visible is named \"" + c.args[0] + "\"";
            return false;
        }
        // Aims at the centre of the bounds: x from 100 to 180 gives 140. Both phases use finger 0,
        // not a tap finger.
        Bounds b = o->worldBounds();
        float x = (b.xMin + b.xMax) / 2, y = (b.yMin + b.yMax) / 2;
        engine_.touch(0, Phase::Began, x, y);
        engine_.touch(0, Phase::Ended, x, y);
    }
    else if (c.verb == "key")
    {
        if (c.args[0] == "tab" || c.args[0] == "shifttab")
            engine_.tabText(c.args[0] == "shifttab");
        else if (c.args[0] == "backspace")
            engine_.backspaceText();
        else
        {
            engine_.key("down", "back");
            engine_.key("up", "back");
        }
    }
    else if (c.verb == "wheel")
        engine_.wheel(arg(0), arg(1), arg(2));
    else if (c.verb == "paste")
        engine_.pasteText(c.rest);
    else if (c.verb == "text")
        engine_.typeText(c.rest);
    else if (c.verb == "submit")
        engine_.submitText();
    else if (c.verb == "alert")
    {
        // Scripts count buttons from 1 and the call from 0, so "alert 1" passes 0.
        if (!engine_.native().pressAlertButton(static_cast<int>(arg(0)) - 1))
        {
            error = "no alert with a button " + c.args[0];
            return false;
        }
    }
    else if (c.verb == "net")
        engine_.http().setOnline(c.args[0] == "on");
    else if (c.verb == "suspend")
        engine_.systemEvent(SystemEvent::Suspend);
    else if (c.verb == "resume")
        engine_.systemEvent(SystemEvent::Resume);
    else if (c.verb == "shot")
    {
        // Tested only when a shot runs, so a script without shots needs no directory.
        if (shotsDir_.empty())
        {
            error = "shot needs --shots DIR";
            return false;
        }
        if (!engine_.shot(shotsDir_, c.args[0]))
        {
            error = "cannot write the shot " + c.args[0];
            return false;
        }
    }
    else if (c.verb == "quit")
    {
        // The flag is what makes runDue stop and quitSeen() answer true.
        engine_.systemEvent(SystemEvent::Exit);
        quit_ = true;
    }
    return true;
}

} // namespace mh
