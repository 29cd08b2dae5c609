// A copy of a library file under another name in the temporary folder: the loader takes it for a
// library of its own, so a check can load it beside the original, or load and unload it again
// while the original stays loaded.
#pragma once

#include <string>

class SeLibraryCopy {
public:
    explicit SeLibraryCopy(const std::string& original);
    ~SeLibraryCopy(); // removes the copy; unload it first
    SeLibraryCopy(const SeLibraryCopy&) = delete;
    SeLibraryCopy& operator=(const SeLibraryCopy&) = delete;

    bool made() const { return !m_path.empty(); }
    const std::string& path() const { return m_path; }
    const std::string& error() const { return m_error; } // why no copy was made

private:
    std::string m_path;
    std::string m_error;
};
