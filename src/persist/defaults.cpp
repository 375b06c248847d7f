// [SECTION] folder  [SECTION] reading  [SECTION] writing  [SECTION] unreadable files
// [SECTION] merging writes  [SECTION] access  [SECTION] JSON access
#include <pel/persist/defaults.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include <pel/core/json_record.hpp>
#include <pel/core/text.hpp>
#include <pel/core/user_home.hpp>
#include <pel/persist/defaults_json.hpp>
#include <pel/persist/path_text.hpp>
#include <pel/persist/writer.hpp>

#include "store_file.hpp"

namespace pel {

namespace fs = std::filesystem;
using nlohmann::json;

// [SECTION] folder ------------------------------------------------------------------------

fs::path Defaults::folder_for(std::string_view xdg_config_home, std::string_view home) {
    if (home.empty()) return ".";
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the XDG rules say.
    const fs::path xdg(xdg_config_home);
    const fs::path config = xdg.is_absolute() ? xdg : fs::path(home) / ".config";
    return config / "pellorin";
}

fs::path Defaults::folder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    return folder_for(xdg ? xdg : "", user_home().value_or(fs::path()).native());
}

Defaults Defaults::prod_named(std::string_view file_name) {
    const fs::path dir = folder();
    std::error_code ec;
    fs::create_directories(dir, ec); // a failure shows up later as a failed write, ignored too
    return open(dir / file_name);
}

// [SECTION] reading -----------------------------------------------------------------------

namespace {

persist::FileIdentity identity_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
            static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

std::optional<persist::FileIdentity> identity_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return identity_of(st);
}

std::string error_text(int err) {
    return std::generic_category().message(err);
}

} // namespace

namespace {

struct FileRead {
    std::optional<persist::FileIdentity> identity; // nothing: no file
    std::optional<std::string> bytes;              // nothing: it exists but reading failed
    bool regular = false;                          // a regular file that is not empty
};

FileRead read_file(const fs::path& path) {
    FileRead r;
    struct stat st {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (::stat(path.c_str(), &st) == 0) {
            r.identity = identity_of(st);
            r.regular = S_ISREG(st.st_mode) && st.st_size > 0;
        }
        return r;
    }
    if (fstat(fd, &st) == 0) {
        r.identity = identity_of(st);
        r.regular = S_ISREG(st.st_mode) && st.st_size > 0;
    }
    std::string content;
    if (st.st_size > 0) content.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return r;
        }
        if (n == 0) break;
        content.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    r.bytes = std::move(content);
    return r;
}

std::optional<persist::Entries> parse_object(std::string_view bytes) {
    return json_record::read_members(bytes);
}

} // namespace

persist::Entries persist::parse(std::string_view bytes) {
    return parse_object(bytes).value_or(Entries{});
}

namespace {
void remove_stale_temps(const fs::path& target);
} // namespace

// What the owning thread holds: the content, the keys changed since they were last written
// (with the generation of their last change) and, with a writer, the writer.
struct Defaults::State {
    std::shared_ptr<persist::StoreFile> file;
    persist::Content entries;
    std::map<std::string, std::uint64_t, std::less<>> changed;
    std::uint64_t generation = 0;
    std::shared_ptr<persist::Writer> writer;
};

Defaults::Defaults(std::unique_ptr<State> state) : s_(std::move(state)) {}
Defaults::Defaults(Defaults&&) noexcept = default;
Defaults& Defaults::operator=(Defaults&&) noexcept = default;
Defaults::~Defaults() = default;

const fs::path& Defaults::path() const {
    return s_->file->path;
}

namespace {
std::optional<persist::Content> read_disk(FileRead read,
                                          std::optional<persist::FileIdentity>& identity,
                                          bool& unreadable);
} // namespace

