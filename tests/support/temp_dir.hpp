#pragma once

#include <filesystem>
#include <string>

namespace tarvo::testing {

// A fresh directory removed with everything in it when the test ends.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::filesystem::path const& path() const { return m_path; }
    std::filesystem::path operator/(std::string const& name) const { return m_path / name; }

    // Writes `content` to `relative`, creating parent directories.
    std::filesystem::path write(std::string const& relative, std::string const& content) const;

private:
    std::filesystem::path m_path;
};

std::string read_file(std::filesystem::path const& path);

// Sets an environment variable for the scope and restores the previous value.
class ScopedEnv {
public:
    ScopedEnv(std::string name, char const* value);
    ~ScopedEnv();
    ScopedEnv(ScopedEnv const&) = delete;
    ScopedEnv& operator=(ScopedEnv const&) = delete;

private:
    std::string m_name;
    bool m_had_value = false;
    std::string m_previous;
};

} // namespace tarvo::testing
