// A real list, timed by hand (never part of a test run): 50,000 proxies in the mix a harvested
// list has, checked with the defaults by vorsa-cli and by the window's "快速验证".
//   70% whose SYN is never answered: 127.1.x.y:8080, dropped by an nft rule on output;
//   20% refusing: 127.2.x.y:3128, nothing listening;
//    5% accepting and then silent: 127.3.x.y:1080, one listener of this benchmark on
//       0.0.0.0:1080 that accepts every connection and holds it without a word;
//    5% good: forwarding sandbox proxies (several sandboxes, 240 addresses each), the check
//       page the first sandbox's /ip2city.asp.
// Everything runs in a private network namespace that holds only lo (the benchmark re-runs
// itself under `unshare -n`, or `unshare -rn` unprivileged), so nothing leaves the machine.
// Both front ends run as children, one after the other, so the peak memory is each one's own
// (ru_maxrss); the window is the real Tfrmvrdl on the offscreen platform with a recording
// browser panel, its list imported through the import command, timed from actcheckExecute to
// CheckDone. Prints wall time, CPU, checks per second, the passed count (exactly the good
// proxies) and the peak memory beside the goals.
//
// Needs, beyond the build's packages: nftables (apt-get install nftables) for the DROP rule,
// iproute2 (ip) and util-linux (unshare).
//
// Usage: bench_real_list [--proxies N] [--rounds N] [--jobs N] [--cli | --window]
//   --proxies: the list's size, the mix kept (50,000); --rounds: runs of each front end (1);
//   --jobs: vorsa-cli's --jobs instead of its default; --cli / --window: only that front end.
#include "bench/bench_child.h"
#include "sandbox/sandbox.h"
#include "validation/check_capacity.h"

#if VORSA_BENCH_WINDOW
#include "app/udlmain.h"
#include "tests/app/recording_browser.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTimer>
#endif

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using vorsa::bench::ChildResult;
using vorsa::bench::processCpuSeconds;
using vorsa::bench::readLines;
using vorsa::bench::seconds;
using vorsa::sandbox::Behaviour;

constexpr std::uint16_t kDroppedPort = 8080;
constexpr std::uint16_t kRefusingPort = 3128;
constexpr std::uint16_t kSilentPort = 1080;
constexpr int kPerSandbox = 240;

constexpr double kCliSecondsGoal = 60;
constexpr double kCliMemoryGoalMb = 200;
constexpr double kWindowRatioGoal = 1.5;

std::string selfPath() {
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return {};
    return self;
}

bool onPath(const char* program) {
    const std::string probe = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

// 127.<net>.x.y for the n-th proxy of a kind: 250 addresses per x, none ending in 0.
std::string kindAddress(int net, int n) {
    return "127." + std::to_string(net) + "." + std::to_string(n / 250) + "." +
           std::to_string(n % 250 + 1);
}

// Accepts every connection to its port, on any address, and holds it without a word until the
// client goes: the proxy that accepts and never answers. One epoll thread for all of them.
class SilentListener {
public:
    explicit SilentListener(std::uint16_t port) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listen, SOMAXCONN) != 0) {
            std::perror("bench_real_list: the silent listener");
            std::exit(1);
        }
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        add(m_listen);
        add(m_wake);
        m_thread = std::thread([this] { loop(); });
    }
    ~SilentListener() {
        const std::uint64_t one = 1;
        if (::write(m_wake, &one, sizeof one) < 0)
            std::perror("eventfd");
        m_thread.join();
        ::close(m_epoll);
        ::close(m_wake);
        ::close(m_listen);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    long accepted() const { return m_accepted.load(); }

private:
    void add(int fd) {
        epoll_event e{};
        e.events = EPOLLIN | EPOLLRDHUP;
        e.data.fd = fd;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &e);
    }
    void loop() {
        std::vector<epoll_event> events(1024);
        std::set<int> open;
        char scratch[4096];
        for (;;) {
            const int n = ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), -1);
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == m_wake) {
                    for (int c : open)
                        ::close(c);
                    return;
                }
                if (fd == m_listen) {
                    for (int c; (c = ::accept4(m_listen, nullptr, nullptr,
                                               SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
                        add(c);
                        open.insert(c);
                        ++m_accepted;
                    }
                    continue;
                }
                // Read what the client sends and drop it; close when the client has gone.
                ssize_t got = 0;
                while ((got = ::recv(fd, scratch, sizeof scratch, 0)) > 0) {
                }
                if (got == 0 || (got < 0 && errno != EAGAIN)) {
                    ::close(fd);
                    open.erase(fd);
                }
            }
        }
    }

    int m_listen = -1;
    int m_wake = -1;
    int m_epoll = -1;
    std::atomic<long> m_accepted{0};
    std::thread m_thread;
};