Defaults Defaults::open(fs::path path) {
    auto state = std::make_unique<State>();
    state->file = std::make_shared<persist::StoreFile>(std::move(path));
    persist::StoreFile& f = *state->file;
    if (auto disk = read_disk(read_file(f.path), f.identity, f.unreadable)) {
        state->entries = std::move(*disk);
        f.last = state->entries; // shared values: no copy of the content itself
    }
    remove_stale_temps(f.path);
    return Defaults(std::move(state));
}

// [SECTION] writing -----------------------------------------------------------------------

namespace {

// Byte arrays are nearly all of a large store's text, so they get a table-driven writer.
void append_byte_array(std::string& out, std::span<const std::uint8_t> bytes) {
    struct Digits {
        char text[4]; // the number followed by a comma, padded
        std::uint8_t length;
    };
    static const auto table = [] {
        std::array<Digits, 256> t{};
        for (int i = 0; i < 256; ++i) {
            auto& d = t[static_cast<std::size_t>(i)];
            const auto res = std::to_chars(d.text, d.text + 3, i);
            *res.ptr = ',';
            d.length = static_cast<std::uint8_t>(res.ptr - d.text + 1);
        }
        return t;
    }();
    if (bytes.empty()) {
        out += "[]";
        return;
    }
    const std::size_t start = out.size();
    out.resize(start + 1 + bytes.size() * 4); // the most "255," per byte can take
    char* p = out.data() + start;
    *p++ = '[';
    for (const auto b : bytes) {
        const Digits& d = table[b];
        std::memcpy(p, d.text, 4);
        p += d.length;
    }
    p[-1] = ']'; // the last comma closes the array
    out.resize(static_cast<std::size_t>(p - out.data()));
}

template <class Int> void append_integer(std::string& out, Int v) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

// A string that is not valid UTF-8 would make the whole file unreadable at the next start,
// losing every entry; its invalid bytes are replaced instead.
void append_text(std::string& out, std::string_view s) {
    if (text::is_valid_utf8(s))
        text::append_json_string(out, s);
    else
        text::append_json_string(out, text::lossy_utf8(s));
}

// Opens containers on an explicit stack, so a deeply nested value read from a hostile
// file cannot overflow the call stack when it is written back.
void append_value(std::string& out, const json& root) {
    struct Frame {
        const json* value;
        std::size_t index = 0;
        json::object_t::const_iterator it{};
    };
    std::vector<Frame> stack;
    auto start = [&](const json& v) {
        switch (v.type()) {
        case json::value_t::null:
        case json::value_t::discarded:
            out += "null";
            break;
        case json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            break;
        case json::value_t::number_integer:
            append_integer(out, v.get<std::int64_t>());
            break;
        case json::value_t::number_unsigned:
            append_integer(out, v.get<std::uint64_t>());
            break;
        case json::value_t::number_float:
            text::append_json_double(out, v.get<double>());
            break;
        case json::value_t::string:
            append_text(out, v.get_ref<const std::string&>());
            break;
        case json::value_t::binary:
            append_byte_array(out, v.get_binary());
            break;
        case json::value_t::array:
            out += '[';
            stack.push_back({&v});
            break;
        case json::value_t::object:
            out += '{';
            stack.push_back({&v, 0, v.get_ref<const json::object_t&>().begin()});
            break;
        }
    };
    start(root);
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.value->is_array()) {
            const auto& a = f.value->get_ref<const json::array_t&>();
            if (f.index == a.size()) {
                out += ']';
                stack.pop_back();
                continue;
            }
            if (f.index > 0) out += ',';
            start(a[f.index++]); // may grow the stack; `f` is not used after this
        } else {
            const auto& o = f.value->get_ref<const json::object_t&>();
            if (f.it == o.end()) {
                out += '}';
                stack.pop_back();
                continue;
            }
            if (f.it != o.begin()) out += ',';
            const auto& [k, v] = *f.it++;
            append_text(out, k);
            out += ':';
            start(v);
        }
    }
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO; // no progress and no reason given
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string temp_prefix(const fs::path& target) {
    return fmt::format(".{}.tmp-", target.filename().string());
}

