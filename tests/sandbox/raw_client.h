#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorsa::test {

// A plain TCP client for the bytes a library client never sends. Reads wait at most 20 s, a
// bound that only a broken server ever reaches.
class RawClient {
public:
    RawClient(const std::string& address, std::uint16_t port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        timeval tv{20, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~RawClient() { ::close(m_fd); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return m_connected; }

    bool send(std::string_view bytes) {
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }

    // Up to n bytes: fewer when the peer closed first.
    std::string receive(std::size_t n) {
        std::string out;
        char buf[4096];
        while (out.size() < n) {
            ssize_t k = ::recv(m_fd, buf, std::min(sizeof buf, n - out.size()), 0);
            if (k <= 0) {
                // A timeout leaves the connection open; an end or a reset closed it.
                m_closed = k == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                break;
            }
            out.append(buf, std::size_t(k));
        }
        return out;
    }

    // Everything until the peer closes.
    std::string receiveAll() { return receive(std::string::npos); }

    // True once a read saw the end of the stream or a reset.
    bool closedByPeer() const { return m_closed; }

private:
    int m_fd = -1;
    bool m_connected = false;
    bool m_closed = false;
};

// Bytes written as a C++ literal with embedded NULs: bytes("\x05\x01\x00").
template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

}  // namespace vorsa::test