struct RealList {
    std::vector<std::unique_ptr<vorsa::sandbox::Sandbox>> webs;
    std::set<std::string> good;
    std::string listPath;
    int dropped = 0, refusing = 0, silent = 0;
    std::size_t size = 0;
};

RealList makeList(const std::string& dir, int total) {
    RealList set;
    set.dropped = total * 70 / 100;
    set.refusing = total * 20 / 100;
    set.silent = total * 5 / 100;
    const int good = total - set.dropped - set.refusing - set.silent;
    std::vector<std::string> list;
    for (int n = 0; n < set.dropped; ++n)
        list.push_back(kindAddress(1, n) + ":" + std::to_string(kDroppedPort));
    for (int n = 0; n < set.refusing; ++n)
        list.push_back(kindAddress(2, n) + ":" + std::to_string(kRefusingPort));
    for (int n = 0; n < set.silent; ++n)
        list.push_back(kindAddress(3, n) + ":" + std::to_string(kSilentPort));
    // A sandbox has 253 proxy addresses; the others reuse them on ports of their own.
    for (int made = 0; made < good;) {
        vorsa::sandbox::Options o;
        o.proxies = vorsa::sandbox::repeat(Behaviour::Forward, std::min(kPerSandbox, good - made));
        made += static_cast<int>(o.proxies.size());
        set.webs.push_back(std::make_unique<vorsa::sandbox::Sandbox>(o));
        for (const auto& p : set.webs.back()->proxies()) {
            list.push_back(p.proxyString());
            set.good.insert(p.proxyString());
        }
    }
    std::shuffle(list.begin(), list.end(), std::mt19937(42));
    const std::string hosts = dir + "/hosts.ini";
    set.webs.front()->writeHostsIni(hosts);
    ::setenv("VORSA_HOSTS", hosts.c_str(), 1);
    set.listPath = dir + "/real-list.txt";
    std::ofstream out(set.listPath);
    for (const std::string& p : list)
        out << p << '\n';
    set.size = list.size();
    return set;
}

// What a connect to the address does within 300 ms: "connects", "refused" or "no answer".
std::string connectOutcome(const std::string& address, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    std::string outcome = "no answer";
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        outcome = "connects";
    } else if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 300) == 1) {
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            outcome = err == 0 ? "connects" : err == ECONNREFUSED ? "refused" : strerror(err);
        }
    } else {
        outcome = errno == ECONNREFUSED ? "refused" : strerror(errno);
    }
    ::close(fd);
    return outcome;
}

// Inside the namespace: lo up, and the rule that drops every packet to the never-answering
// range, so that its SYNs go unanswered as on the real web.
bool setUpNamespace(const std::string& dir) {
    if (std::system("ip link set lo up") != 0) {
        std::puts("bench_real_list: cannot bring lo up in the private network namespace");
        return false;
    }
    const std::string rules = dir + "/drop.nft";
    std::ofstream(rules) << "table ip vorsa_bench {\n"
                            "  chain out {\n"
                            "    type filter hook output priority 0; policy accept;\n"
                            "    ip daddr 127.1.0.0/16 tcp dport "
                         << kDroppedPort
                         << " drop\n"
                            "  }\n"
                            "}\n";
    if (std::system(("nft -f " + rules).c_str()) != 0) {
        std::puts("bench_real_list: nft could not install the DROP rule");
        return false;
    }
    return true;
}