// What a symbolic link finally names, even when that does not exist yet: the file is
// replaced there, so the link survives.
fs::path resolve_links(const fs::path& link) {
    fs::path target = link;
    std::error_code ec;
    for (int hop = 0; hop < 40 && fs::is_symlink(target, ec); ++hop) {
        fs::path next = fs::read_symlink(target, ec);
        if (ec) break;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target;
}

struct Written {
    int error = 0; // errno of the failing call; 0 on success
    std::optional<persist::FileIdentity> identity;
};

// Writes beside the target and renames over it: a reader sees either the old file or the
// new one, never a torn one. On failure the temporary file goes and the target stays.
void sync_folder(const fs::path& dir) {
    const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

// Without `durable` the new file reaches the kernel only: it survives the process dying but
// not yet the machine; `sync_later` finishes the job.
Written replace_file(const fs::path& target, std::string_view bytes, bool durable) {
    static std::atomic<unsigned> counter{0};
    const fs::path dir = target.parent_path();
    const std::string prefix = temp_prefix(target);
    int fd = -1;
    fs::path temp;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = dir / fmt::format("{}{}-{}", prefix, getpid(), counter++);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return {errno, std::nullopt};
    }
    if (fd < 0) return {EEXIST, std::nullopt};
    // Keep the permissions the user gave the old file.
    if (struct stat st{}; ::stat(target.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    Written out;
    struct stat st {};
    if (!write_all(fd, bytes) || (durable && ::fsync(fd) != 0) || ::fstat(fd, &st) != 0)
        out.error = errno;
    if (::close(fd) != 0 && out.error == 0) out.error = errno;
    if (out.error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) out.error = errno;
    if (out.error != 0) {
        ::unlink(temp.c_str());
        return out;
    }
    // A rename keeps the inode, size and modification time seen above.
    out.identity = identity_of(st);
    // Make the rename itself durable.
    if (durable) sync_folder(dir);
    return out;
}

// The rest of a write made without `durable`.
void sync_later(const fs::path& target) {
    const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    sync_folder(target.parent_path());
}

// A process that died mid-write leaves its temporary file; the cache's can be large.
// Files of live processes are left alone: another instance may be writing.
void remove_stale_temps(const fs::path& target) {
    const std::string prefix = temp_prefix(target);
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix)) continue;
        long pid = 0;
        const auto digits = std::string_view(name).substr(prefix.size());
        const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
        if (res.ec != std::errc{} || res.ptr == digits.data() + digits.size() || *res.ptr != '-' ||
            pid <= 0 || pid > std::numeric_limits<pid_t>::max())
            continue;
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) ::unlink(it->path().c_str());
    }
}

} // namespace

namespace {

std::string serialize(const persist::Content& content) {
    // Byte arrays dominate a large store; sizing for them up front saves regrowing the text.
    std::size_t estimate = 2;
    for (const auto& [k, v] : content)
        estimate += k.size() + 4 + (v->is_binary() ? v->get_binary().size() * 4 + 2 : 16);
    std::string out;
    out.reserve(estimate);
    out += '{';
    bool first = true;
    for (const auto& [k, v] : content) {
        if (!first) out += ',';
        first = false;
        append_text(out, k);
        out += ':';
        append_value(out, *v);
    }
    out += '}';
    return out;
}

} // namespace

std::string Defaults::serialize() const {
    return pel::serialize(s_->entries);
}

// [SECTION] unreadable files --------------------------------------------------------------

namespace {

constexpr std::size_t kept_unreadable = 3;
constexpr std::size_t stamp_length = 16; // 20261213T031500Z

std::string utc_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buf[stamp_length + 1];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &utc);
    return buf;
}

