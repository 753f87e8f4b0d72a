#pragma once
// A fresh directory under $TMPDIR for one test, removed with everything in
// it (links are removed, never followed) when the test ends.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class TestTempDir {
public:
    TestTempDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "cbltest-XXXXXX").string();
        char *made = ::mkdtemp(tmpl.data());
        m_Path = made ? made : "";
    }
    ~TestTempDir()
    {
        std::error_code ec;
        if (!m_Path.empty())
            std::filesystem::remove_all(m_Path, ec);
    }
    TestTempDir(const TestTempDir &) = delete;
    TestTempDir &operator=(const TestTempDir &) = delete;

    const std::string &Path() const { return m_Path; }
    std::string operator/(const std::string &name) const { return m_Path + "/" + name; }

    // Writes text into the file name (created or replaced); returns its path.
    std::string Write(const std::string &name, const std::string &text) const
    {
        std::string p = *this / name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    static std::string Read(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string m_Path;
};
