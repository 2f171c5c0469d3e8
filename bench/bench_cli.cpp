// vorsa-cli end to end, timed by hand (never part of a test run):
//   1. vorsa-cli against the floor: the cheapest correct check this machine allows (one thread,
//      epoll, raw HTTP/1.0 through each proxy, the same page, user agent, connect timeout and
//      pass rule), run here on the same answering sandbox proxies (the demo mix without the
//      never-answering kind: 6 in 16 pass) at the same number in flight, alternating, for
//      about 7,500 and 15,000 proxies. The cost of a check must not grow with the list.
//   2. check of 10,000 sandbox proxies (half forwarding, a quarter refusing, a quarter never
//      answering) with --jobs 512 (and, for comparison, with the never-answering quarter left
//      out, and with as many jobs as proxies);
//   3. peak memory with the default --jobs on a large set of proxies that accept and never
//      answer (a short --timeout: the memory is the same as with the full one);
//   4. 1,000,000 ip:port lines read, de-duplicated and written (list).
// Prints wall time, CPU time, checks per second and the child's peak memory (ru_maxrss).
//
// Usage: bench_cli [--quick | --floor | --floor15k | --silent | --socks | --facts]   (--quick:
// smaller sets; --floor: the floor comparison (1.) only; --floor15k: its 15,040 proxies only;
// --silent: the peak memory (3.) only; --socks: SOCKS5 and SOCKS4 checks against HTTP ones, 7,520
// answering proxies of each kind; --facts: check against check --https --anonymity, alternately, on
// 7,520 answering ones)
#include "bench/bench_child.h"
#include "sandbox/sandbox.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using vorsa::sandbox::Behaviour;
using Clock = std::chrono::steady_clock;
using vorsa::bench::ChildResult;
using vorsa::bench::processCpuSeconds;
using vorsa::bench::readLines;
using vorsa::bench::runChild;
using vorsa::bench::seconds;
using vorsa::bench::startSpawner;

constexpr int kConnectTimeoutMs = 3000;
constexpr int kCheckTimeoutMs = 33000;
constexpr std::size_t kBodyBytes = 120;
const char kUserAgent[] = "Internet Explorer 7.0";

