// What the program does with bad input from its caller: scripts, options and settings files that are
// wrong say so (file, line or option, and why) and exit with status 2; broken shipped files fall back.

#include "fixtures/game_run.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using mh::test::GameRun;
using mh::test::runGame;
using mh::test::TempDir;

namespace
{

namespace fs = std::filesystem;

// Each script is the sole input of one run, which must end with status 2 and have the message
// somewhere in stderr. The search is for a substring, so text printed around the message doesn't
// matter.
TEST(BadInput, ScriptsWithImpossibleNumbersAreRefusedWithTheirLine)
{
    struct Case
    {
        const char* script;
        // The reason with its file name and 1-based line, which must be printed word for word.
        const char* message;
    };
    const Case cases[] = {
        {"10 tap 1e300 5\n", "script.txt:1: tap needs X Y"},
        {"10 alert 1e300\n", "script.txt:1: alert needs a button number"},
        {"10 down 1e12 5 5\n", "script.txt:1: down needs ID X Y"},
        {"10 alert 5e9\n", "script.txt:1: alert needs a button number"},
        {"10 down 1.5 5 5\n", "script.txt:1: down needs ID X Y"},
        {"# a comment\nnan tap left\n", "script.txt:2: \"nan\" is not a time in ms"},
        {"inf tap left\n", "script.txt:1: \"inf\" is not a time in ms"},
        {"1e12 tap left\n", "script.txt:1: \"1e12\" is not a time in ms"},
        {"0x10 tap left\n", "script.txt:1: \"0x10\" is not a time in ms"},
        {"100000000 tap left\n", "script.txt:1: \"100000000\" is not a time in ms"},
        {"10 press \"no end\n", "script.txt:1: press needs one NAME"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.script);
        GameRun run = runGame({.script = c.script});
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.stderrText.find(c.message), std::string::npos) << run.stderrText;
    }
}

// The message has to name the option and the path as well as the reason, so the expected texts are
// put together at run time from the temporary folder.
TEST(BadInput, OptionsAndSettingsFilesThatCannotServeAreRefusedWithTheirReason)
{
    TempDir dir;
    const std::string deep = dir.path() + "/deep.json";
    {
        // The inner scope closes the stream, so the whole text is on disk before the program reads
        // it. The 100000 brackets are balanced, which leaves the depth as the one thing to refuse.
        std::ofstream out(deep);
        out << "{\"a\": " << std::string(100000, '[') << std::string(100000, ']') << "}";
    }
    const std::string broken = dir.path() + "/broken.json";
    // The third line lacks its colon. The temporary stream is closed at the end of the statement.
    std::ofstream(broken) << "{\n  \"NET_PROBE_URL\": \"x\",\n  \"FB_ID\" 12\n}\n";
    const std::string huge = dir.path() + "/huge.json";
    std::ofstream(huge) << "{\n  \"PROMO_GAME_NUMBER\": 1e400\n}\n";
    struct Case
    {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--config", dir.path()}, "--config: " + dir.path() + " is a folder"},
        {{"--config", deep}, "--config: " + deep + ": values nested deeper than"},
        {{"--config", broken}, "--config: " + broken + ": line 3, column"},
        {{"--config", huge}, "--config: " + huge + ": line 2, column 24: number overflow"},
        {{"--data-dir", ""}, "--data-dir needs a value"},
        {{"--script", dir.path()}, "--script: " + dir.path() + " is not a file"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        // The script itself is valid, so the refusal has to come from the option under test.
        GameRun run = runGame({.script = "100 quit\n", .extraArgs = c.args});
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.stderrText.find(c.message), std::string::npos) << run.stderrText;
    }
}

