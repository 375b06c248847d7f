// [SECTION] folder  [SECTION] reading  [SECTION] writing  [SECTION] unreadable files
// [SECTION] merging writes  [SECTION] access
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
#include <pel/persist/path_text.hpp>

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

struct Defaults::FileRead {
    std::optional<persist::FileIdentity> identity; // nothing: no file
    std::optional<std::string> bytes;              // nothing: it exists but reading failed
    bool regular = false;                          // a regular file that is not empty
};

Defaults::FileRead Defaults::read_file(const fs::path& path) {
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

std::optional<Defaults::Entries> Defaults::parse_object(std::string_view bytes) {
    return json_record::read_members(bytes);
}

Defaults::Entries Defaults::parse(std::string_view bytes) {
    return parse_object(bytes).value_or(Entries{});
}

namespace {
void remove_stale_temps(const fs::path& target);
} // namespace

Defaults Defaults::open(fs::path path) {
    Defaults store(std::move(path));
    store.take_in(read_file(store.path_));
    remove_stale_temps(store.path_);
    return store;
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
Written replace_file(const fs::path& target, std::string_view bytes) {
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
    if (!write_all(fd, bytes) || ::fsync(fd) != 0 || ::fstat(fd, &st) != 0) out.error = errno;
    if (::close(fd) != 0 && out.error == 0) out.error = errno;
    if (out.error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) out.error = errno;
    if (out.error != 0) {
        ::unlink(temp.c_str());
        return out;
    }
    // A rename keeps the inode, size and modification time seen above.
    out.identity = identity_of(st);
    // Make the rename itself durable.
    const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return out;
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

std::string Defaults::serialize() const {
    // Byte arrays dominate a large store; sizing for them up front saves regrowing the text.
    std::size_t estimate = 2;
    for (const auto& [k, v] : entries_)
        estimate += k.size() + 4 + (v.is_binary() ? v.get_binary().size() * 4 + 2 : 16);
    std::string out;
    out.reserve(estimate);
    out += '{';
    bool first = true;
    for (const auto& [k, v] : entries_) {
        if (!first) out += ',';
        first = false;
        append_text(out, k);
        out += ':';
        append_value(out, v);
    }
    out += '}';
    return out;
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

} // namespace

// Nobody's data is written over: the damaged file keeps its bytes under a new name for
// the user to look at, and the oldest such copies go so they cannot pile up.
bool Defaults::set_aside(const fs::path& target) {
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
    if (err == ENOENT) return true; // gone meanwhile: nothing left to keep
    if (err != 0) {
        write_error_ = error_text(err);
        return false;
    }
    fmt::print(stderr, "pellorin: {} could not be read; kept it as {}\n", name, kept);
    prune_unreadable(dir.empty() ? fs::path(".") : dir, prefix);
    return true;
}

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

void Defaults::take_in(FileRead read) {
    identity_ = read.identity;
    unreadable_ = false;
    // A vanished or emptied file has nothing to merge: what we hold is the best copy left.
    if (!read.identity || (read.bytes && read.bytes->empty())) return;
    std::optional<Entries> disk;
    if (read.bytes) disk = parse_object(*read.bytes);
    if (!disk) {
        unreadable_ = read.regular;
        return;
    }
    // Our unwritten changes go over what is on disk; everything else comes from disk.
    for (const auto& key : changed_) {
        if (const auto it = entries_.find(key); it != entries_.end())
            disk->insert_or_assign(key, std::move(it->second));
        else if (const auto gone = disk->find(key); gone != disk->end())
            disk->erase(gone);
    }
    entries_ = std::move(*disk);
}

void Defaults::refresh() {
    if (identity_of(path_) != identity_) take_in(read_file(path_));
}

void Defaults::flush() {
    std::error_code ec;
    if (path_.has_parent_path()) fs::create_directories(path_.parent_path(), ec);
    FileLock lock(fs::path(path_) += ".lock");
    refresh();
    const fs::path target = resolve_links(path_);
    if (unreadable_) {
        if (!set_aside(target)) return;
        unreadable_ = false;
        identity_.reset();
    }
    const Written w = replace_file(target, serialize());
    if (w.error != 0) {
        write_error_ = error_text(w.error);
        return;
    }
    identity_ = w.identity;
    changed_.clear();
    write_error_.reset();
}

// [SECTION] access ------------------------------------------------------------------------

const json* Defaults::find(std::string_view key) const {
    const auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
}

std::ranges::subrange<Defaults::Entries::const_iterator>
Defaults::with_prefix(std::string_view prefix) const {
    const auto first = entries_.lower_bound(prefix);
    auto last = first;
    while (last != entries_.end() && last->first.starts_with(prefix)) ++last;
    return {first, last};
}

std::optional<std::string> Defaults::string(std::string_view key) const {
    const json* v = find(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<std::vector<std::string>> Defaults::string_array(std::string_view key) const {
    const json* v = find(key);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(v->size());
    for (const auto& e : *v) {
        if (!e.is_string()) return std::nullopt;
        out.push_back(e.get<std::string>());
    }
    return out;
}

namespace {

bool is_byte(const json& e) {
    if (e.is_number_unsigned()) return e.get<std::uint64_t>() <= 255;
    if (e.is_number_integer()) return e.get<std::int64_t>() >= 0 && e.get<std::int64_t>() <= 255;
    return false;
}

} // namespace

std::optional<std::size_t> Defaults::data_size(std::string_view key) const {
    const json* v = find(key);
    if (!v) return std::nullopt;
    if (v->is_binary()) return v->get_binary().size();
    if (!v->is_array()) return std::nullopt;
    for (const auto& e : *v)
        if (!is_byte(e)) return std::nullopt;
    return v->size();
}

std::optional<std::vector<std::uint8_t>> Defaults::data(std::string_view key) const {
    const json* v = find(key);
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

void Defaults::set_json(std::string key, json value) {
    changed_.insert(key);
    entries_.insert_or_assign(std::move(key), std::move(value));
    flush();
}

void Defaults::set_many(Entries entries) {
    for (auto& [key, value] : entries) {
        changed_.insert(key);
        entries_.insert_or_assign(key, std::move(value));
    }
    flush();
}

void Defaults::set_data(std::string key, std::span<const std::uint8_t> bytes) {
    // Empty stays a plain array so it reads back as an empty list of anything.
    set_json(std::move(key),
             bytes.empty() ? json::array()
                           : json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
}

void Defaults::set_data(std::string key, std::string_view bytes) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    set_data(std::move(key), std::span<const std::uint8_t>(p, bytes.size()));
}

void Defaults::remove(std::string_view key) {
    const auto it = entries_.find(key);
    if (it == entries_.end()) return;
    changed_.insert(it->first);
    entries_.erase(it);
    flush();
}

} // namespace pel
