#pragma once
// The headless harness's script: one command per line, "MS VERB ARGS", MS being virtual ms since the
// application-start event; "#" starts a comment. A command runs on the first frame at or after its
// time, after that frame's timers and tweens.
//
//   down|move|up ID X Y   a finger's phase at canvas (X, Y); ID is a whole number
//
// Times and numbers are plain decimals (no exponent or hex); times go up to a day.
//   tap X Y | tap left | tap right
//   press NAME            tap the centre of the visible, top-most object named NAME ("quoted" with blanks)
//   poke NAME             the same when such an object shows, nothing otherwise (for monkeys)
//   key back              the back key, down and up
//   key tab|shifttab|backspace   those keys in the focused field
//   text STRING | submit  typing into the focused field
//   paste STRING          a paste into the focused field
//   wheel X Y NOTCHES     the mouse wheel at canvas (X, Y); NOTCHES > 0 rolls away (the list moves down)
//   alert N               press button N (1 is the first) of the top-most alert
//   net on|off | suspend | resume | shot NAME | quit

#include "platform/engine/engine.h"

#include <string>
#include <vector>

namespace mh
{

struct ScriptCommand
{
    double ms = 0;
    std::string verb;
    std::vector<std::string> args;
    std::string rest; ///< everything after the verb (text)
    int line = 0;
};

/// Parses a script; false with "file:line: reason" on the first bad line.
bool parseScript(const std::string& text, const std::string& file, std::vector<ScriptCommand>& out,
                 std::string& error);

class Harness
{
public:
    Harness(Engine& engine, std::vector<ScriptCommand> commands, std::string file, std::string shotsDir);
    /// Runs commands due by the engine's time. False with "file:line: reason" when one fails.
    bool runDue(std::string& error);
    bool quitSeen() const { return quit_; }
    /// Time of the last command (0 without commands).
    double lastTime() const { return commands_.empty() ? 0 : commands_.back().ms; }

private:
    bool run(const ScriptCommand& c, std::string& error);
    Engine& engine_;
    std::vector<ScriptCommand> commands_;
    std::string file_, shotsDir_;
    size_t next_ = 0;
    bool quit_ = false;
    int nextTapFinger_ = 100; // taps use fingers of their own, apart from the script's ids
};

/// The visible, top-most object with this name, or nullptr.
DisplayObject* findTopMost(Group& root, const std::string& name);

} // namespace mh
