// The fixture media cache shared by the test processes of a build tree: each recipe made once,
// every test given its own copy, and nothing half-made ever handed out.
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace fs = std::filesystem;
using pel::test::cached_media;
using pel::test::read_file;
using pel::test::TempDir;
using pel::test::write_file;

namespace {

struct Maker {
    int runs = 0;
    std::string body;
    bool operator()(const fs::path& p) {
        ++runs;
        write_file(p, body);
        return true;
    }
};

TEST(MediaCache, EachRecipeIsMadeOnceAndEveryTestGetsItsOwnCopy) {
    TempDir cache, out;
    Maker tone{0, "tone"};
    ASSERT_TRUE(cached_media(out / "a.wav", "tone 440", std::ref(tone), cache.path()));
    ASSERT_TRUE(cached_media(out / "b.wav", "tone 440", std::ref(tone), cache.path()));
    EXPECT_EQ(tone.runs, 1);
    EXPECT_EQ(read_file(out / "b.wav"), "tone");

    // A test that spoils its copy leaves the next one whole.
    write_file(out / "a.wav", "spoilt");
    ASSERT_TRUE(cached_media(out / "c.wav", "tone 440", std::ref(tone), cache.path()));
    EXPECT_EQ(read_file(out / "c.wav"), "tone");

    // The output format follows the file name, so another extension is another file.
    Maker flac{0, "flac"};
    ASSERT_TRUE(cached_media(out / "a.flac", "tone 440", std::ref(flac), cache.path()));
    EXPECT_EQ(flac.runs, 1);
    EXPECT_EQ(read_file(out / "a.flac"), "flac");
    ASSERT_TRUE(cached_media(out / "d.wav", "tone 440", std::ref(flac), cache.path()));
    EXPECT_EQ(read_file(out / "d.wav"), "tone");

    Maker other{0, "other"};
    ASSERT_TRUE(cached_media(out / "e.wav", "tone 220", std::ref(other), cache.path()));
    EXPECT_EQ(other.runs, 1);
    EXPECT_EQ(read_file(out / "e.wav"), "other");
}

TEST(MediaCache, AFailedMakeIsNotKept) {
    TempDir cache, out;
    int runs = 0;
    const auto fails = [&](const fs::path& p) {
        ++runs;
        write_file(p, "half");
        return false;
    };
    EXPECT_FALSE(cached_media(out / "a.wav", "broken", fails, cache.path()));
    EXPECT_FALSE(cached_media(out / "a.wav", "broken", fails, cache.path()));
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(fs::exists(out / "a.wav"));
    EXPECT_TRUE(fs::is_empty(cache.path())) << "the unfinished file is removed";

    Maker works{0, "whole"};
    ASSERT_TRUE(cached_media(out / "a.wav", "broken", std::ref(works), cache.path()));
    EXPECT_EQ(read_file(out / "a.wav"), "whole");
}

// Tests run in parallel: one asking for a recipe while another is still writing it must not be
// handed the part written so far.
TEST(MediaCache, AFileBeingMadeIsNotHandedOut) {
    TempDir cache, out;
    std::promise<void> half_written, finish;
    std::thread slow([&] {
        EXPECT_TRUE(cached_media(
            out / "slow.wav", "tone",
            [&](const fs::path& p) {
                write_file(p, "first half");
                half_written.set_value();
                finish.get_future().wait();
                std::ofstream(p, std::ios::app) << ", second half";
                return true;
            },
            cache.path()));
    });
    half_written.get_future().wait();
    Maker fast{0, "first half, second half"};
    EXPECT_TRUE(cached_media(out / "fast.wav", "tone", std::ref(fast), cache.path()));
    finish.set_value();
    slow.join();
    EXPECT_EQ(fast.runs, 1);
    EXPECT_EQ(read_file(out / "fast.wav"), "first half, second half");
    EXPECT_EQ(read_file(out / "slow.wav"), "first half, second half");

    Maker later{0, "made again"};
    ASSERT_TRUE(cached_media(out / "later.wav", "tone", std::ref(later), cache.path()));
    EXPECT_EQ(later.runs, 0);
    EXPECT_EQ(read_file(out / "later.wav"), "first half, second half");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(cache.path())) ++entries;
    EXPECT_EQ(entries, 1) << "no working files are left behind";
}

} // namespace
