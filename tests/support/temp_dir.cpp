/*
 * Gives tests a private directory, whole-file reading and writing, and temporary environment
 * changes. The undoing sits in destructors, so it also runs when a failed assertion leaves the
 * test early.
 */
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace tarvo::testing {

TempDir::TempDir()
{
    auto base = std::filesystem::temp_directory_path() / "tarvo-test-XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable string; the real name is known
    // only afterwards.
    std::string pattern = base.string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::filesystem::path TempDir::write(std::string const& relative, std::string const& content) const
{
    auto path = m_path / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return path;
}

std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ScopedEnv::ScopedEnv(std::string name, char const* value)
    : m_name(std::move(name))
{
    // Copied before the change below, and flagged so that an empty value is told apart from an
    // unset one.
    if (auto const* previous = std::getenv(m_name.c_str())) {
        m_had_value = true;
        m_previous = previous;
    }
    if (value)
        setenv(m_name.c_str(), value, 1);
    else
        unsetenv(m_name.c_str());
}

ScopedEnv::~ScopedEnv()
{
    if (m_had_value)
        setenv(m_name.c_str(), m_previous.c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

} // namespace tarvo::testing