// Sandboxes holding `proxies` proxies of the behaviours kindOf(i) names, the list of the ones
// keep() lets through (shuffled), and a hosts.ini pointing the program at the first sandbox.
// A socket bound to a NotListening proxy's address and port for as long as the set lives.
// The sandbox only reserves such a port for a moment; on a machine where other programs run
// their own sandboxes, one of their proxies could take it, and a check through the "refusing"
// proxy would then pass (seen twice in a few hundred runs). Bound without listening, and
// without SO_REUSEADDR, the port refuses connections and nobody else can bind it.
class HeldPort {
public:
    explicit HeldPort(const vorsa::sandbox::Proxy& p) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(p.port);
        inet_pton(AF_INET, p.address.c_str(), &a.sin_addr);
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~HeldPort() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

struct ProxySet {
    std::vector<std::unique_ptr<HeldPort>> held;
    std::vector<std::unique_ptr<vorsa::sandbox::Sandbox>> webs;
    std::vector<std::string> list;
    std::set<std::string> good;  // the forwarding ones: exactly these pass
    std::map<std::string, Behaviour> kinds;
    std::string listPath;
    std::string checkUrl;
};

// Where a result differs from the forwarding proxies: each extra or missing proxy with its kind.
void printDifference(const ProxySet& set, const std::set<std::string>& passed) {
    for (const std::string& p : passed)
        if (!set.good.count(p)) {
            const auto kind = set.kinds.find(p);
            std::printf("    passed, but should not: %s (%s)\n", p.c_str(),
                        kind == set.kinds.end() ? "not in the list"
                                                : vorsa::sandbox::behaviourName(kind->second));
        }
    for (const std::string& p : set.good)
        if (!passed.count(p))
            std::printf("    did not pass: %s\n", p.c_str());
}

ProxySet makeSet(const std::string& dir, int proxies,
                 const std::function<vorsa::sandbox::ProxyDescription(int)>& kindOf,
                 const std::function<bool(Behaviour)>& keep) {
    // A sandbox has 253 proxy addresses; the others reuse them on ports of their own.
    constexpr int kPerSandbox = 240;
    ProxySet set;
    int made = 0;
    while (made < proxies) {
        vorsa::sandbox::Options o;
        o.proxies.clear();
        for (int i = 0; i < kPerSandbox && made < proxies; ++i, ++made)
            o.proxies.push_back(kindOf(made));
        set.webs.push_back(std::make_unique<vorsa::sandbox::Sandbox>(o));
        for (const auto& p : set.webs.back()->proxies()) {
            if (!keep(p.behaviour))
                continue;
            if (p.behaviour == Behaviour::NotListening) {
                set.held.push_back(std::make_unique<HeldPort>(p));
                if (!set.held.back()->held()) {
                    // Taken already: not a refusing proxy any more, so not in the list.
                    std::printf("  (left out: %s was taken by another program)\n",
                                p.proxyString().c_str());
                    continue;
                }
            }
            set.list.push_back(p.proxyString());
            set.kinds[p.proxyString()] = p.behaviour;
            if (p.behaviour == Behaviour::Forward || p.behaviour == Behaviour::ForwardDelayed)
                set.good.insert(p.proxyString());
        }
    }
    std::shuffle(set.list.begin(), set.list.end(), std::mt19937(42));
    const std::string hosts = dir + "/hosts.ini";
    set.webs.front()->writeHostsIni(hosts);
    ::setenv("VORSA_HOSTS", hosts.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    set.checkUrl = set.webs.front()->url("/ip2city.asp");
    set.listPath = dir + "/proxies.txt";
    std::ofstream out(set.listPath);
    for (const std::string& p : set.list)
        out << p << '\n';
    return set;
}

// ---------------------------------------------------------------------------------------
// The floor: one thread, epoll, a non-blocking connect to each proxy, "GET <url> HTTP/1.0"
// through it, the status line and the first 120 body bytes, status 200 and the marker in them.

struct FloorResult {
    double seconds = 0;
    double cpuSeconds = 0;
    double sysSeconds = 0;
    std::set<std::string> passed;
};

rusage threadUsage() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u;
}

FloorResult floorCheck(const std::vector<std::string>& proxies, const std::string& url,
                       int inFlight) {
    const std::string hostPort = url.substr(7, url.find('/', 7) - 7);
    const std::string request = "GET " + url + " HTTP/1.0\r\nHost: " + hostPort +
                                "\r\nUser-Agent: " + kUserAgent + "\r\n\r\n";
    const std::string& marker = vorsa::sandbox::checkMarker();

    struct Slot {
        int fd = -1;
        std::size_t proxy = 0;
        std::uint32_t gen = 0;
        bool connected = false;
        std::string in;
    };
    struct Deadline {
        Clock::time_point at;
        std::size_t slot;
        std::uint32_t gen;
    };
    std::vector<Slot> slots(static_cast<std::size_t>(inFlight));
    std::vector<std::size_t> freeSlots;
    for (std::size_t i = slots.size(); i-- > 0;)
        freeSlots.push_back(i);
    // Every check has the same two limits, so deadlines come due in the order of the starts.
    std::deque<Deadline> connectDue, wholeDue;
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    FloorResult result;
    std::size_t next = 0;
    std::size_t done = 0;

    auto finish = [&](std::size_t s, bool passed) {
        Slot& slot = slots[s];
        if (passed)
            result.passed.insert(proxies[slot.proxy]);
        epoll_ctl(ep, EPOLL_CTL_DEL, slot.fd, nullptr);
        close(slot.fd);
        slot.fd = -1;
        ++slot.gen;
        freeSlots.push_back(s);
        ++done;
    };
    // Status 200 and the marker within the first 120 body bytes; false while more is wanted.
    auto judge = [&](const Slot& slot, bool ended, bool& passed) {
        const std::size_t head = slot.in.find("\r\n\r\n");
        if (head == std::string::npos)
            return ended;
        const std::size_t body = head + 4;
        if (!ended && slot.in.size() < body + kBodyBytes)
            return false;
        const std::string_view text(slot.in);
        const std::size_t space = text.find(' ');
        passed = text.substr(0, 5) == "HTTP/" && space < head && text.substr(space, 5) == " 200 " &&
                 text.substr(body, kBodyBytes).find(marker) != std::string_view::npos;
        return true;
    };
    auto start = [&](std::size_t proxy) {
        const std::string& p = proxies[proxy];
        const auto colon = p.rfind(':');
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(std::atoi(p.c_str() + colon + 1)));
        inet_pton(AF_INET, p.substr(0, colon).c_str(), &addr.sin_addr);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const std::size_t s = freeSlots.back();
        freeSlots.pop_back();
        Slot& slot = slots[s];
        slot.fd = fd;
        slot.proxy = proxy;
        slot.connected = false;
        slot.in.clear();
        epoll_event e{};
        e.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
        e.data.u64 = (std::uint64_t(slot.gen) << 32) | s;
        epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
        const auto now = Clock::now();
        connectDue.push_back({now + std::chrono::milliseconds(kConnectTimeoutMs), s, slot.gen});
        wholeDue.push_back({now + std::chrono::milliseconds(kCheckTimeoutMs), s, slot.gen});
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
            errno != EINPROGRESS)
            finish(s, false);
    };

    const rusage cpu0 = threadUsage();
    const auto t0 = Clock::now();
    std::vector<epoll_event> events(1024);
    char buf[4096];
    while (done < proxies.size()) {
        while (next < proxies.size() && !freeSlots.empty())
            start(next++);
        int waitMs = 1000;
        for (const auto* due : {&connectDue, &wholeDue})
            if (!due->empty())
                waitMs = std::min<int>(
                    waitMs,
                    std::max<int>(
                        0, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                due->front().at - Clock::now())
                                                .count()) +
                               1));
        const int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), waitMs);
        for (int i = 0; i < n; ++i) {
            const std::size_t s = events[i].data.u64 & 0xffffffffu;
            Slot& slot = slots[s];
            if (slot.fd < 0 || slot.gen != (events[i].data.u64 >> 32))
                continue;
            const std::uint32_t ev = events[i].events;
            if (!slot.connected) {
                int err = 0;
                socklen_t len = sizeof err;
                getsockopt(slot.fd, SOL_SOCKET, SO_ERROR, &err, &len);
                if (err != 0 || (ev & (EPOLLERR | EPOLLHUP))) {
                    finish(s, false);
                    continue;
                }
                if (!(ev & EPOLLOUT))
                    continue;
                slot.connected = true;
                if (send(slot.fd, request.data(), request.size(), MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(request.size())) {
                    finish(s, false);
                    continue;
                }
                epoll_event e{};
                e.events = EPOLLIN | EPOLLRDHUP;
                e.data.u64 = events[i].data.u64;
                epoll_ctl(ep, EPOLL_CTL_MOD, slot.fd, &e);
                continue;
            }
            for (;;) {
                const ssize_t got = recv(slot.fd, buf, sizeof buf, 0);
                if (got < 0 && errno == EAGAIN)
                    break;
                bool passed = false;
                if (got > 0)
                    slot.in.append(buf, static_cast<std::size_t>(got));
                if (judge(slot, got <= 0, passed)) {
                    finish(s, passed);
                    break;
                }
                if (got <= 0)
                    break;
            }
        }
        const auto now = Clock::now();
        while (!connectDue.empty() && connectDue.front().at <= now) {
            const Deadline d = connectDue.front();
            connectDue.pop_front();
            if (slots[d.slot].gen == d.gen && slots[d.slot].fd >= 0 && !slots[d.slot].connected)
                finish(d.slot, false);
        }
        while (!wholeDue.empty() && wholeDue.front().at <= now) {
            const Deadline d = wholeDue.front();
            wholeDue.pop_front();
            if (slots[d.slot].gen == d.gen && slots[d.slot].fd >= 0)
                finish(d.slot, false);
        }
        while (!connectDue.empty() && slots[connectDue.front().slot].gen != connectDue.front().gen)
            connectDue.pop_front();
        while (!wholeDue.empty() && slots[wholeDue.front().slot].gen != wholeDue.front().gen)
            wholeDue.pop_front();
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const rusage cpu1 = threadUsage();
    result.sysSeconds = seconds(cpu1.ru_stime) - seconds(cpu0.ru_stime);
    result.cpuSeconds = seconds(cpu1.ru_utime) - seconds(cpu0.ru_utime) + result.sysSeconds;
    close(ep);
    return result;
}

