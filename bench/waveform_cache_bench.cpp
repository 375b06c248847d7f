// The waveform cache at a realistic large size: 1000 files' entries of 2000 peaks each, no
// limits (nothing is evicted). Every change rewrites the whole store file on the calling
// (interface) thread, so these figures say whether that is still acceptable.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <malloc.h>

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <pel/persist/defaults_json.hpp>
#include <pel/persist/waveform_cache.hpp>

namespace {

namespace fs = std::filesystem;

constexpr int file_count = 1000;
constexpr int peak_count = 2000;

// Bytes handed out by malloc and not yet freed.
double heap_in_use() {
    const auto m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd);
}

std::vector<float> make_peaks(std::mt19937& rng) {
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    std::vector<float> peaks(peak_count);
    for (auto& p : peaks)
        p = d(rng);
    peaks[0] = 1.0f; // normalised, as generated peaks are
    return peaks;
}

// Audio files (small: only their metadata matters) and a store file holding their entries.
struct Setup {
    fs::path root;
    fs::path store_file;
    std::vector<fs::path> songs;
    std::vector<fs::path> spare_songs;
    std::vector<float> peaks;

    Setup() {
        std::string pattern = (fs::temp_directory_path() / "pel-cache-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        root = pattern;
        store_file = root / "config" / "waveform_cache.json";
        std::mt19937 rng(42);
        auto make_song = [&](int i, const char* album) {
            const auto dir = root / "Music" / "Some Artist" / album;
            fs::create_directories(dir);
            const auto p = dir / fmt::format("{:04} Track Title.flac", i);
            std::ofstream(p) << std::string(1000 + i, 'x');
            return p;
        };
        for (int i = 0; i < file_count; ++i)
            songs.push_back(make_song(i, "Album"));
        for (int i = 0; i < 64; ++i)
            spare_songs.push_back(make_song(i, "Spare"));
        peaks = make_peaks(rng);

        // Written in one go; adding 1000 entries through `set` would rewrite the file 1000 times.
        pel::persist::Entries entries;
        const double now = pel::WaveformCache::system_now();
        for (int i = 0; i < file_count; ++i) {
            const auto meta = pel::WaveformCache::file_metadata(songs[i]);
            const pel::WaveformCacheEntry e{pel::WaveformCacheEntry::encode_peaks(make_peaks(rng)),
                                            static_cast<std::int64_t>(meta->size), meta->modified,
                                            now - i};
            const auto text = e.to_json();
            entries[pel::WaveformCache::key(songs[i])] =
                nlohmann::json::binary(std::vector<std::uint8_t>(text.begin(), text.end()));
        }
        entries["waveformCacheSettings.hasMaxAge"] = true;
        entries["waveformCacheSettings.maxAge"] = 0.0;
        entries["waveformCacheSettings.hasMaxSize"] = true;
        entries["waveformCacheSettings.maxSize"] = 0;
        auto store = pel::Defaults::open(store_file);
        pel::persist::set_many(store, std::move(entries));
    }
    ~Setup() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

std::unique_ptr<pel::WaveformCache> open_cache() {
    return std::make_unique<pel::WaveformCache>(pel::Defaults::open(setup().store_file));
}

void BM_StoreFileSize(benchmark::State& state) {
    const auto& s = setup();
    for (auto _ : state)
        benchmark::DoNotOptimize(fs::file_size(s.store_file));
    const auto cache = open_cache();
    state.counters["file_MB"] = static_cast<double>(fs::file_size(s.store_file)) / 1e6;
    state.counters["entries"] = static_cast<double>(cache->entry_count());
    state.counters["stored_text_MB"] = static_cast<double>(cache->total_bytes()) / 1e6;
}
BENCHMARK(BM_StoreFileSize)->Iterations(1);

// Start-up: read and parse the file, read the limits. The file is in the page cache.
void BM_LoadAtStartup(benchmark::State& state) {
    setup();
    double held = 0;
    for (auto _ : state) {
        const double before = heap_in_use();
        auto cache = open_cache();
        held = heap_in_use() - before;
        benchmark::DoNotOptimize(cache->entry_count());
        state.PauseTiming();
        cache.reset();
        state.ResumeTiming();
    }
    state.counters["heap_MB"] = held / 1e6; // memory the loaded store keeps
}
BENCHMARK(BM_LoadAtStartup)->Unit(benchmark::kMillisecond)->Iterations(5);

// For comparison: the same file parsed into a plain JSON document tree, one value per byte.
void BM_LoadAsPlainJsonTree(benchmark::State& state) {
    std::ifstream in(setup().store_file, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    double held = 0;
    for (auto _ : state) {
        const double before = heap_in_use();
        auto doc = nlohmann::json::parse(content);
        held = heap_in_use() - before;
        benchmark::DoNotOptimize(doc.size());
        state.PauseTiming();
        doc = nullptr;
        state.ResumeTiming();
    }
    state.counters["heap_MB"] = held / 1e6;
}
BENCHMARK(BM_LoadAsPlainJsonTree)->Unit(benchmark::kMillisecond)->Iterations(2);

// A cache hit refreshes "lastAccessed" and so rewrites the whole file.
void BM_GetHit(benchmark::State& state) {
    auto cache = open_cache();
    std::size_t i = 0;
    for (auto _ : state) {
        auto peaks = cache->get(setup().songs[i++ * 97 % file_count]);
        if (!peaks || peaks->size() != peak_count) state.SkipWithError("expected a hit");
    }
}
BENCHMARK(BM_GetHit)->Unit(benchmark::kMillisecond)->Iterations(10);

// Adding one new file's peaks: one rewrite, then every entry is parsed for eviction.
void BM_SetNewEntry(benchmark::State& state) {
    auto cache = open_cache();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& song = setup().spare_songs[i++ % setup().spare_songs.size()];
        cache->set(setup().peaks, song);
        state.PauseTiming();
        if (cache->entry_count() != file_count + 1) state.SkipWithError("entry count changed");
        cache->defaults().remove(pel::WaveformCache::key(song)); // back to 1000 entries, untimed
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SetNewEntry)->Unit(benchmark::kMillisecond)->Iterations(10);

// The parts of one rewrite: building the text alone, without any file I/O.
void BM_SerializeOnly(benchmark::State& state) {
    auto cache = open_cache();
    for (auto _ : state)
        benchmark::DoNotOptimize(cache->defaults().serialize());
}
BENCHMARK(BM_SerializeOnly)->Unit(benchmark::kMillisecond)->Iterations(5);

// The other part of `set`: reading every entry to find eviction candidates.
void BM_ParseAllEntriesOnly(benchmark::State& state) {
    auto cache = open_cache();
    for (auto _ : state) {
        std::size_t readable = 0;
        for (const auto& key : cache->defaults().keys_with_prefix("waveformCache.")) {
            const auto value = pel::persist::find_shared(cache->defaults(), key);
            if (!value->is_binary()) continue;
            const auto& b = value->get_binary();
            readable += pel::WaveformCacheEntry::from_json(
                            std::string_view(reinterpret_cast<const char*>(b.data()), b.size()))
                            .has_value();
        }
        if (readable != file_count) state.SkipWithError("unreadable entries");
    }
}
BENCHMARK(BM_ParseAllEntriesOnly)->Unit(benchmark::kMillisecond)->Iterations(5);

// "Clear cache" in the settings window: one rewrite per removed entry, on a copy of the store.
void BM_ClearAll(benchmark::State& state) {
    const auto copy = setup().root / "clear" / "waveform_cache.json";
    for (auto _ : state) {
        state.PauseTiming();
        fs::create_directories(copy.parent_path());
        fs::copy_file(setup().store_file, copy, fs::copy_options::overwrite_existing);
        pel::WaveformCache cache(pel::Defaults::open(copy));
        state.ResumeTiming();
        cache.clear_all();
        if (cache.entry_count() != 0) state.SkipWithError("entries left");
    }
}
BENCHMARK(BM_ClearAll)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
