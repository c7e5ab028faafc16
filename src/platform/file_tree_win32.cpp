// The file system and the surroundings of diagpipe-dump on Windows.

#include "platform/file_tree.h"

#include <cctype>
#include <cstdlib>
#include <io.h>
#include <windows.h>

namespace diagpipe {

namespace {

class win32_file_tree final : public file_tree {
  public:
    // Anything whose attributes lack the directory bit reads as file; this tree never reports
    // other.
    entry_kind kind_of(const std::string& path) override {
        DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return entry_kind::missing;
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? entry_kind::directory
                                                            : entry_kind::file;
    }

    bool list(const std::string& path, std::vector<std::string>& names) override {
        WIN32_FIND_DATAA found;
        // The "\*" pattern matches every entry of the directory.
        HANDLE h = FindFirstFileA((path + "\\*").c_str(), &found);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        // A do-while, since FindFirstFileA has already filled found with the first entry.
        do {
            std::string name = found.cFileName;
            if (name != "." && name != "..")
                names.push_back(std::move(name));
        } while (FindNextFileA(h, &found) != 0);
        (void)FindClose(h);
        return true;
    }

    // The full name with its links resolved, as the handle of the opened
    // file or directory knows it.
    std::string real_path(const std::string& path) override {
        // Access 0 opens the entry only to ask about it, and FILE_FLAG_BACKUP_SEMANTICS lets a
        // directory be opened as well as a file.
        HANDLE h =
            CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return {};
        char buf[MAX_PATH * 4];
        DWORD n = GetFinalPathNameByHandleA(h, buf, sizeof buf, FILE_NAME_NORMALIZED);
        (void)CloseHandle(h);
        // A result at least the buffer's size is the size it would need, so a longer name gives
        // empty.
        if (n == 0 || n >= sizeof buf)
            return {};
        std::string result(buf, n);
        if (result.rfind("\\\\?\\", 0) == 0)
            result.erase(0, 4);
        for (char& c : result) {
            if (c == '\\')
                c = '/';
        }
        return result;
    }

    // Returns the resolved name only when it differs from path in case and slash direction alone.
    // "c:\src\A.C" against "C:/Src/a.c" matches and gives the latter, while a relative path, whose
    // absolute form is longer, comes back unchanged.
    std::string stored_name(const std::string& path) override {
        std::string stored = real_path(path);
        if (stored.size() != path.size())
            return path;
        for (std::size_t i = 0; i < path.size(); ++i) {
            char a = path[i] == '\\' ? '/' : path[i];
            if (std::tolower(static_cast<unsigned char>(a)) !=
                std::tolower(static_cast<unsigned char>(stored[i])))
                return path; // a link or a short name: keep what was found
        }
        return stored;
    }
};

} // namespace

std::unique_ptr<file_tree> system_file_tree() {
    return std::make_unique<win32_file_tree>();
}

bool output_is_terminal() {
    // _isatty is nonzero for any character device, so a console and the NUL device both count.
    return _isatty(1) != 0;
}

std::string environment(const char* name, bool& set) {
    const char* value = std::getenv(name);
    set = value != nullptr;
    return set ? value : "";
}

} // namespace diagpipe