// The demo mix without the kind that never answers, cycled: 16 kinds, 6 of them pass.
vorsa::sandbox::ProxyDescription answeringKind(int i) {
    static const std::vector<vorsa::sandbox::ProxyDescription> mix = [] {
        std::vector<vorsa::sandbox::ProxyDescription> m;
        for (const auto& p : vorsa::sandbox::defaultProxies())
            if (p.behaviour != Behaviour::NeverAnswer)
                m.push_back(p);
        return m;
    }();
    return mix[static_cast<std::size_t>(i) % mix.size()];
}

void versusFloor(const std::string& cli, const std::string& dir, int proxies, int jobs,
                 int rounds) {
    const ProxySet set = makeSet(dir, proxies, answeringKind,
                                 [](Behaviour b) { return b != Behaviour::NeverAnswer; });
    std::vector<double> floorRates, cliRates;
    for (int round = 0; round < rounds; ++round) {
        double cpu0 = processCpuSeconds();
        const FloorResult f = floorCheck(set.list, set.checkUrl, jobs);
        const double floorWebCpu = processCpuSeconds() - cpu0 - f.cpuSeconds;
        const double fRate = static_cast<double>(set.list.size()) / f.seconds;
        floorRates.push_back(fRate);
        std::printf(
            "  floor     %zu proxies, %d in flight: %.2f s, %.0f checks/s, CPU %.2f s (kernel "
            "%.2f), %zu passed%s; sandboxes' CPU %.2f s\n",
            set.list.size(), jobs, f.seconds, fRate, f.cpuSeconds, f.sysSeconds, f.passed.size(),
            f.passed == set.good ? "" : " (NOT the forwarding ones)", floorWebCpu);
        if (f.passed != set.good)
            printDifference(set, f.passed);
        std::fflush(stdout);
        cpu0 = processCpuSeconds();
        const ChildResult r = runChild({cli, "check", set.listPath, "--jobs", std::to_string(jobs)},
                                       dir + "/passed.txt");
        const double cliWebCpu = processCpuSeconds() - cpu0;
        const std::vector<std::string> got = readLines(dir + "/passed.txt");
        const std::set<std::string> gotSet(got.begin(), got.end());
        const double cRate = static_cast<double>(set.list.size()) / r.seconds;
        cliRates.push_back(cRate);
        std::printf(
            "  vorsa-cli %zu proxies, --jobs %d: %.2f s, %.0f checks/s, CPU %.2f s (kernel "
            "%.2f), %zu passed%s, exit %d, peak memory %.1f MB; sandboxes' CPU %.2f s\n",
            set.list.size(), jobs, r.seconds, cRate, r.cpuSeconds, r.sysSeconds, got.size(),
            gotSet == set.good && gotSet.size() == got.size() ? "" : " (NOT the forwarding ones)",
            r.status, r.maxRssKb / 1024.0, cliWebCpu);
        if (gotSet != set.good)
            printDifference(set, gotSet);
        std::fflush(stdout);
    }
    std::sort(floorRates.begin(), floorRates.end());
    std::sort(cliRates.begin(), cliRates.end());
    const double fMedian = floorRates[floorRates.size() / 2];
    const double cMedian = cliRates[cliRates.size() / 2];
    std::printf(
        "%zu answering proxies at %d in flight: floor %.0f checks/s, vorsa-cli %.0f "
        "checks/s (medians of %d): %.2fx the floor\n",
        set.list.size(), jobs, fMedian, cMedian, rounds, cMedian / fMedian);
    std::fflush(stdout);
}

