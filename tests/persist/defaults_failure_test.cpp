// Failed writes leave the file alone and say why.
#include <algorithm>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <pel/persist/defaults.hpp>

#include "child_process.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using pel::Defaults;
using pel::test::read_file;
using pel::test::TempDir;
using pel::test::write_file;

namespace {

std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WriteError, ReadOnlyAndFullFileSystems) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> fault, mend;
        const char* error;
    };
    auto remount = [](unsigned long flags) {
        return [flags](const fs::path& dir) {
            ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | flags, "size=64k");
        };
    };
    const Case cases[] = {
        {"read-only", remount(MS_RDONLY), remount(0), "Read-only file system"},
        {"full",
         [](const fs::path& dir) {
             const int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
             const std::string block(4096, 'f');
             while (::write(fd, block.data(), block.size()) > 0) {
             }
             ::close(fd);
         },
         [](const fs::path& dir) { fs::remove(dir / "filler"); }, "No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir / "settings.json";
        const std::string old_text = R"({"settings./a.mp3":")" + std::string(2000, 'a') + "\"}";
        const auto report = pel::test::run_in_child(
            [&] { return pel::test::private_tmpfs(dir.path(), "size=64k"); },
            [&] {
                auto store = Defaults::open(path);
                store.set_json("settings./a.mp3", std::string(2000, 'a'));
                const bool first_ok = !store.write_error() && read_file(path) == old_text;
                c.fault(dir.path());
                store.set_json("settings./b.mp3", "b");
                const auto names = listing(dir.path());
                const bool no_temp = std::none_of(names.begin(), names.end(), [](const auto& n) {
                    return n.starts_with(".");
                });
                std::string out = fmt::format(
                    "first_ok={}\nerror={}\nold_intact={}\nin_memory={}\nno_temp={}\n", first_ok,
                    store.write_error().value_or(""), read_file(path) == old_text,
                    store.string("settings./b.mp3") == "b", no_temp);
                c.mend(dir.path());
                store.set_json("settings./c.mp3", "c");
                return out + fmt::format("mended_error={}\nmended={}\n",
                                         store.write_error().value_or(""),
                                         read_file(path).value_or(""));
            });
        if (report.unavailable) {
            if (pel::test::strict_mode()) FAIL() << *report.unavailable;
            GTEST_SKIP() << *report.unavailable;
        }
        const auto& f = report.findings;
        EXPECT_EQ(f.at("first_ok"), "true");
        EXPECT_EQ(f.at("error"), c.error);
        EXPECT_EQ(f.at("old_intact"), "true");
        EXPECT_EQ(f.at("in_memory"), "true");
        EXPECT_EQ(f.at("no_temp"), "true");
        // The change that failed is written with the next one.
        EXPECT_EQ(f.at("mended_error"), "");
        EXPECT_EQ(f.at("mended"), R"({"settings./a.mp3":")" + std::string(2000, 'a') +
                                      R"(","settings./b.mp3":"b","settings./c.mp3":"c"})");
    }
}

} // namespace
