#include "socks_server.h"

#include "tinyproxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace vorsa::test {

namespace {

using Clock = std::chrono::steady_clock;

struct User {
    bool drop = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Root runs the servers as "nobody": neither needs a privilege for a port above 1024, and
// dante would otherwise keep root for itself.
User serverUser() {
    if (::geteuid() != 0)
        return {};
    const passwd* pw = ::getpwnam("nobody");
    return {true, pw ? pw->pw_uid : 65534, pw ? pw->pw_gid : 65534};
}

bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

std::string tail(const std::string& path) {
    std::ifstream f(path);
    std::stringstream all;
    all << f.rdbuf();
    std::string text = all.str();
    return text.size() > 600 ? text.substr(text.size() - 600) : text;
}

}  // namespace

SocksServer::SocksServer(Program program, const std::string& outgoing) {
    const bool dante = program == Program::Dante;
    const std::string bin = dante ? "/usr/sbin/danted" : "/usr/bin/microsocks";
    const std::string name = dante ? "dante (danted)" : "microsocks";
    if (::access(bin.c_str(), X_OK) != 0) {
        m_problem = name + " is not installed (" + bin + ")";
        return;
    }
    char tmpl[] = "/tmp/vorsa-socks-XXXXXX";
    if (!::mkdtemp(tmpl)) {
        m_problem = "no temporary folder for " + name;
        return;
    }
    m_dir = tmpl;
    const User user = serverUser();
    if (user.drop && ::chown(m_dir.c_str(), user.uid, user.gid) != 0) {
        m_problem = "cannot hand " + m_dir + " to the user nobody";
        return;
    }
    m_port = freeLoopbackPort();

    std::vector<std::string> args = {bin};
    if (dante) {
        const std::string conf = m_dir + "/danted.conf";
        std::ofstream f(conf);
        f << "logoutput: stderr\n"
          << "internal: 127.0.0.1 port = " << m_port << "\n"
          << "external: " << (outgoing.empty() ? "127.0.0.1" : outgoing) << "\n"
          << "socksmethod: none\n"
          << "clientmethod: none\n"
          << "client pass { from: 127.0.0.0/8 to: 127.0.0.0/8 }\n"
          << "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 command: connect }\n"
          << "socks block { from: 0.0.0.0/0 to: 0.0.0.0/0 }\n";
        f.close();
        args.insert(args.end(), {"-f", conf, "-p", m_dir + "/danted.pid"});
    } else {
        args.insert(args.end(), {"-i", "127.0.0.1", "-p", std::to_string(m_port)});
        if (!outgoing.empty())
            args.insert(args.end(), {"-b", outgoing});
    }
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string logPath = m_dir + "/server.log";

    pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec: the test process has threads.
        ::setpgid(0, 0);
        int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int none = ::open("/dev/null", O_RDONLY);
        if (log < 0 || none < 0 || ::dup2(none, 0) < 0 || ::dup2(log, 1) < 0 || ::dup2(log, 2) < 0)
            ::_exit(126);
        if (user.drop &&
            (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0))
            ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0) {
        m_problem = "cannot start " + name;
        return;
    }
    m_pid = pid;
    // Generous: a loaded machine under a sanitizer may take a while to run anything.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        if (accepts(m_port))
            return;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_problem = name + " ended at start-up: " + tail(logPath);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    m_problem = name + " did not accept connections: " + tail(logPath);
}

void SocksServer::stop() {
    if (m_pid <= 0)
        return;
    // dante's main process ends its helpers itself; the group is its own (setpgid at the
    // start), so killing it afterwards takes only a helper that outlived it.
    ::kill(m_pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    bool ended = false;
    while (!ended && Clock::now() < deadline) {
        ended = ::waitpid(m_pid, nullptr, WNOHANG) == m_pid;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-m_pid, SIGKILL);
    if (!ended)
        ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

SocksServer::~SocksServer() {
    stop();
    if (!m_dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);  // our own folder from mkdtemp
    }
}

std::string SocksServer::address() const {
    return "127.0.0.1:" + std::to_string(m_port);
}

}  // namespace vorsa::test