bool sameSet(const std::vector<std::string>& got, const std::set<std::string>& good) {
    const std::set<std::string> gotSet(got.begin(), got.end());
    return gotSet == good && gotSet.size() == got.size();
}

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

struct Figures {
    ChildResult run;
    std::size_t passed = 0;
    bool exact = false;
    double benchCpu = 0;  // this process (sandboxes, silent listener) meanwhile
};

Figures runCli(const RealList& set, const std::string& dir, int jobs) {
    Figures f;
    std::vector<std::string> args = {VORSA_CLI_EXE, "check", set.listPath};
    if (jobs > 0) {
        args.push_back("--jobs");
        args.push_back(std::to_string(jobs));
    }
    const double cpu0 = processCpuSeconds();
    f.run = vorsa::bench::runChild(args, dir + "/cli-passed.txt");
    f.benchCpu = processCpuSeconds() - cpu0;
    const std::vector<std::string> got = readLines(dir + "/cli-passed.txt");
    f.passed = got.size();
    f.exact = sameSet(got, set.good);
    return f;
}

void printFigures(const char* who, const Figures& f, const RealList& set) {
    const double seconds = f.run.seconds;
    std::printf(
        "  %s: %.1f s, %.0f checks/s, CPU %.1f s (kernel %.1f), peak memory %.1f MB, %zu passed%s, "
        "exit %d; the benchmark's own CPU meanwhile %.1f s\n",
        who, seconds, static_cast<double>(set.size) / seconds, f.run.cpuSeconds, f.run.sysSeconds,
        f.run.maxRssKb / 1024.0, f.passed,
        f.exact ? " (exactly the good ones)" : " (NOT the good ones)", f.run.status, f.benchCpu);
    std::fflush(stdout);
}

#if VORSA_BENCH_WINDOW
// A field of /proc/self/status in kB ("VmHWM:" is the peak resident memory so far).
long statusKb(const char* field) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    return -1;
}

// The child: the window imports the list and checks it with "快速验证". Writes the proxies that
// passed to stdout, and to timingsPath "rows importSeconds checkSeconds checkCpuSeconds
// shownKb importedKb" (the peak memory when shown and when the list was in) and the last status.
int windowChild(int argc, char** argv) {
    const std::string list = argv[2];
    const std::string timingsPath = argv[3];
    QApplication app(argc, argv);
    Tfrmvrdl w(nullptr, recordingBrowser());
    w.show();
    QApplication::processEvents();
    const long shownKb = statusKb("VmHWM:");
    w.chooseImportFile = [&list] { return QFile::decodeName(QByteArray::fromStdString(list)); };
    QElapsedTimer timer;
    timer.start();
    w.runCommand([&w] { w.actimportExecute(nullptr); });
    const double importSeconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    const int rows = w.grid().gridRowCount() - 1;
    const long importedKb = statusKb("VmHWM:");
    w.mnFastCheck->setChecked(true);

    // A tick keeps the wait below looking at CheckDone even when no event arrives.
    QTimer tick;
    tick.start(200);
    const double cpu0 = processCpuSeconds();
    timer.restart();
    w.runCommand([&w] { w.actcheckExecute(); });
    while (!w.state().CheckDone)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    const double checkSeconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    const double checkCpu = processCpuSeconds() - cpu0;

    vorsa::ProxyTable& t = w.table();
    t.opentable();
    std::string out;
    for (int i = 1; i <= t.count(); ++i)
        out += t.at(i).text(vorsa::Field::Ip) + ":" + t.at(i).text(vorsa::Field::Port) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    std::ofstream(timingsPath) << rows << ' ' << importSeconds << ' ' << checkSeconds << ' '
                               << checkCpu << ' ' << shownKb << ' ' << importedKb << '\n'
                               << w.stbPanels[0]->text().toStdString() << '\n';
    // As the program itself ends: without waiting for the network thread.
    std::_Exit(0);
}