// SOCKS checks against HTTP ones: the answering mix of each kind (the SOCKS mixes have a
// refusing proxy where HTTP has a 404 and a 502 one), written as socks4:// or socks5:// lines,
// checked by vorsa-cli alternately with the HTTP set of the same size.
void socksVersusHttp(const std::string& cli, const std::string& dir, int proxies, int jobs,
                     int rounds) {
    using vorsa::sandbox::ProxyKind;
    auto mixOf = [](ProxyKind kind) {
        std::vector<vorsa::sandbox::ProxyDescription> m;
        for (const auto& p : vorsa::sandbox::defaultProxies(kind))
            if (p.behaviour != Behaviour::NeverAnswer)
                m.push_back(p);
        return m;
    };
    std::map<ProxyKind, double> medians;
    for (const ProxyKind kind : {ProxyKind::Http, ProxyKind::Socks5, ProxyKind::Socks4}) {
        const auto mix = mixOf(kind);
        const std::string sub = dir + "/" + vorsa::sandbox::proxyKindName(kind);
        std::filesystem::create_directories(sub);
        const ProxySet set = makeSet(
            sub, proxies, [&](int i) { return mix[static_cast<std::size_t>(i) % mix.size()]; },
            [](Behaviour b) { return b != Behaviour::NeverAnswer; });
        if (kind != ProxyKind::Http) {
            std::ofstream out(set.listPath);
            for (const std::string& p : set.list)
                out << (kind == ProxyKind::Socks5 ? "socks5://" : "socks4://") << p << '\n';
        }
        std::vector<double> rates;
        for (int round = 0; round < rounds; ++round) {
            const ChildResult r = runChild(
                {cli, "check", set.listPath, "--jobs", std::to_string(jobs)}, sub + "/passed.txt");
            std::size_t passed = readLines(sub + "/passed.txt").size();
            const double rate = static_cast<double>(set.list.size()) / r.seconds;
            rates.push_back(rate);
            std::printf(
                "  %s %zu proxies, --jobs %d: %.2f s, %.0f checks/s, %zu passed (%zu "
                "forward), CPU %.2f s\n",
                vorsa::sandbox::proxyKindName(kind), set.list.size(), jobs, r.seconds, rate, passed,
                set.good.size(), r.cpuSeconds);
            std::fflush(stdout);
        }
        std::sort(rates.begin(), rates.end());
        medians[kind] = rates[rates.size() / 2];
    }
    std::printf(
        "SOCKS5 %.0f, SOCKS4 %.0f, HTTP %.0f checks/s (medians of %d): SOCKS5 %.2fx, "
        "SOCKS4 %.2fx the HTTP rate (goal: within 1.2x)\n",
        medians[ProxyKind::Socks5], medians[ProxyKind::Socks4], medians[ProxyKind::Http], rounds,
        medians[ProxyKind::Socks5] / medians[ProxyKind::Http],
        medians[ProxyKind::Socks4] / medians[ProxyKind::Http]);
    std::fflush(stdout);
}

