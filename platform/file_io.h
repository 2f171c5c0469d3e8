#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

// The one file layer of the program: whole-file reads (capped where the file is someone
// else's), and the one writer that replaces a file so that no reader ever sees half of it.
namespace vorsa {

// The system's text for an errno value (thread-safe, unlike strerror).
std::string errnoText(int err);

// Reads a whole file as bytes. False when it cannot be opened or read.
bool readFileBytes(const std::string& path, std::string& out);

enum class FileRead { Ok, Missing, NotAFile, TooLarge, Failed };

// Reads a regular file of at most maxBytes whole (a file that grows past the cap while it is
// read counts as too large). A file a user or another program wrote is read this way: one
// that is not a regular file, or far larger than its kind ever is, is not read at all.
FileRead readFileCapped(const std::string& path, std::size_t maxBytes, std::string& out);

// Whether a regular file (or anything else that is not a directory) exists at path.
bool fileExists(const std::string& path);

// Replaces what path names with new bytes so that a reader never sees half of it:
// - a regular file (or a new one) is written beside the target and renamed over it only when
//   complete; dropped without commit(), or on a failure, the target stays as it was. An
//   existing file keeps its mode; a new one gets newFileMode (less the umask).
// - a symbolic link is followed: the file it points to is what gets replaced (or created),
//   and the link stays a link.
// - a device, named pipe or socket is written in place (opened for writing, no temp file,
//   no rename): `-o /dev/null` throws the output away, a pipe's reader gets it.
// Every call reports failure instead of throwing; error() is the errno of the first one.
class FileReplacer {
public:
    struct Options {
        mode_t newFileMode = 0600;
        // Missing parent folders are made (with parentMode) before the file is.
        bool makeParents = false;
        mode_t parentMode = 0700;
    };

    FileReplacer(const std::string& path, Options options);
    explicit FileReplacer(const std::string& path) : FileReplacer(path, Options()) {}
    ~FileReplacer();
    FileReplacer(const FileReplacer&) = delete;
    FileReplacer& operator=(const FileReplacer&) = delete;

    // False once anything failed (the open included).
    bool ok() const { return m_error == 0; }
    int error() const { return m_error; }
    // The failure happened while the file was being created (or opened), not written.
    bool failedToOpen() const { return m_failedToOpen; }
    // The target is written where it is (a device, pipe or socket).
    bool inPlace() const { return m_inPlace; }

    bool write(std::string_view bytes);
    // Puts the new bytes in place (the rename, or the close of an in-place target).
    bool commit();

private:
    void fail(int err);

    std::string m_target;  // the file that gets replaced, links followed
    std::string m_temp;
    int m_fd = -1;
    int m_error = 0;
    bool m_failedToOpen = false;
    bool m_inPlace = false;
    bool m_committed = false;
};

// Replaces path with bytes through FileReplacer (mode 0600 when new; missing parent folders
// are made, 0700). Throws std::runtime_error naming the file.
void replaceFileBytes(const std::string& path, std::string_view bytes);

// A file, or standard input for "-", read block by block.
class InputStream {
public:
    InputStream() = default;
    ~InputStream();
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    // False with a message (UTF-8, naming the file) when it cannot be opened or is a folder.
    bool open(const std::string& path, std::string& error);
    // Bytes read into buffer, 0 at the end, -1 on an error (with a message), kInterrupted
    // when a signal interrupted the wait, so that a caller polling a stop flag sees it.
    static constexpr long kInterrupted = -2;
    long read(char* buffer, std::size_t size, std::string& error);

private:
    int m_fd = -1;
    bool m_own = false;
};

// Whether standard error goes to a terminal (progress lines are for people, not logs).
bool standardErrorIsTerminal();

// Raises the process's soft open-file limit to its hard limit and returns the soft limit in
// force afterwards (a large number when unlimited).
long raiseOpenFileLimit();

}  // namespace vorsa
