/*
 * Checks that user_home prefers a non-empty HOME and otherwise falls back to the password database
 * entry for the current user; EnvGuard puts HOME back afterwards.
 */
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <pel/core/user_home.hpp>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace {

// Restores one environment variable when the test ends.
class EnvGuard {
  public:
    // Saves the current value, or its absence, so the destructor can either restore it or unset
    // the variable.
    explicit EnvGuard(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = v;
    }
    ~EnvGuard() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(UserHome, HomeVariableFirstThenThePasswordDatabase) {
    EnvGuard guard("HOME");
    setenv("HOME", "/somewhere/else", 1);
    EXPECT_EQ(pel::user_home(), std::filesystem::path("/somewhere/else"));

    const passwd* pw = getpwuid(getuid());
    // The expected fallback is empty when the database has no entry or an empty directory.
    const std::optional<std::filesystem::path> from_database =
        pw && pw->pw_dir && *pw->pw_dir ? std::optional(std::filesystem::path(pw->pw_dir))
                                        : std::nullopt;
    // An empty variable counts as unset.
    setenv("HOME", "", 1);
    EXPECT_EQ(pel::user_home(), from_database);
    unsetenv("HOME");
    EXPECT_EQ(pel::user_home(), from_database);
}

} // namespace
