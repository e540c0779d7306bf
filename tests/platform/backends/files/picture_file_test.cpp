/*
 * Tests pictures at three levels, using small files from the fuzz corpus: the structure and
 * declared size read from bytes, the full usability check of a file, and that check delivered
 * later through an engine. A picture can pass the first level and fail the second, as the 12000 x
 * 12000 PNG and the JPEG with only a frame header do.
 */
#include "fixtures/headless_engine.h"
#include "platform/backends/files/files.h"
#include "platform/backends/files/picture_file.h"

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

using namespace mh;

namespace
{

const std::string kCorpus = std::string(MIRRORHOP_FUZZ_CORPUS) + "/picture/";

std::string bytesOf(const std::string& path)
{
    std::string bytes;
    // EXPECT and not ASSERT, since this function returns a value; an unreadable file gives an
    // empty string and a failed test.
    EXPECT_TRUE(readFile(path, bytes)) << path;
    return bytes;
}

} // namespace

TEST(PictureStructure, ReadsTheDeclaredSizeOfWellFormedPicturesOnly)
{
    const std::string good = bytesOf(kCorpus + "png-2x2.png");
    // The cut of 12 bytes removes exactly the closing IEND chunk (length, type and checksum, 4
    // bytes each). The first 8 bytes are the PNG signature.
    struct Case
    {
        const char* name;
        std::string bytes;
        bool wellFormed;
        uint32_t width, height;
    } cases[] = {
        {"a small PNG", good, true, 2, 2},
        {"a PNG that declares 12000 x 12000", bytesOf(kCorpus + "png-12000-square.png"), true, 12000, 12000},
        {"a JPEG frame header", bytesOf(kCorpus + "jpeg-frame-header-only.jpg"), true, 64, 48},
        {"a chunk that claims 1.1 GB", bytesOf(kCorpus + "png-claims-a-1-gb-chunk.png"), false, 0, 0},
        {"cut before its end", good.substr(0, good.size() - 12), false, 0, 0},
        {"the signature alone", good.substr(0, 8), false, 0, 0},
        {"text", "this is not a picture", false, 0, 0},
        {"nothing", "", false, 0, 0},
    };
    for (const Case& c : cases)
    {
        uint32_t w = 0, h = 0;
        EXPECT_EQ(pictureStructure(c.bytes, w, h), c.wellFormed) << c.name;
        // The size is compared only for well-formed input, so nothing is promised about w and h
        // after a refusal.
        if (c.wellFormed)
        {
            EXPECT_EQ(w, c.width) << c.name;
            EXPECT_EQ(h, c.height) << c.name;
        }
    }
}

TEST(PictureFile, OnlyPicturesWithinTheLimitsAreUsableAndNoneTakesLong)
{
    // Decoded at 4 bytes a pixel, 12000 x 12000 would take 576 MB, so a tiny file can still ask
    // for too much. The time limit below catches a check that does such work before refusing.
    struct Case
    {
        const char* file;
        bool usable;
    } cases[] = {{"png-2x2.png", true},
                 {"png-12000-square.png", false},
                 {"png-claims-a-1-gb-chunk.png", false},
                 {"jpeg-frame-header-only.jpg", false}};
    for (const Case& c : cases)
    {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(isUsablePicture(kCorpus + c.file), c.usable) << c.file;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << c.file;
    }
    PictureLimits small;
    // Even the smallest PNG needs 57 bytes (signature 8, header chunk 25, data chunk at least 12,
    // end chunk 12), so 50 refuses the file that passed above.
    small.maxBytes = 50;
    EXPECT_FALSE(isUsablePicture(kCorpus + "png-2x2.png", small)) << "larger than its byte limit";
}

TEST(PictureFile, AHeadlessCheckAnswersOnTheNextStep)
{
    mh::test::HeadlessEngine engine;
    std::vector<bool> answers;
    for (const char* file : {"png-2x2.png", "png-claims-a-1-gb-chunk.png"})
        checkPictureLater(engine.engine(), kCorpus + file, {}, [&](bool usable) { answers.push_back(usable); });
    // The answer must not arrive inside the call itself. One step then delivers both, in the order
    // they were asked.
    EXPECT_TRUE(answers.empty());
    engine.steps(1);
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
}
