/*
 * Checks which settings folder ConfigDir derives from XDG_CONFIG_HOME and HOME. Each test sets
 * both variables through scoped guards, calls ConfigDir while they live, and gets the old
 * environment back when they are destroyed. The environment belongs to the whole process, so these
 * tests must not overlap on several threads.
 */
#include "Config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

namespace {

// Sets or unsets a variable for one test and puts the old value back.
class EnvVar {
  public:
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            // Copied at once, because setenv or unsetenv may invalidate the pointer from getenv.
            // For an unset variable old_ stays empty, which is distinct from an empty value.
            old_ = old;
        }
        Set(value);
    }
    ~EnvVar() { Set(old_ ? old_->c_str() : nullptr); }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

  private:
    void Set(const char* value) {
        if (value) {
            setenv(name_, value, 1);
        } else {
            unsetenv(name_);
        }
    }
    // Not copied, so the name must outlive the guard; string literals do.
    const char* name_;
    std::optional<std::string> old_;
};

struct DirCase {
    const char* name;
    const char* xdg; // nullptr: unset
    const char* home;
    const char* expected;
};

void PrintTo(const DirCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfigDirFrom : public testing::TestWithParam<DirCase> {};

TEST_P(ConfigDirFrom, Environment) {
    const DirCase& c = GetParam();
    const EnvVar xdg("XDG_CONFIG_HOME", c.xdg);
    const EnvVar home("HOME", c.home);
    EXPECT_EQ(zivive::ConfigDir(), std::filesystem::path(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigDirFrom,
    testing::Values(
        DirCase{"XdgSet", "/tmp/xdg", "/home/u", "/tmp/xdg/zivive-programmer"},
        DirCase{"XdgTrailingSlash", "/tmp/xdg/", "/home/u", "/tmp/xdg/zivive-programmer"},
        DirCase{"XdgUnset", nullptr, "/home/u", "/home/u/.config/zivive-programmer"},
        DirCase{"XdgEmpty", "", "/home/u", "/home/u/.config/zivive-programmer"},
        DirCase{"XdgRelativeIgnored", "rel/cfg", "/home/u", "/home/u/.config/zivive-programmer"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigDir, WithoutHomeThereIsNoFolder) {
    const EnvVar xdg("XDG_CONFIG_HOME", nullptr);
    {
        // The inner scope ends this guard before HOME is set again below.
        const EnvVar home("HOME", nullptr);
        EXPECT_EQ(zivive::ConfigDir(), std::filesystem::path());
    }
    const EnvVar home("HOME", "");
    EXPECT_EQ(zivive::ConfigDir(), std::filesystem::path());
}

} // namespace