// The signal comes from timeout after 5 seconds, with a kill 20 seconds later if the program
// hangs. Because of --preserve-status the status is the program's own, so 0 means that it ended by
// itself after the signal; a killed run would give 137.
TEST(BadInput, AHeadlessRunEndsCleanlyOnSigtermAndSigint)
{
    for (const char* signal : {"TERM", "INT"})
    {
        SCOPED_TRACE(signal);
        TempDir dir;
        const std::string trace = dir.path() + "/trace.jsonl";
        // Without a script the run would go on for a day of virtual time, drawing every frame.
        const std::string cmd =
            std::string("SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy timeout -k 20 ") +
            "--preserve-status -s " + signal + " 5 '" + MIRRORHOP_BINARY +
            "' --headless --offline --render-frames --until 86400000 --data-dir '" + dir.path() +
            "/data' --trace '" + trace + "' 2>/dev/null";
        // std::system returns a wait status, not an exit code, so WIFEXITED has to hold before
        // WEXITSTATUS means anything.
        const int raw = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(raw)) << raw;
        EXPECT_EQ(WEXITSTATUS(raw), 0);
        std::ifstream in(trace);
        std::string line;
        // A zero status alone could come from a bare exit; the trace shows that the app got its
        // exit event and that the line reached the file.
        bool exited = false;
        while (std::getline(in, line))
            exited = exited || line.find("applicationExit") != std::string::npos;
        EXPECT_TRUE(exited) << "the app's exit event ran";
    }
}

TEST(BadInput, FoldersInPlaceOfShippedFilesFallBack)
{
    // A copy of the program beside assets whose settings and seed are folders.
    TempDir dir;
    const fs::path bin = fs::path(dir.path()) / "mirrorhop";
    fs::copy_file(MIRRORHOP_BINARY, bin);
    const fs::path assets = fs::path(dir.path()) / "assets";
    fs::create_directory(assets);
    // The links need absolute targets, which canonical gives: a relative one would be looked up
    // from the new assets folder.
    for (const auto& entry : fs::directory_iterator(fs::path(MIRRORHOP_BINARY).parent_path() / "assets"))
        if (entry.path().filename() != "settings.json" && entry.path().filename() != "InitBase.db")
            fs::create_symlink(fs::canonical(entry.path()), assets / entry.path().filename());
    // The names exist but can't be read as files, so a check for mere existence would not be
    // enough to trigger the fallback.
    fs::create_directory(assets / "settings.json");
    fs::create_directory(assets / "InitBase.db");
    std::ofstream(fs::path(dir.path()) / "script.txt") << "2000 shot menu\n2100 quit\n";
    // The cd comes first because every later path, err.txt included, is relative to the temporary
    // folder.
    const std::string cmd =
        "cd '" + dir.path() +
        "' && SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy ./mirrorhop --headless --offline "
        "--script script.txt --data-dir data --shots shots --trace trace.jsonl 2>err.txt";
    const int raw = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0);
    // The menu was reached and the working store was built from scratch.
    EXPECT_TRUE(fs::exists(fs::path(dir.path()) / "shots/menu.png"));
    EXPECT_TRUE(fs::is_regular_file(fs::path(dir.path()) / "data/MH.db"));
}

} // namespace

// Each text is well-formed JSON, so parsing succeeds and the wrong types are met only when the
// values are read. Every case has a new folder, which keeps one damaged file from hiding another.
TEST(BadInput, FilesReadBackWithValuesOfTheWrongTypeAreIgnoredAndTheMenuComes)
{
    struct Case
    {
        const char* file;
        const char* text;
    } cases[] = {
        {"fb_token.json", R"({"expiration":null})"},
        {"fb_token.json", R"({"token":"T","expiration":{"when":1},"permissions":"all"})"},
        {"tw_access.json", R"({"token":null,"secret":[]})"},
        {"lq_st.txt", R"({"id":{"a":1},"username":[1],"country":"x","loginMethod":1e300})"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.file) + " " + c.text);
        TempDir dir;
        fs::create_directories(dir.path());
        std::ofstream(dir.path() + "/" + c.file) << c.text;
        GameRun run = runGame({.script = "3000 quit\n", .dataDir = dir.path()});
        EXPECT_EQ(run.status, 0) << run.stderrText;
        EXPECT_FALSE(run.first("scene", {{"name", "mainMenu"}}).is_null()) << run.stderrText;
        // The message is built only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(run.named("error").empty()) << run.named("error").front().dump();
    }
}
