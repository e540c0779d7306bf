/*
 * Checks two promises of the file helpers on the real file system: that concurrent private writes
 * of one file replace it whole, and that the default temporary folder belongs to the user alone.
 * Each test works in a folder named after the process id and removes it at the end. The second
 * also changes TMPDIR for the whole process and has to put it back.
 */
#include "platform/backends/files/files.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

TEST(Files, WritersOfOneFileAtOnceNeverMixTheirTextsNorLeaveATemporaryFile)
{
    // Two games saving the session at the same moment, many times over.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("mh_files_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "lq_st.txt").string();
    // Each text repeats a single letter, so a second letter in a read shows a mix. The lengths
    // differ to expose leftovers: 100,000 d's written over 300,000 a's in place would leave a's at
    // the end.
    const std::string texts[] = {std::string(300'000, 'a'), std::string(200'000, 'b'), std::string(250'000, 'c'),
                                 std::string(100'000, 'd')};
    std::atomic<int> mixed{0};
    std::vector<std::thread> writers;
    for (const std::string& text : texts)
        writers.emplace_back(
            [&path, &text, &mixed]
            {
                for (int i = 0; i < 60; ++i)
                {
                    mh::writeFilePrivate(path, text);
                    std::string read;
                    // A failed read is not counted. An empty file is not either: read[0] is then
                    // the terminating null, and the search finds nothing.
                    if (mh::readFile(path, read) && read.find_first_not_of(read[0]) != std::string::npos)
                        ++mixed;
                }
            });
    for (std::thread& w : writers)
        w.join();
    EXPECT_EQ(mixed, 0) << "a save read back held parts of two";
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir))
        ++files;
    // Only the saved file itself may remain; a forgotten temporary file would make it two.
    EXPECT_EQ(files, 1u);
    std::filesystem::remove_all(dir);
}

// The downloads' folder is the user's own, even when another user's game (or anyone) took the name first.
TEST(Files, TheTemporaryFolderIsTheUsersOwn)
{
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("mh_temp_dir_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch);
    const char* before = std::getenv("TMPDIR");
    // Copied because setenv may invalidate the pointer from getenv. Afterwards before only tells
    // whether the variable was set at all.
    const std::string saved = before ? before : "";
    setenv("TMPDIR", scratch.c_str(), 1);
    // lstat does not follow a symbolic link, so a link to a good folder fails S_ISDIR. The mask
    // 077 covers group and others: mode 0700 passes, 0755 leaves 055 and fails.
    auto ownAndPrivate = [](const std::string& dir)
    {
        struct stat st
        {
        };
        return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
               (st.st_mode & 077) == 0;
    };
    const std::string usual = (scratch / ("mirrorhop-" + std::to_string(::getuid()))).string();
    EXPECT_EQ(mh::defaultTempDir(), usual);
    EXPECT_TRUE(ownAndPrivate(usual));
    std::filesystem::permissions(usual, std::filesystem::perms::all);
    EXPECT_EQ(mh::defaultTempDir(), usual) << "a folder of ours left open to everyone is closed again";
    EXPECT_TRUE(ownAndPrivate(usual));
    std::filesystem::remove_all(usual);
    // A plain file now holds the usual name, so the function has to settle on a different folder.
    std::ofstream(usual) << "not a folder";
    const std::string other = mh::defaultTempDir();
    EXPECT_NE(other, usual);
    EXPECT_TRUE(ownAndPrivate(other)) << other;
    if (before)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    std::filesystem::remove_all(scratch);
}

} // namespace