struct WindowFigures : Figures {
    int rows = 0;
    double importSeconds = 0, checkSeconds = 0, checkCpu = 0;
    long shownKb = 0, importedKb = 0;
    std::string status;
};

WindowFigures runWindow(const RealList& set, const std::string& dir) {
    WindowFigures f;
    const std::string timings = dir + "/window-timings.txt";
    std::filesystem::remove(timings);
    const double cpu0 = processCpuSeconds();
    f.run = vorsa::bench::runChild({selfPath(), "--window-child", set.listPath, timings},
                                   dir + "/window-passed.txt");
    f.benchCpu = processCpuSeconds() - cpu0;
    const std::vector<std::string> got = readLines(dir + "/window-passed.txt");
    f.passed = got.size();
    f.exact = sameSet(got, set.good);
    std::ifstream in(timings);
    in >> f.rows >> f.importSeconds >> f.checkSeconds >> f.checkCpu >> f.shownKb >> f.importedKb;
    in.ignore();
    std::getline(in, f.status);
    return f;
}
#endif

// Re-runs this program inside a private network namespace; returns only when it cannot.
int reexecInNamespace(int argc, char** argv) {
    if (!onPath("nft")) {
        std::puts(
            "bench_real_list: nft is missing. Install nftables (Debian: apt-get install "
            "nftables);\n"
            "the benchmark drops the never-answering proxies' SYNs with an nft rule inside a\n"
            "network namespace of its own.");
        return 1;
    }
    const char* unshareFlag = ::geteuid() == 0 ? "-n" : "-rn";
    const std::string probe = std::string("unshare ") + unshareFlag + " true >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0) {
        std::puts("bench_real_list: network namespaces are not allowed here (unshare -n failed)");
        return 1;
    }
    ::setenv("VORSA_IN_NETNS", "1", 1);
    const std::string self = selfPath();
    std::vector<char*> args = {const_cast<char*>("unshare"), const_cast<char*>(unshareFlag),
                               const_cast<char*>("--"), const_cast<char*>(self.c_str())};
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("unshare", args.data());
    std::perror("unshare");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
#if VORSA_BENCH_WINDOW
    if (argc == 4 && std::strcmp(argv[1], "--window-child") == 0)
        return windowChild(argc, argv);
