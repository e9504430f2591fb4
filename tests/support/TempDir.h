/*
 * Claims a new directory under the system's temporary path on construction and deletes it with its
 * contents on destruction, so the object must outlive every use of its paths.
 */
#pragma once
// A folder of its own for each test, removed afterwards.
#include <filesystem>
#include <string>
#include <unistd.h>

class TempDir {
public:
    TempDir() {
        auto base = std::filesystem::temp_directory_path();
        for (int i = 0;; ++i) {
            m_path =
                base / ("velmarin-test-" + std::to_string(::getpid()) + "-" + std::to_string(Counter()++));
            // False means the name exists already, so the next counter value is tried.
            if (std::filesystem::create_directory(m_path))
                break;
        }
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }
    std::string File(const std::string& name) const { return (m_path / name).string(); }

private:
    static int& Counter() {
        static int counter = 0;
        return counter;
    }
    std::filesystem::path m_path;
};