// The two facts against the plain check: the answering set checked in turn without them, with
// each alone and with --https --anonymity (an https page and a judge of the first sandbox named in
// hosts.ini), the result as JSON so that the facts learned are counted.
void factsVersusPlain(const std::string& cli, const std::string& dir, int proxies, int jobs,
                      int rounds) {
    const ProxySet set = makeSet(dir, proxies, answeringKind,
                                 [](Behaviour b) { return b != Behaviour::NeverAnswer; });
    const vorsa::sandbox::Sandbox& web = *set.webs.front();
    web.writeCaCertificate(dir + "/ca.pem");
    {
        std::ofstream hosts(dir + "/hosts.ini", std::ios::app);
        hosts << "\n[check]\nhttps_url=" << web.url(vorsa::sandbox::Endpoint::Tls, "/https-check")
              << "\njudge_url=" << web.url(vorsa::sandbox::Endpoint::Judge, "/azenv.php")
              << "\nca_file=" << dir << "/ca.pem\n";
    }
    auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos;
             at = text.find(what, at + what.size()))
            ++n;
        return n;
    };
    // Each fact on its own too, to see which one costs what.
    const std::vector<std::vector<std::string>> variants = {
        {}, {"--https"}, {"--anonymity"}, {"--https", "--anonymity"}};
    std::vector<std::vector<double>> times(variants.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t v = 0; v < variants.size(); ++v) {
            std::vector<std::string> args = {cli,
                                             "check",
                                             set.listPath,
                                             "--jobs",
                                             std::to_string(jobs),
                                             "-o",
                                             dir + "/passed.json",
                                             "--format",
                                             "json"};
            std::string name = "check";
            for (const std::string& option : variants[v]) {
                args.push_back(option);
                name += " " + option;
            }
            const ChildResult r = runChild(args, dir + "/stdout.txt");
            std::ifstream in(dir + "/passed.json");
            const std::string json((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
            times[v].push_back(r.seconds);
            std::printf(
                "  %-26s %zu proxies, --jobs %d: %.2f s, CPU %.2f s (kernel %.2f), %zu passed "
                "(%zu forward), https true %zu / false %zu, anonymity told %zu, exit %d, peak "
                "memory %.1f MB\n",
                name.c_str(), set.list.size(), jobs, r.seconds, r.cpuSeconds, r.sysSeconds,
                count(json, "\"verified\":true"), set.good.size(), count(json, "\"https\":true"),
                count(json, "\"https\":false"), count(json, "\"anonymity\":\""), r.status,
                r.maxRssKb / 1024.0);
            std::fflush(stdout);
        }
    }
    std::vector<double> medians;
    for (std::vector<double>& t : times) {
        std::sort(t.begin(), t.end());
        medians.push_back(t[t.size() / 2]);
    }
    std::printf(
        "%zu answering proxies at %d in flight (medians of %d): check %.2f s; --https %.2f s "
        "(%.2fx); --anonymity %.2f s (%.2fx); --https --anonymity %.2f s: %.2fx the plain check "
        "(goal: within 1.5x)\n",
        set.list.size(), jobs, rounds, medians[0], medians[1], medians[1] / medians[0], medians[2],
        medians[2] / medians[0], medians[3], medians[3] / medians[0]);
    std::fflush(stdout);
}

