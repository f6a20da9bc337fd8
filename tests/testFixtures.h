#pragma once

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>

#include <gtest/gtest.h>

namespace wardlark::test
{

// True when the suite runs under the test command (scripts/test.sh sets
// WARDLARK_REQUIRE_PROGRAMS=1), which installs every program the tests use.
inline bool ProgramsRequired()
{
    const char* value = std::getenv("WARDLARK_REQUIRE_PROGRAMS");
    return value != nullptr && std::string(value) == "1";
}

} // namespace wardlark::test

// Ends a test that needs a program (a server, a browser, a tool) or a set-up step it cannot
// have: skipped on a developer's machine that lacks it, failed under the test command, where a
// missing program means the install failed. Use in a test body or SetUp.
#define WARDLARK_SKIP_WITHOUT(why)                                                                                     \
    do                                                                                                                 \
    {                                                                                                                  \
        if (::wardlark::test::ProgramsRequired())                                                                      \
            GTEST_FAIL() << (why);                                                                                     \
        else                                                                                                           \
            GTEST_SKIP() << (why);                                                                                     \
    } while (0)

namespace wardlark::test
{

// A fresh folder under /tmp for one test, removed with everything in it afterwards.
class TTempFolder
{
public:
    TTempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "wardlark-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern + "/";
    }
    ~TTempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    // The folder with a trailing "/".
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Switches the process's time zone while it lives and restores the previous one afterwards.
class TScopedTimeZone
{
public:
    TScopedTimeZone()
    {
        if (const char* zone = std::getenv("TZ"))
            saved_ = zone;
    }
    explicit TScopedTimeZone(const char* zone) : TScopedTimeZone() { Use(zone); }
    ~TScopedTimeZone()
    {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    TScopedTimeZone(const TScopedTimeZone&) = delete;
    TScopedTimeZone& operator=(const TScopedTimeZone&) = delete;

    static void Use(const char* zone)
    {
        setenv("TZ", zone, 1);
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

// Sets an environment variable while it lives and restores the previous value (or its absence)
// afterwards. Only while no other thread reads the environment.
class TScopedEnvironment
{
public:
    TScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name))
    {
        if (const char* old = std::getenv(name_.c_str()))
            saved_ = old;
        setenv(name_.c_str(), value.c_str(), 1);
    }
    ~TScopedEnvironment()
    {
        if (saved_)
            setenv(name_.c_str(), saved_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    TScopedEnvironment(const TScopedEnvironment&) = delete;
    TScopedEnvironment& operator=(const TScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// Sets the process's umask while it lives and restores the previous one afterwards.
class TScopedUmask
{
public:
    explicit TScopedUmask(mode_t mask) : saved_(umask(mask)) {}
    ~TScopedUmask() { umask(saved_); }
    TScopedUmask(const TScopedUmask&) = delete;
    TScopedUmask& operator=(const TScopedUmask&) = delete;

private:
    mode_t saved_;
};

// The permission bits of `path` (the link itself for a symbolic link); -1 when it is missing.
inline int ModeOf(const std::string& path)
{
    struct stat info
    {
    };
    return lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

} // namespace wardlark::test
