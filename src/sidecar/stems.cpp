/*
 * Separates an audio file into stems by running a Python script inside a managed virtual
 * environment, then turns its output into a map from stem name to file. separate first looks for a
 * complete cached set under stems_dir/<path hash>/<model>/<track>. Otherwise it locates the script
 * and requirements, rebuilds the environment with uv when the stored requirements hash no longer
 * matches, and starts the script in its own process group. The script's standard error is split
 * into lines that become progress events, and its standard output must be a JSON result document.
 * Cancel is shared with other threads: each run hands its child to Cancel before reading and takes
 * it back before waiting, so a cancel can kill whichever process is running.
 */
#include <pel/sidecar/stems.hpp>

// [SECTION] Errors and cancellation
// [SECTION] Hashes, folders and the cache
// [SECTION] Progress lines and the result document
// [SECTION] Environment set-up
// [SECTION] The run

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <pel/core/text.hpp>
#include <pel/sidecar/paths.hpp>

namespace fs = std::filesystem;
using nlohmann::json;

namespace pel::stems {

namespace {

// Builds an error of the given kind with no OS error and exit code 0; text fills the slot that
// message() quotes.
Err<StemError> fail(StemError::Kind kind, std::string text = {}) {
    return Err{StemError{kind, std::move(text), {}, 0}};
}

Err<StemError> io_error(std::error_code ec) {
    return Err{StemError{StemError::Kind::Io, {}, ec, 0}};
}

Err<StemError> cancelled_error() { return Err{StemError{StemError::Kind::Cancelled, {}, {}, 0}}; }

// Returns an empty optional when the file can't be opened or a read fails; an empty file gives an
// empty string.
std::optional<std::string> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

} // namespace

// [SECTION] Errors and cancellation

std::string StemError::message() const {
    // Each kind formats only the fields it uses: Io reads os_error, ProcessFailed reads exit_code
    // and text; the return after the switch covers a value outside the enumeration.
    switch (kind) {
    case Kind::BinaryMissing: return fmt::format("required binary '{}' was not found", text);
    case Kind::FileMissing: return fmt::format("required file '{}' was not found", text);
    case Kind::Io: return fmt::format("could not start a subprocess: {}", os_error.message());
    case Kind::ProcessFailed: return fmt::format("process exited with code {}: {}", exit_code, text);
    case Kind::Message: return text;
    case Kind::Cancelled: return "cancelled";
    }
    return text;
}

// The flag is set before the lock is taken, and set_child checks it under that lock. Whichever of
// the two comes second sees the other, so a child stored around the time of a cancel is still
// killed.
void Cancel::cancel() {
    cancelled_.store(true); // first the flag, so the run sees it once its pipes close
    std::lock_guard lock(mutex_);
    if (child_) child_->kill();
}

// Assigning over a child already stored runs that child's destructor, which kills and reaps it.
void Cancel::set_child(process::Child child) {
    std::lock_guard lock(mutex_);
    child_ = std::move(child);
    if (cancelled_.load()) child_->kill();
}

// Once the slot is empty, cancel() finds nothing to kill, so the caller can wait on the child
// without another thread signalling it; an empty result means the slot was already empty.
std::optional<process::Child> Cancel::take_child() {
    std::lock_guard lock(mutex_);
    std::optional<process::Child> taken = std::move(child_);
    child_.reset();
    return taken;
}

// [SECTION] Hashes, folders and the cache

namespace {

// One-shot OpenSSL digest; the length it reports is not needed, since SHA-256 always gives 32
// bytes.
std::array<unsigned char, 32> sha256(std::string_view bytes) {
    std::array<unsigned char, 32> digest{};
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr);
    return digest;
}

// Lowercase, high nibble first: byte 0xA5 becomes "a5", so n bytes give 2n characters.
std::string hex(const unsigned char* bytes, std::size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

} // namespace

std::string requirements_hash(std::string_view bytes) {
    const auto d = sha256(bytes);
    return hex(d.data(), d.size());
}

// Hashes the display form of the path and keeps the first 3 bytes, which gives a 6-character
// folder name.
std::string path_hash(const fs::path& input) {
    const auto d = sha256(process::display(input));
    return hex(d.data(), 3);
}

fs::path output_directory(const fs::path& stems_dir, const fs::path& input) {
    return stems_dir / path_hash(input);
}

fs::path venv_python(const fs::path& venv_dir) { return venv_dir / "bin" / "python3"; }

// Every name in stem_names must exist as a regular file at
// <output_dir>/<model>/<track>/<name>.wav; one missing file rejects the whole set, so a partial
// result is run again rather than reused.
std::optional<StemMap> detect_cached_stems(const fs::path& output_dir, const std::string& track) {
    StemMap found;
    for (const auto name : stem_names) {
        fs::path file = output_dir / model_name / track / fmt::format("{}.wav", name);
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) return std::nullopt;
        found.emplace(std::string(name), std::move(file));
    }
    return found;
}