#endif
    int total = 50000;
    int rounds = 1;
    int jobs = 0;
    bool cli = true;
    bool window = VORSA_BENCH_WINDOW != 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--proxies" && i + 1 < argc)
            total = std::max(20, std::atoi(argv[++i]));
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--cli")
            window = false;
        else if (a == "--jobs" && i + 1 < argc)
            jobs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--window")
            cli = false;
        else {
            std::printf("usage: %s [--proxies N] [--rounds N] [--jobs N] [--cli | --window]\n",
                        argv[0]);
            return 2;
        }
    }
    if (!std::getenv("VORSA_IN_NETNS"))
        return reexecInNamespace(argc, argv);

    ::signal(SIGPIPE, SIG_IGN);
    char tmpl[] = "/tmp/vorsa-bench-real-XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (!made)
        return 1;
    const std::string dir = made;
    if (!setUpNamespace(dir))
        return 1;
    // The soft open-file limit raised as the front ends raise it; the children inherit it.
    const int inFlight = vorsa::fastChecksInFlight();
    // The window keeps its settings, its autosave and its run folder here, and draws offscreen.
    for (const char* sub : {"/config", "/data"})
        std::filesystem::create_directories(dir + sub);
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    for (const char* name :
         {"VORSA_INTERNET_SETTINGS", "XDG_CURRENT_DESKTOP", "DBUS_SESSION_BUS_ADDRESS",
          "http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        ::unsetenv(name);
    vorsa::bench::startSpawner();

    SilentListener silentListener(kSilentPort);
    const RealList set = makeList(dir, total);
    std::printf(
        "%zu proxies in a private network namespace: %d never answering the SYN (%s:%u, "
        "dropped), %d refusing (%s:%u), %d accepting and silent (%s:%u), %zu good (%zu "
        "sandboxes); %d checks in flight by default\n",
        set.size, set.dropped, kindAddress(1, 0).c_str(), kDroppedPort, set.refusing,
        kindAddress(2, 0).c_str(), kRefusingPort, set.silent, kindAddress(3, 0).c_str(),
        kSilentPort, set.good.size(), set.webs.size(), inFlight);
    const std::string dropped = connectOutcome(kindAddress(1, 0), kDroppedPort);
    const std::string refusing = connectOutcome(kindAddress(2, 0), kRefusingPort);
    const std::string silent = connectOutcome(kindAddress(3, 0), kSilentPort);
    std::printf("  a connect to each kind: dropped %s, refusing %s, silent %s\n", dropped.c_str(),
                refusing.c_str(), silent.c_str());
    if (dropped != "no answer" || refusing != "refused" || silent != "connects") {
        std::puts("bench_real_list: the namespace does not behave as the mix needs; stopped");
        return 1;
    }
    std::fflush(stdout);

    std::vector<double> cliSeconds, windowSeconds;
    for (int round = 0; round < rounds; ++round) {
        if (cli) {
            const Figures f = runCli(set, dir, jobs);
            printFigures(jobs > 0 ? "vorsa-cli check (--jobs given)" : "vorsa-cli check (defaults)",
                         f, set);
            std::printf("    goals: under %.0f s (%s), under %.0f MB (%s), the good ones (%s)\n",
                        kCliSecondsGoal, verdict(f.run.seconds < kCliSecondsGoal), kCliMemoryGoalMb,
                        verdict(f.run.maxRssKb / 1024.0 < kCliMemoryGoalMb), verdict(f.exact));
            cliSeconds.push_back(f.run.seconds);
        }
#if VORSA_BENCH_WINDOW
        if (window) {
            const WindowFigures f = runWindow(set, dir);
            std::printf(
                "  window (快速验证): %.1f s from actcheckExecute to CheckDone, %.0f checks/s, CPU "
                "%.1f s; %zu passed%s; %d rows imported in %.2f s\n",
                f.checkSeconds, static_cast<double>(set.size) / f.checkSeconds, f.checkCpu,
                f.passed, f.exact ? " (exactly the good ones)" : " (NOT the good ones)", f.rows,
                f.importSeconds);
            std::printf(
                "    the window's process, start to exit: %.1f s, CPU %.1f s (kernel %.1f), peak "
                "memory %.1f MB, exit %d; the benchmark's own CPU meanwhile %.1f s\n",
                f.run.seconds, f.run.cpuSeconds, f.run.sysSeconds, f.run.maxRssKb / 1024.0,
                f.run.status, f.benchCpu);
            std::printf(
                "    peak memory of the window shown: %.1f MB, with the list imported: %.1f MB\n",
                f.shownKb / 1024.0, f.importedKb / 1024.0);
            std::printf("    last status: %s\n", f.status.c_str());
            if (!cliSeconds.empty()) {
                const double ratio = f.checkSeconds / cliSeconds.back();
                std::printf("    goal: within %.1fx vorsa-cli: %.2fx (%s)\n", kWindowRatioGoal,
                            ratio, verdict(ratio <= kWindowRatioGoal));
            }
            windowSeconds.push_back(f.checkSeconds);
        }
#endif
        std::fflush(stdout);
    }
    std::printf("  the silent listener accepted %ld connections in all\n",
                silentListener.accepted());
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
