#include "file_io.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <system_error>

namespace vorsa {

namespace {

// Symbolic links a path may pass through before it counts as a loop, as the kernel's limit.
constexpr int kMaxLinks = 40;

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The path the chain of symbolic links at path ends in (path itself when it is no link).
// Relative link texts are taken against the folder of the link. ELOOP when it does not end.
bool followLinks(std::string& path, int& error) {
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) {
            error = errno;
            return false;
        }
        target.resize(static_cast<std::size_t>(n));
        if (target.front() != '/')
            target.insert(0, directoryOf(path) + "/");
        path = std::move(target);
    }
    error = ELOOP;
    return false;
}

void makeParents(const std::string& path, mode_t mode) {
    // Each missing folder on the way; a failure shows when the file itself is created.
    for (std::size_t pos = 1; (pos = path.find('/', pos)) != std::string::npos; ++pos)
        ::mkdir(path.substr(0, pos).c_str(), mode);
}

}  // namespace

std::string errnoText(int err) {
    return std::generic_category().message(err);
}

bool readFileBytes(const std::string& path, std::string& out) {
    out.clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    struct stat st {};
    if (::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    bool ok = true;
    for (;;) {
        std::size_t got = std::fread(buf, 1, sizeof buf, f);
        out.append(buf, got);
        if (got < sizeof buf) {
            ok = !std::ferror(f);
            break;
        }
    }
    std::fclose(f);
    return ok;
}

FileRead readFileCapped(const std::string& path, std::size_t maxBytes, std::string& out) {
    out.clear();
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return FileRead::Missing;
    if (!S_ISREG(st.st_mode))
        return FileRead::NotAFile;
    if (static_cast<unsigned long long>(st.st_size) > maxBytes)
        return FileRead::TooLarge;
    if (!readFileBytes(path, out))
        return FileRead::Failed;
    if (out.size() > maxBytes) {
        out.clear();
        return FileRead::TooLarge;
    }
    return FileRead::Ok;
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

FileReplacer::FileReplacer(const std::string& path, Options options) : m_target(path) {
    m_failedToOpen = true;
    if (path.empty() || path.find('\0') != std::string::npos) {
        fail(EINVAL);
        return;
    }
    int err = 0;
    if (!followLinks(m_target, err)) {
        fail(err);
        return;
    }
    struct stat st {};
    const bool exists = ::stat(m_target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        fail(EISDIR);
        return;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // A device, pipe or socket: nothing may take its place. A pipe's open waits for its
        // reader, as any writer's does.
        m_inPlace = true;
        m_fd = ::open(m_target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (m_fd < 0)
            fail(errno);
        else
            m_failedToOpen = false;
        return;
    }
    if (options.makeParents)
        makeParents(m_target, options.parentMode);
    std::random_device random;
    const std::string base = m_target.substr(m_target.rfind('/') + 1);
    const std::string dir = m_target.substr(0, m_target.size() - base.size());
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        m_temp = dir;
        m_temp += '.';
        m_temp += base;
        m_temp += ".part-";
        m_temp += std::to_string(random() & 0xFFFFFF);
        m_fd = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.newFileMode);
        if (m_fd < 0 && errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        fail(errno);
        return;
    }
    m_failedToOpen = false;
    if (exists) {
        // The replacement takes the place of the old file: same mode, and, where we may, the
        // same owner (root writing a user's file).
        ::fchmod(m_fd, st.st_mode & 07777);
        if (::geteuid() == 0 && (st.st_uid != 0 || st.st_gid != 0))
            if (::fchown(m_fd, st.st_uid, st.st_gid) != 0) {
                // The file is still written; it then belongs to root.
            }
    }
}

FileReplacer::~FileReplacer() {
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_committed && !m_temp.empty())
        ::unlink(m_temp.c_str());
}

void FileReplacer::fail(int err) {
    if (m_error == 0)
        m_error = err != 0 ? err : EIO;
}

bool FileReplacer::write(std::string_view bytes) {
    if (!ok())
        return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            fail(w < 0 ? errno : EIO);
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    return true;
}

bool FileReplacer::commit() {
    if (!ok() || m_committed)
        return ok();
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
        fail(errno);
        return false;
    }
    if (!m_inPlace && ::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        fail(errno);
        return false;
    }
    m_committed = true;
    return true;
}

void replaceFileBytes(const std::string& path, std::string_view bytes) {
    FileReplacer::Options options;
    options.makeParents = true;
    FileReplacer file(path, options);
    if (!file.write(bytes) || !file.commit())
        throw std::runtime_error("cannot write " + path + ": " + errnoText(file.error()));
}

InputStream::~InputStream() {
    if (m_own && m_fd >= 0)
        ::close(m_fd);
}

bool InputStream::open(const std::string& path, std::string& error) {
    if (path == "-") {
        m_fd = STDIN_FILENO;
        m_own = false;
    } else {
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0) {
            error = "cannot open " + path + ": " + errnoText(errno);
            return false;
        }
        m_own = true;
    }
    struct stat st {};
    if (::fstat(m_fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        error = path + " is a directory";
        return false;
    }
    return true;
}

long InputStream::read(char* buffer, std::size_t size, std::string& error) {
    const ssize_t got = ::read(m_fd, buffer, size);
    if (got >= 0)
        return static_cast<long>(got);
    if (errno == EINTR)
        return kInterrupted;
    error = errnoText(errno);
    return -1;
}

bool standardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

long raiseOpenFileLimit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return 1024;
    if (lim.rlim_cur < lim.rlim_max) {
        rlimit raised = lim;
        raised.rlim_cur = lim.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            lim = raised;
    }
    if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur > static_cast<rlim_t>(LONG_MAX))
        return LONG_MAX;
    return static_cast<long>(lim.rlim_cur);
}

}  // namespace vorsa
