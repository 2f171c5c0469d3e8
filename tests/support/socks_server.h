#pragma once

#include <string>

namespace vorsa::test {

// A real SOCKS server on 127.0.0.1 and a free port, started in the foreground with a private
// configuration and stopped (SIGTERM, then SIGKILL of its process group) when the object goes:
// microsocks (SOCKS5) or dante's danted (SOCKS4 and SOCKS5; it does not take SOCKS4a host
// names). Neither asks for authentication; dante connects within 127.0.0.0/8 only. Started as
// root, both run as the user "nobody".
class SocksServer {
public:
    enum class Program { Microsocks, Dante };

    // outgoing: the address its connections to targets come from (any of 127.0.0.0/8), so an
    // echo page can tell it apart from the client; "" leaves the choice to the system.
    explicit SocksServer(Program program, const std::string& outgoing = {});
    ~SocksServer();
    SocksServer(const SocksServer&) = delete;
    SocksServer& operator=(const SocksServer&) = delete;

    // False when the program is not installed or did not come up; problem() says which, for
    // the test's skip message.
    bool running() const { return m_pid > 0; }
    const std::string& problem() const { return m_problem; }
    int port() const { return m_port; }
    // "127.0.0.1:port"
    std::string address() const;

private:
    void stop();

    int m_pid = -1;
    int m_port = 0;
    std::string m_dir;
    std::string m_problem;
};

}  // namespace vorsa::test
