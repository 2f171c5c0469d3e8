#include "sandbox/socket_util.h"

#include "platform/file_io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vorsa::sandbox {

void raiseFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int bindListener(const std::string& address, std::uint16_t port, bool listenToo) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("sandbox: socket() failed");
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
        close(fd);
        throw std::runtime_error("sandbox: not an IPv4 address: " + address);
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        (listenToo && listen(fd, 4096) != 0)) {
        int err = errno;
        close(fd);
        throw std::runtime_error("sandbox: cannot bind " + address + ":" + std::to_string(port) +
                                 ": " + vorsa::errnoText(err));
    }
    return fd;
}

std::uint16_t boundPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

std::string addressText(const sockaddr_in& a) {
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
    return buf;
}

int acceptOne(int listenFd, int& spareFd, sockaddr_in& peer) {
    for (;;) {
        socklen_t len = sizeof peer;
        int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0)
            return fd;
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if ((errno == EMFILE || errno == ENFILE) && spareFd >= 0) {
            close(spareFd);
            int refused = accept(listenFd, nullptr, nullptr);
            if (refused >= 0)
                close(refused);
            spareFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            continue;
        }
        return -1;  // EAGAIN: everything pending was taken
    }
}

}  // namespace vorsa::sandbox
