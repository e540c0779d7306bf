/*
 * Four threads rewrite one path sixty times each, every thread with its own letter and length, and
 * read the file back after each write. A read with two letters in it counts as mixed, and the
 * folder must end up holding a single file.
 */
#include "platform/files.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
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
                    // Each text repeats one letter, so a character unlike the first proves a
                    // mixture. An empty read counts as unmixed.
                    if (mh::readFile(path, read) && read.find_first_not_of(read[0]) != std::string::npos)
                        ++mixed;
                }
            });
    // Joined before the checks, since a running writer could still change the count or the folder.
    for (std::thread& w : writers)
        w.join();
    EXPECT_EQ(mixed, 0) << "a save read back held parts of two";
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir))
        ++files;
    EXPECT_EQ(files, 1u);
    std::filesystem::remove_all(dir);
}

} // namespace