bool all_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Orders the set-aside copies of one file: by time, then by the "-N" of copies made within
// the same second (none counts as 1). Names of another shape are not ours to touch.
std::optional<std::pair<std::string, unsigned long>> unreadable_rank(std::string_view name,
                                                                     std::string_view prefix) {
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    if (name.size() < stamp_length) return std::nullopt;
    const auto stamp = name.substr(0, stamp_length);
    if (!all_digits(stamp.substr(0, 8)) || stamp[8] != 'T' || !all_digits(stamp.substr(9, 6)) ||
        stamp[15] != 'Z')
        return std::nullopt;
    auto rest = name.substr(stamp_length);
    unsigned long n = 1;
    if (!rest.empty()) {
        if (rest[0] != '-' || !all_digits(rest.substr(1))) return std::nullopt;
        const auto res = std::from_chars(rest.data() + 1, rest.data() + rest.size(), n);
        if (res.ec != std::errc{}) return std::nullopt;
    }
    return std::pair(std::string(stamp), n);
}

void prune_unreadable(const fs::path& dir, std::string_view prefix) {
    std::vector<std::pair<std::pair<std::string, unsigned long>, fs::path>> found;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (auto rank = unreadable_rank(it->path().filename().string(), prefix))
            found.emplace_back(std::move(*rank), it->path());
    if (found.size() <= kept_unreadable) return;
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = kept_unreadable; i < found.size(); ++i)
        ::unlink(found[i].second.c_str());
}

// Renames without replacing anything; returns 0 or the errno.
int rename_new(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // The file system cannot refuse by itself; the store lock keeps other copies out.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Nobody's data is written over: the damaged file keeps its bytes under a new name for
// the user to look at, and the oldest such copies go so they cannot pile up. Returns the
// reason it could not be moved, if so.
std::optional<std::string> set_aside(const fs::path& target) {
    const std::string name = target.filename().string();
    const std::string prefix = name + ".unreadable-";
    const std::string stamp = utc_stamp();
    const fs::path dir = target.parent_path();
    int err = EEXIST;
    std::string kept;
    for (unsigned n = 1; n < 1000 && err == EEXIST; ++n) {
        kept = n == 1 ? prefix + stamp : fmt::format("{}{}-{}", prefix, stamp, n);
        err = rename_new(target, dir / kept);
    }
    if (err == ENOENT) return std::nullopt; // gone meanwhile: nothing left to keep
    if (err != 0) return error_text(err);
    fmt::print(stderr, "pellorin: {} could not be read; kept it as {}\n", name, kept);
    prune_unreadable(dir.empty() ? fs::path(".") : dir, prefix);
    return std::nullopt;
}

} // namespace

// [SECTION] merging writes ----------------------------------------------------------------

namespace {

// Holds an advisory lock on the lock file for its lifetime. When the lock file can be
// neither made nor opened (a read-only folder) it holds nothing: the write that follows
// fails on its own and says why.
class FileLock {
  public:
    explicit FileLock(const fs::path& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_); // closing releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    int fd_ = -1;
};

} // namespace