void check(const std::string& cli, const std::string& dir, int proxies, bool withSilent, int jobs) {
    const ProxySet set = makeSet(
        dir, proxies,
        [](int i) {
            const int quarter = i % 4;
            return vorsa::sandbox::ProxyDescription{quarter < 2    ? Behaviour::Forward
                                                    : quarter == 2 ? Behaviour::NotListening
                                                                   : Behaviour::NeverAnswer,
                                                    0};
        },
        [withSilent](Behaviour b) { return withSilent || b != Behaviour::NeverAnswer; });
    const ChildResult r =
        runChild({cli, "check", set.listPath, "--jobs", std::to_string(jobs)}, dir + "/passed.txt");
    const std::size_t passed = readLines(dir + "/passed.txt").size();
    std::printf(
        "check %zu proxies (%s), --jobs %d: %.2f s, %.0f checks/s, %zu passed, "
        "exit %d, peak memory %.1f MB\n",
        set.list.size(),
        withSilent ? "1/2 good, 1/4 refusing, 1/4 never answering" : "2/3 good, 1/3 refusing", jobs,
        r.seconds, static_cast<double>(set.list.size()) / r.seconds, passed, r.status,
        r.maxRssKb / 1024.0);
    std::fflush(stdout);
}

// Every proxy accepts and never answers: each check holds its socket for the whole
// --timeout, so the checks in flight are always --jobs of them, which is where the memory per
// check shows. Peak memory at a few --jobs and at the default (a short --timeout: the memory
// is the same as with the full one).
void silentJobs(const std::string& cli, const std::string& dir, int proxies) {
    const ProxySet set = makeSet(
        dir, proxies,
        [](int) {
            return vorsa::sandbox::ProxyDescription{Behaviour::NeverAnswer, 0};
        },
        [](Behaviour) { return true; });
    for (const int jobs : {0, 1024, 2048, 4096}) {
        std::vector<std::string> args = {cli, "check", set.listPath, "--timeout", "4"};
        if (jobs > 0) {
            args.push_back("--jobs");
            args.push_back(std::to_string(jobs));
        }
        const ChildResult r = runChild(args, dir + "/passed.txt");
        std::printf(
            "check %zu never-answering proxies, %s, --timeout 4: %.2f s, exit %d, peak "
            "memory %.1f MB\n",
            set.list.size(),
            jobs > 0 ? ("--jobs " + std::to_string(jobs)).c_str() : "default --jobs", r.seconds,
            r.status, r.maxRssKb / 1024.0);
        std::fflush(stdout);
    }
}