// [SECTION] Progress lines and the result document

std::optional<std::string> parse_progress_message(std::string_view line) {
    // Each standard-error line is tried as JSON first; only an object whose "message" is a string
    // counts.
    const json v = json::parse(line, nullptr, false);
    if (!v.is_object()) return std::nullopt; // a parse failure is "discarded", not an object
    const auto it = v.find("message");
    if (it == v.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Takes the digits just before the last '%', after dropping leading zeros but keeping one digit.
// Example: "step 3/9  42%|###" gives 0.42, "007%" gives 0.07, "00%" gives 0 and "100%" gives 1.0.
// "150%", "1000%" and a '%' with no digit before it are rejected.
std::optional<double> progress_fraction(std::string_view line) {
    const auto pct = line.rfind('%');
    if (pct == std::string_view::npos) return std::nullopt;
    std::size_t start = pct;
    while (start > 0 && line[start - 1] >= '0' && line[start - 1] <= '9') --start;
    std::string_view digits = line.substr(start, pct - start);
    if (digits.empty()) return std::nullopt;
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    if (digits.size() > 3) return std::nullopt; // well past 100
    int value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    if (value > 100) return std::nullopt;
    return value / 100.0;
}

namespace {

// Walks a document only to find an object that names a key twice; the reader itself keeps the
// last one silently.
class DuplicateKeys : public nlohmann::json_sax<json> {
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    // Each object that opens pushes a fresh key set, so keys only clash within the same object,
    // however deeply it is nested.
    bool start_object(std::size_t) override {
        keys_.emplace_back();
        return true;
    }
    // insert reports false for a repeated key, and returning false aborts sax_parse.
    bool key(string_t& k) override { return keys_.back().insert(k).second; }
    bool end_object() override {
        keys_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    // Syntax errors also make sax_parse return false, so invalid JSON is already rejected in this
    // first pass.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    std::vector<std::set<std::string>> keys_;
};

} // namespace

// Accepts only a trimmed JSON object with no repeated keys, a boolean "success", an "error" that
// is a string or null, and a "stems" that is an object of strings or null.
std::optional<StemMap> parse_result(std::string_view text) {
    const std::string_view trimmed = text::trim(text);
    DuplicateKeys checker;
    if (!json::sax_parse(trimmed, &checker)) return std::nullopt;
    const json doc = json::parse(trimmed, nullptr, false);
    if (!doc.is_object()) return std::nullopt;

    const auto success = doc.find("success");
    if (success == doc.end() || !success->is_boolean()) return std::nullopt;
    if (const auto error = doc.find("error");
        error != doc.end() && !error->is_string() && !error->is_null())
        return std::nullopt;
    const auto stems = doc.find("stems");
    if (stems != doc.end() && !stems->is_object() && !stems->is_null()) return std::nullopt;
    StemMap map;
    if (stems != doc.end() && stems->is_object()) {
        for (const auto& [name, file] : stems->items()) {
            if (!file.is_string()) return std::nullopt;
            map.emplace(name, fs::path(file.get<std::string>()));
        }
    }
    // A well-formed document still yields nothing unless success is true and stems is an object;
    // an empty stems object gives an empty map.
    if (!success->get<bool>() || stems == doc.end() || stems->is_null()) return std::nullopt;
    return map;
}

// [SECTION] Environment set-up

bool needs_environment_setup(const fs::path& venv_dir, std::string_view requirements) {
    std::error_code ec;
    // Set-up is due when the interpreter is missing, when the stored hash is absent, unreadable or
    // not UTF-8, or when it differs from the SHA-256 of the current requirements text.
    if (!fs::is_regular_file(venv_python(venv_dir), ec)) return true;
    const auto stored = read_bytes(venv_dir / ".req-hash");
    if (!stored || !text::is_valid_utf8(*stored)) return true;
    // Trimming lets a stored hash with a trailing newline still match.
    return text::trim(*stored) != requirements_hash(requirements);
}

Result<std::monostate, StemError> run_simple(const fs::path& program,
                                             const std::vector<std::string>& args, Cancel& cancel) {
    // Standard output is discarded and the child gets its own group, so a cancel kills the tool
    // along with anything it starts.
    auto child = process::Child::spawn(program, args, {.discard_stdout = true, .own_group = true});
    if (!child) return io_error(child.error());
    // Standard error is taken before the child goes to Cancel, so reading needs no lock while
    // another thread may kill the child.
    process::Fd err = child->take_stderr();
    cancel.set_child(std::move(*child));

    std::string ignored;
    std::string err_bytes;
    // Passing -1 turns off the stdout side, so only standard error is read, until the child closes
    // it.
    process::read_both(-1, err.get(), ignored,
                       [&err_bytes](std::string_view piece) { err_bytes.append(piece); });
    err.reset();

    auto taken = cancel.take_child();
    // An empty slot is reported as a cancellation.
    if (!taken) return cancelled_error();
    const auto code = taken->wait_checked();
    if (!code) return io_error(code.error());
    // Checked after the wait, so a child killed by cancel() reports Cancelled rather than a failed
    // exit code.
    if (cancel.cancelled()) return cancelled_error();
    if (*code != 0)
        return Err{StemError{StemError::Kind::ProcessFailed, process::clean_diagnostic(err_bytes), {},
                             *code}};
    return std::monostate{};
}

Result<std::monostate, StemError> install_environment(const StemDirs& dirs,
                                                      const fs::path& requirements, Cancel& cancel) {
    // Creates the environment with --clear, then installs the requirements into it; the install
    // runs only if creation succeeded and no cancel came in between.
    const auto uv = paths::resolve_binary("uv");
    if (!uv) return fail(StemError::Kind::BinaryMissing, "uv");
    const std::string venv = process::display(dirs.venv_dir);
    auto created = run_simple(*uv, {"venv", "--python", "3.12", "--clear", venv}, cancel);
    if (!created) return created;
    if (cancel.cancelled()) return cancelled_error();
    return run_simple(
        *uv, {"pip", "install", "-r", process::display(requirements), "--python", venv}, cancel);
}

// [SECTION] The run

namespace {

// Splits standard error into lines at CR as well as LF, so every redraw of a progress bar is a
// line of its own, and reports each line as soon as it is complete.
class ProgressLines {
public:
    explicit ProgressLines(const ProgressFn& progress) : progress_(progress) {}

    void feed(std::string_view piece) {
        for (char c : piece) {
            // A CR LF pair ends one line and then an empty one, which report() skips.
            if (c == '\r' || c == '\n') {
                report();
                pending_.clear();
            } else {
                pending_ += c;
            }
        }
    }
    void finish() {
        report();
        pending_.clear();
    }

private:
    void report() {
        // A line that isn't valid UTF-8 is dropped without a progress event.
        if (!text::is_valid_utf8(pending_)) return;
        const std::string_view line = text::trim(pending_);
        if (line.empty()) return;
        // A JSON message takes precedence over a percentage; a line that is neither is ignored.
        if (auto text = parse_progress_message(line))
            progress_(Message{std::move(*text)});
        else if (auto value = progress_fraction(line))
            progress_(Fraction{*value});
    }

    // Held by reference, so the caller's ProgressFn must outlive this object, as it does inside
    // separate.
    const ProgressFn& progress_;
    std::string pending_;
};

} // namespace

Result<StemMap, StemError> separate(const fs::path& input, const StemDirs& dirs, Cancel& cancel,
                                    const ProgressFn& progress) {
    const fs::path out_dir = output_directory(dirs.stems_dir, input);
    const std::string track = input.stem().string();
    // A cache hit returns before any resource lookup or environment check, so cached stems are
    // served even when no script or environment is present.
    if (auto cached = detect_cached_stems(out_dir, track)) return std::move(*cached);

    const auto script = paths::resolve_resource("separate.py");
    if (!script) return fail(StemError::Kind::FileMissing, "separate.py");
    const auto requirements_file = paths::resolve_resource("requirements.txt");
    if (!requirements_file) return fail(StemError::Kind::FileMissing, "requirements.txt");
    // An unreadable requirements file is reported the same way as a missing one.
    const auto requirements = read_bytes(*requirements_file);
    if (!requirements) return fail(StemError::Kind::FileMissing, "requirements.txt");

    // SettingUp is sent only when an install actually runs.
    if (needs_environment_setup(dirs.venv_dir, *requirements)) {
        progress(SettingUp{});
        auto installed = install_environment(dirs, *requirements_file, cancel);
        if (!installed) {
            // Half an environment would pass the interpreter check next time.
            std::error_code ec;
            fs::remove_all(dirs.venv_dir, ec);
            return Err{installed.error()};
        }
        // The hash is written only after both steps succeeded, so an interrupted install is
        // detected and redone on the next run.
        std::ofstream(dirs.venv_dir / ".req-hash", std::ios::binary) << requirements_hash(*requirements);
    }
    // A cancel during or right after set-up stops the run here, before separation starts.
    if (cancel.cancelled()) return cancelled_error();

    progress(Separating{});
    progress(Fraction{0.0});
    std::error_code ec;
    // An output folder that already exists is not an error.
    fs::create_directories(out_dir, ec);
    if (ec) return io_error(ec);

    // The venv's interpreter is the program, so the script path comes first among the arguments.
    std::vector<std::string> args = {script->native(), "--input-file", input.native(),
                                     "--model", std::string(model_name), "--output-dir",
                                     out_dir.native()};
    // The --ffmpeg-path pair is added only when an ffmpeg binary is found; otherwise it is left
    // out.
    if (const auto ffmpeg = paths::resolve_binary("ffmpeg")) {
        args.push_back("--ffmpeg-path");
        args.push_back(ffmpeg->native());
    }
    auto child = process::Child::spawn(venv_python(dirs.venv_dir), args, {.own_group = true});
    if (!child) return io_error(child.error());
    // Both pipes are taken before Cancel gets the child, for the same reason as in run_simple.
    process::Fd out = child->take_stdout();
    process::Fd err = child->take_stderr();
    cancel.set_child(std::move(*child));

    // Both pipes at once: a script that fills standard output before it closes standard error
    // must not wait on us for ever.
    std::string out_bytes;
    ProgressLines lines(progress);
    process::read_both(out.get(), err.get(), out_bytes,
                       [&lines](std::string_view piece) { lines.feed(piece); }, 4096);
    // Reports a last line that ended without a newline.
    lines.finish();
    out.reset();
    err.reset();

    auto taken = cancel.take_child();
    if (!taken) return cancelled_error();
    // Non-UTF-8 output becomes an empty string, which parse_result then rejects.
    const std::string out_text = text::is_valid_utf8(out_bytes) ? out_bytes : std::string();
    const auto code = taken->wait_checked();
    if (!code) return io_error(code.error());
    // Checked after the wait, so a kill from cancel() is reported as a cancellation whatever exit
    // code it produced.
    if (cancel.cancelled()) {
        fs::remove_all(out_dir, ec); // a partial result must never pass for a cached one
        return cancelled_error();
    }
    // A zero exit with a result that fails validation ends in the same failure as a non-zero exit.
    if (*code == 0) {
        if (auto stems = parse_result(out_text)) return std::move(*stems);
    }
    // The failure text quotes the exit code and the trimmed standard output; standard error was
    // already used up as progress.
    return fail(StemError::Kind::Message,
                      fmt::format("separation failed (exit {}): {}", *code, text::trim(out_text)));
}

} // namespace pel::stems