namespace {

persist::Content shared_content(persist::Entries entries) {
    persist::Content out;
    while (!entries.empty()) {
        auto node = entries.extract(entries.begin());
        out.emplace_hint(out.end(), std::move(node.key()),
                         std::make_shared<const json>(std::move(node.mapped())));
    }
    return out;
}

// The file's content when it holds one readable object. A vanished or emptied file has
// nothing to merge (what we hold is the best copy left); a damaged one is to be set aside.
std::optional<persist::Content> read_disk(FileRead read,
                                          std::optional<persist::FileIdentity>& identity,
                                          bool& unreadable) {
    identity = read.identity;
    unreadable = false;
    if (!read.identity || (read.bytes && read.bytes->empty())) return std::nullopt;
    std::optional<persist::Entries> disk;
    if (read.bytes) disk = parse_object(*read.bytes);
    if (!disk) {
        unreadable = read.regular;
        return std::nullopt;
    }
    return shared_content(std::move(*disk));
}

// Lays changed keys over `base`: a null value removes the key.
void overlay(persist::Content& base, const persist::Content& changes) {
    for (const auto& [key, value] : changes) {
        if (value)
            base.insert_or_assign(key, value);
        else if (const auto gone = base.find(key); gone != base.end())
            base.erase(gone);
    }
}

struct JobResult {
    std::optional<std::string> error;
    std::optional<persist::Content> taken_in; // the content written, when the file was read
};

// Under the lock: takes in the file when another process changed it, lays the job's
// changes over the file's content, sets an unreadable file aside and replaces the file.
// `last` is the file's content as last read or written, and stays so.
JobResult write_job(const fs::path& path, const persist::Job& job, persist::Content& last,
                    std::optional<persist::FileIdentity>& identity, bool& unreadable,
                    bool durable) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    FileLock lock(fs::path(path) += ".lock");
    JobResult r;
    bool took = false;
    if (identity_of(path) != identity) {
        if (auto disk = read_disk(read_file(path), identity, unreadable)) {
            last = std::move(*disk);
            took = true;
        }
    }
    persist::Content content = last;
    overlay(content, job.changes);
    const fs::path target = resolve_links(path);
    if (unreadable) {
        if (auto why = set_aside(target)) {
            r.error = std::move(why);
            if (took) r.taken_in = std::move(content);
            return r;
        }
        unreadable = false;
        identity.reset();
    }
    const Written w = replace_file(target, serialize(content), durable);
    if (w.error != 0) {
        r.error = error_text(w.error);
        if (took) r.taken_in = std::move(content);
        return r;
    }
    identity = w.identity;
    if (took) r.taken_in = content;
    last = std::move(content);
    return r;
}

} // namespace

bool persist::run_pending(StoreFile& f, bool durable) {
    std::unique_lock lock(f.m);
    if (f.running) return false;
    if (!f.pending) {
        if (!f.unsynced) return false;
        f.running = true;
        lock.unlock();
        sync_later(resolve_links(f.path));
        lock.lock();
        f.unsynced = false;
        f.running = false;
        f.idle.notify_all();
        return true;
    }
    Job job = std::move(*f.pending);
    f.pending.reset();
    f.running = true;
    std::optional<FileIdentity> identity = f.identity;
    bool unreadable = f.unreadable;
    Content last = std::move(f.last);
    lock.unlock();

    JobResult r = write_job(f.path, job, last, identity, unreadable, durable);

    lock.lock();
    f.identity = identity;
    f.unreadable = unreadable;
    f.last = std::move(last);
    f.write_error = std::move(r.error);
    if (!f.write_error) {
        f.outcome.written = std::max(f.outcome.written, job.generation);
        f.unsynced = !durable;
    }
    if (r.taken_in) {
        f.outcome.taken_in = std::move(r.taken_in);
        f.outcome.taken_in_generation = job.generation;
    }
    f.running = false;
    f.idle.notify_all();
    return true;
}

void persist::finish(StoreFile& f, bool durable) {
    for (;;) {
        run_pending(f, durable);
        std::unique_lock lock(f.m);
        if (!f.running && !f.pending && (!durable || !f.unsynced)) return;
        f.idle.wait(lock, [&] { return !f.running; });
    }
}

void Defaults::write_on(std::shared_ptr<persist::Writer> writer) {
    s_->writer = std::move(writer);
}

// Brings in what finished writes found: keys now on disk stop counting as changed, and
// another process's entries join ours (our later changes on top).
void Defaults::take_outcome() {
    persist::Outcome o;
    {
        std::lock_guard lock(s_->file->m);
        o = std::exchange(s_->file->outcome, {});
    }
    if (o.taken_in) {
        persist::Content merged = std::move(*o.taken_in);
        for (const auto& [key, generation] : s_->changed) {
            if (generation <= o.taken_in_generation) continue;
            if (const auto it = s_->entries.find(key); it != s_->entries.end())
                merged.insert_or_assign(key, it->second);
            else if (const auto gone = merged.find(key); gone != merged.end())
                merged.erase(gone);
        }
        s_->entries = std::move(merged);
    }
    if (o.written > 0)
        std::erase_if(s_->changed, [&](const auto& kv) { return kv.second <= o.written; });
}