void list(const std::string& cli, const std::string& dir, int lines) {
    const std::string in = dir + "/million.txt";
    {
        std::ofstream out(in);
        std::mt19937 rng(7);
        for (int i = 0; i < lines; ++i) {
            // About one line in ten repeats an earlier address.
            const unsigned v =
                (i % 10 == 9) ? rng() % static_cast<unsigned>(i) : static_cast<unsigned>(i);
            out << 10 + v % 200 << '.' << ((v >> 16) & 255) << '.' << ((v >> 8) & 255) << '.'
                << (v & 255) << ':' << 8000 + v % 1000 << '\n';
        }
    }
    const ChildResult r =
        runChild({cli, "list", in, "-o", dir + "/million-out.txt"}, dir + "/list.stdout");
    std::printf("list %d lines -> %zu rows written: %.2f s, exit %d, peak memory %.1f MB\n", lines,
                readLines(dir + "/million-out.txt").size() - 1, r.seconds, r.status,
                r.maxRssKb / 1024.0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool quick = mode == "--quick";
    const bool floor15k = mode == "--floor15k";
    const bool floorOnly = floor15k || mode == "--floor";
    ::signal(SIGPIPE, SIG_IGN);
    startSpawner();
    char tmpl[] = "/tmp/vorsa-bench-cli-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir)
        return 1;
    const std::string cli = VORSA_CLI_EXE;
    // BENCH_CLI_ROUNDS: how many times each side runs (3; 1 under a slow profiler).
    const char* roundsText = std::getenv("BENCH_CLI_ROUNDS");
    const int rounds = roundsText ? std::max(1, std::atoi(roundsText)) : 3;
    if (mode == "--silent") {
        silentJobs(cli, dir, 12000);
    } else if (mode == "--socks") {
        socksVersusHttp(cli, dir, 7520, 512, rounds);
    } else if (mode == "--facts") {
        factsVersusPlain(cli, dir, 7520, 512, rounds);
    } else {
        // 470 and 940 rounds of the 16 answering kinds.
        if (!floor15k)
            versusFloor(cli, dir, quick ? 1504 : 7520, 512, rounds);
        if (!quick)
            versusFloor(cli, dir, 15040, 512, rounds);
        if (!floorOnly) {
            const int proxies = quick ? 2000 : 10000;
            check(cli, dir, proxies, false, 512);
            check(cli, dir, proxies, true, 512);
            if (!quick)
                check(cli, dir, proxies, true, 4096);
            silentJobs(cli, dir, quick ? 2000 : 12000);
            list(cli, dir, quick ? 200000 : 1000000);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