void Defaults::flush() {
    take_outcome();
    // Only the keys not yet written, their values shared: never the whole store.
    persist::Job job{{}, s_->generation};
    for (const auto& [key, generation] : s_->changed) {
        const auto it = s_->entries.find(key);
        job.changes.emplace_hint(job.changes.end(), key,
                                 it == s_->entries.end() ? nullptr : it->second);
    }
    {
        std::lock_guard lock(s_->file->m);
        s_->file->pending = std::move(job); // a snapshot still waiting is out of date now
    }
    if (s_->writer) {
        s_->writer->submit(s_->file);
        return;
    }
    persist::finish(*s_->file);
    take_outcome();
}

void Defaults::wait_written(bool durable) {
    persist::finish(*s_->file, durable);
    take_outcome();
    if (durable) return;
    bool unsynced = false;
    {
        std::lock_guard lock(s_->file->m);
        unsynced = s_->file->unsynced;
    }
    if (!unsynced) return;
    if (s_->writer)
        s_->writer->submit(s_->file);
    else
        persist::finish(*s_->file); // no other thread to finish it
}

bool Defaults::writing() const {
    std::lock_guard lock(s_->file->m);
    return s_->file->running || s_->file->pending.has_value() || s_->file->unsynced;
}

void Defaults::refresh() {
    take_outcome();
    persist::StoreFile& f = *s_->file;
    std::optional<persist::FileIdentity> identity;
    bool unreadable = false;
    {
        std::lock_guard lock(f.m);
        if (f.running || f.pending) return;
        identity = f.identity;
        unreadable = f.unreadable;
    }
    // Nothing of this store waits or runs, so the writer leaves the file state alone.
    if (identity_of(f.path) == identity) return;
    auto disk = read_disk(read_file(f.path), identity, unreadable);
    if (disk) {
        // Our unwritten changes go over what is on disk; everything else comes from disk.
        persist::Content merged = *disk;
        for (const auto& [key, generation] : s_->changed) {
            if (const auto it = s_->entries.find(key); it != s_->entries.end())
                merged.insert_or_assign(key, it->second);
            else if (const auto gone = merged.find(key); gone != merged.end())
                merged.erase(gone);
        }
        s_->entries = std::move(merged);
    }
    std::lock_guard lock(f.m);
    f.identity = identity;
    f.unreadable = unreadable;
    if (disk) f.last = std::move(*disk);
}

std::optional<std::string> Defaults::write_error() const {
    std::lock_guard lock(s_->file->m);
    return s_->file->write_error;
}

// [SECTION] access ------------------------------------------------------------------------

struct persist::Access {
    static const Defaults::State& state(const Defaults& d) { return *d.s_; }
    static void put(Defaults& d, std::string key, json value) {
        auto& s = *d.s_;
        s.changed.insert_or_assign(key, ++s.generation);
        s.entries.insert_or_assign(std::move(key), std::make_shared<const json>(std::move(value)));
    }
};

namespace {

const json* lookup(const persist::Content& content, std::string_view key) {
    const auto it = content.find(key);
    return it == content.end() ? nullptr : it->second.get();
}

bool is_byte(const json& e) {
    if (e.is_number_unsigned()) return e.get<std::uint64_t>() <= 255;
    if (e.is_number_integer()) return e.get<std::int64_t>() >= 0 && e.get<std::int64_t>() <= 255;
    return false;
}

} // namespace

bool Defaults::contains(std::string_view key) const {
    return s_->entries.find(key) != s_->entries.end();
}

std::size_t Defaults::size() const {
    return s_->entries.size();
}

std::vector<std::string> Defaults::keys_with_prefix(std::string_view prefix) const {
    std::vector<std::string> keys;
    persist::for_each_with_prefix(*this, prefix,
                                  [&](const std::string& key, const persist::SharedValue&) {
                                      keys.push_back(key);
                                  });
    return keys;
}

std::optional<std::string> Defaults::string(std::string_view key) const {
    const json* v = lookup(s_->entries, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<std::vector<std::string>> Defaults::string_array(std::string_view key) const {
    const json* v = lookup(s_->entries, key);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(v->size());
    for (const auto& e : *v) {
        if (!e.is_string()) return std::nullopt;
        out.push_back(e.get<std::string>());
    }
    return out;
}

std::optional<std::size_t> Defaults::data_size(std::string_view key) const {
    const json* v = lookup(s_->entries, key);
    if (!v) return std::nullopt;
    if (v->is_binary()) return v->get_binary().size();
    if (!v->is_array()) return std::nullopt;
    for (const auto& e : *v)
        if (!is_byte(e)) return std::nullopt;
    return v->size();
}

std::optional<std::vector<std::uint8_t>> Defaults::data(std::string_view key) const {
    const json* v = lookup(s_->entries, key);
    if (!v) return std::nullopt;
    if (v->is_binary()) {
        const auto& b = v->get_binary();
        return std::vector<std::uint8_t>(b.begin(), b.end());
    }
    if (!v->is_array()) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(v->size());
    for (const auto& e : *v) {
        if (!is_byte(e)) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(e.get<std::uint64_t>()));
    }
    return out;
}

void Defaults::set_string(std::string key, std::string_view value) {
    persist::Access::put(*this, std::move(key), json(std::string(value)));
    flush();
}

void Defaults::set_string_array(std::string key, const std::vector<std::string>& value) {
    persist::Access::put(*this, std::move(key), json(value));
    flush();
}

void Defaults::set_data(std::string key, std::span<const std::uint8_t> bytes) {
    // Empty stays a plain array so it reads back as an empty list of anything.
    persist::Access::put(*this, std::move(key),
                         bytes.empty()
                             ? json::array()
                             : json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
    flush();
}

void Defaults::set_data(std::string key, std::string_view bytes) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    set_data(std::move(key), std::span<const std::uint8_t>(p, bytes.size()));
}

void Defaults::remove(std::string_view key) {
    const std::string_view keys[] = {key};
    remove_keys(keys);
}

void Defaults::remove_keys(std::span<const std::string_view> keys) {
    bool removed = false;
    for (const auto k : keys) {
        if (const auto it = s_->entries.find(k); it != s_->entries.end()) {
            s_->changed.insert_or_assign(it->first, ++s_->generation);
            s_->entries.erase(it);
            removed = true;
        }
    }
    if (removed) flush();
}

// [SECTION] JSON access -------------------------------------------------------------------

const json* persist::find(const Defaults& store, std::string_view key) {
    return lookup(Access::state(store).entries, key);
}

persist::SharedValue persist::find_shared(const Defaults& store, std::string_view key) {
    const auto& entries = Access::state(store).entries;
    const auto it = entries.find(key);
    return it == entries.end() ? nullptr : it->second;
}

void persist::for_each_with_prefix(
    const Defaults& store, std::string_view prefix,
    const std::function<void(const std::string&, const SharedValue&)>& visit) {
    const auto& entries = Access::state(store).entries;
    for (auto it = entries.lower_bound(prefix); it != entries.end() && it->first.starts_with(prefix);
         ++it)
        visit(it->first, it->second);
}

void persist::set_json(Defaults& store, std::string key, json value) {
    Access::put(store, std::move(key), std::move(value));
    store.flush();
}

void persist::set_many(Defaults& store, Entries entries) {
    while (!entries.empty()) {
        auto node = entries.extract(entries.begin());
        Access::put(store, std::move(node.key()), std::move(node.mapped()));
    }
    store.flush();
}

persist::Entries persist::entries(const Defaults& store) {
    Entries out;
    for (const auto& [k, v] : Access::state(store).entries)
        out.emplace_hint(out.end(), k, *v);
    return out;
}

} // namespace pel
