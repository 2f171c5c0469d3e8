#include "cli/cli_app.h"

#include "cli/check_loop.h"
#include "cli/cli_host.h"
#include "harvest/udlclass.h"
#include "harvest/worker_thread.h"
#include "lists/autosave.h"
#include "lists/import_export.h"
#include "lists/list_input.h"
#include "lists/location_lookup.h"
#include "platform/check_settings.h"
#include "platform/codec.h"
#include "platform/file_io.h"
#include "platform/internet_settings.h"
#include "platform/original_proxy.h"
#include "platform/proxy_announce.h"
#include "platform/run_directory.h"
#include "platform/user_choices.h"
#include "sysproxy/proxy_guard.h"
#include "sysproxy/system_proxy.h"
#include "table/grid_routines.h"
#include "validation/check_capacity.h"
#include "validation/judge_probe.h"
#include "validation/proxy_facts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>

#ifndef VORSA_VERSION
#define VORSA_VERSION "0"
#endif

namespace vorsa {

std::atomic<bool> g_cliStopRequested{false};

namespace {

constexpr int kUsage = 2;
constexpr int kInterrupted = 130;
// The design's check limits: 3 s to connect, 30 s for the answer after it.
constexpr std::uint32_t kConnectTimeoutMs = TRaVInetChecker::kConnectTimeoutMs;
constexpr std::uint32_t kAnswerTimeoutMs = 30000;
// Longer than this is no check any more.
constexpr double kMaxTimeoutSeconds = 600;

const char kHelp[] =
    "Usage: vorsa-cli COMMAND [OPTIONS]\n"
    "\n"
    "Harvests, checks and looks up HTTP proxies with the same code as the window.\n"
    "\n"
    "Commands:\n"
    "  harvest [--groups LIST]       download the proxy lists of the source groups\n"
    "  check [FILE|-]                check the ip:port lines of FILE (standard input by default)\n"
    "  run [--groups LIST]           harvest, then check what was found\n"
    "  lookup [FILE|-]               add each proxy's location\n"
    "  list [FILE|-]                 read, de-duplicate and write a list (no network)\n"
    "  guard [FILE|-]                make the fastest proxy of FILE that passes the system\n"
    "                                proxy and keep it working until Ctrl-C: re-checked every\n"
    "                                [guard] interval= seconds of hosts.ini (60), replaced by\n"
    "                                the next that passes after two failed checks (default\n"
    "                                FILE: the window's last-valid.txt)\n"
    "  proxy get                     show the system proxy\n"
    "  proxy set [SCHEME://]HOST:PORT  make HOST:PORT the system proxy (socks4://, socks5://)\n"
    "  proxy off                     switch the system proxy off\n"
    "  proxy restore                 put back the proxy setting from before the first switch\n"
    "\n"
    "Options:\n"
    "  --groups LIST    comma-separated: domestic, foreign, custom (default: the window's choice)\n"
    "  --jobs N         checks in flight at once (default: as many as the open-file limit\n"
    "                   allows, at most 8192)\n"
    "  --pace MS        milliseconds between two check starts (default 0; the window uses 150)\n"
    "  --protocol P     how a bare ip:port is checked: http (default), socks4, socks5, or auto\n"
    "                   (HTTP, then SOCKS5, then SOCKS4 within one check's time); a line that\n"
    "                   says its protocol (socks5://..., a list's protocol column) is checked\n"
    "                   by it\n"
    "  --timeout S      seconds a check may take in all (default: the connect timeout + 30)\n"
    "  --connect-timeout S\n"
    "                   seconds to connect to a proxy (default 3); decimals allowed\n"
    "  --https          also fetch the https page (https_url in [check] of hosts.ini) through\n"
    "                   each proxy that passed, certificate verified\n"
    "  --anonymity      also tell what each proxy that passed shows a judge of you:\n"
    "                   transparent, anonymous or elite (judge_url in [check] of hosts.ini)\n"
    "  --require https  keep only the proxies the https page came through (implies --https)\n"
    "  --min-anonymity anonymous|elite\n"
    "                   keep only proxies at least that anonymous (implies --anonymity)\n"
    "  -o FILE          write the result to FILE (replaced only once it is complete)\n"
    "  --format F       txt, html, csv (the window's export formats, GBK) or json (UTF-8);\n"
    "                   default: from the extension of FILE, else txt\n"
    "  --restore-on-exit  guard: put back the proxy setting from before the first switch\n"
    "                   when it ends (by default the proxy in force stays)\n"
    "  -h, --help       show this help\n"
    "  --version        show the version\n"
    "\n"
    "Without -o the result goes to standard output as ip:port lines (lookup adds a tab and\n"
    "the location). Input lines are ip:port; lines that are no usable proxy are skipped and\n"
    "repeated ip:port lines dropped. JSON carries \"https\" and \"anonymity\" for every proxy\n"
    "(null where not tested or not told); txt, html and csv never do. Exit status: 0 done,\n"
    "1 nothing usable or an error, 2 usage error, 130 interrupted (what was finished is\n"
    "written; guard ends with 0 once it has set a proxy).\n";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Args {
    std::string command;
    std::vector<std::string> operands;
    std::optional<std::string> groups;
    long long jobs = 0;
    bool jobsGiven = false;
    long long paceMs = 0;
    std::optional<std::uint32_t> timeoutMs;
    ProxyProtocol protocol = ProxyProtocol::Http;  // of bare ip:port lines
    bool autoDetect = false;
    bool protocolGiven = false;
    std::optional<std::uint32_t> connectTimeoutMs;
    std::optional<std::string> output;
    std::optional<int> format;  // an ExportFormat
    bool https = false;
    bool anonymity = false;
    bool requireHttps = false;
    Anonymity minAnonymity = Anonymity::Unknown;  // Unknown: no minimum
    bool restoreOnExit = false;
};

long long parseNumber(const std::string& option, const std::string& text) {
    long long value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || r.ptr != text.data() + text.size()) {
        throw UsageError(option + " needs a whole number, not '" + text + "'");
    }
    if (r.ec == std::errc::result_out_of_range)
        return text.front() == '-' ? -1 : std::numeric_limits<long long>::max();
    return value;
}

std::string ascii(const std::string& bytes) {
    std::string out;
    for (const char c : bytes)
        out +=
            static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f ? c : '?';
    return out;
}

// Seconds, decimals allowed ("2", "0.5", "1.25"), as whole milliseconds: more than 0 and at
// most kMaxTimeoutSeconds.
std::uint32_t parseSeconds(const std::string& option, const std::string& text) {
    double value = 0;
    const auto r =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() ||
        !std::isfinite(value))
        throw UsageError(option + " needs a number of seconds, not '" + ascii(text) + "'");
    const double ms = std::round(value * 1000);
    if (ms < 1 || value > kMaxTimeoutSeconds)
        throw UsageError(option + " must be more than 0 and at most " +
                         std::to_string(static_cast<int>(kMaxTimeoutSeconds)) + " seconds");
    return static_cast<std::uint32_t>(ms);
}

Args parseArgs(const std::vector<std::string>& args) {
    Args a;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](const std::string& option) -> std::string {
            const auto eq = arg.find('=');
            if (arg.rfind("--", 0) == 0 && eq != std::string::npos)
                return arg.substr(eq + 1);
            if (i + 1 >= args.size())
                throw UsageError(option + " needs a value");
            return args[++i];
        };
        const std::string name = arg.rfind("--", 0) == 0 ? arg.substr(0, arg.find('=')) : arg;
        if (name == "--groups") {
            a.groups = value(name);
        } else if (name == "--jobs") {
            a.jobs = parseNumber(name, value(name));
            a.jobsGiven = true;
        } else if (name == "--protocol") {
            const std::string p = value(name);
            if (p == "auto") {
                a.autoDetect = true;
            } else {
                const auto named = protocolOfScheme(p);
                if (!named || *named == ProxyProtocol::Https || p != gbk::toLowerAscii(p) ||
                    p.find("4a") != std::string::npos || p.find("5h") != std::string::npos)
                    throw UsageError("--protocol takes http, socks4, socks5 or auto, not '" +
                                     ascii(p) + "'");
                a.protocol = *named;
            }
            a.protocolGiven = true;
        } else if (name == "--pace") {
            a.paceMs = parseNumber(name, value(name));
        } else if (name == "--timeout") {
            a.timeoutMs = parseSeconds(name, value(name));
        } else if (name == "--connect-timeout") {
            a.connectTimeoutMs = parseSeconds(name, value(name));
        } else if (name == "-o" || name == "--output") {
            a.output = value(name);
            if (a.output->empty())
                throw UsageError("-o needs a file name");
        } else if (arg == "--https") {
            a.https = true;
        } else if (arg == "--anonymity") {
            a.anonymity = true;
        } else if (name == "--require") {
            const std::string what = value(name);
            if (what != "https")
                throw UsageError("--require takes https, not '" + ascii(what) + "'");
            a.requireHttps = a.https = true;
        } else if (name == "--min-anonymity") {
            const std::string level = value(name);
            if (level == "anonymous")
                a.minAnonymity = Anonymity::Anonymous;
            else if (level == "elite")
                a.minAnonymity = Anonymity::Elite;
            else
                throw UsageError("--min-anonymity takes anonymous or elite, not '" + ascii(level) +
                                 "'");
            a.anonymity = true;
        } else if (name == "--format") {
            const std::string f = value(name);
            a.format = exportFormatNamed(f);
            if (*a.format == 0)
                throw UsageError("unknown format '" + f + "' (txt, html, csv or json)");
        } else if (arg == "--restore-on-exit") {
            a.restoreOnExit = true;
        } else if (arg == "-" || arg.empty() || arg.front() != '-') {
            if (a.command.empty())
                a.command = arg;
            else
                a.operands.push_back(arg);
        } else {
            throw UsageError("unknown option '" + arg + "'");
        }
    }
    return a;
}

// The three source-group marks from "domestic,foreign,custom"; by default the window's saved
// choice.
void applyGroups(CliHost& host, const std::optional<std::string>& groups) {
    SourceGroupMarks marks{};
    if (!groups) {
        marks = downOptionMarks(readdownoption());
    } else {
        std::size_t start = 0;
        for (;;) {
            const auto comma = groups->find(',', start);
            const std::string word = groups->substr(start, comma - start);
            if (word == "domestic")
                marks[0] = true;
            else if (word == "foreign")
                marks[1] = true;
            else if (word == "custom")
                marks[2] = true;
            else
                throw UsageError("unknown source group '" + ascii(word) +
                                 "' (domestic, foreign or custom)");
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    if (!marks[0] && !marks[1] && !marks[2])
        marks[0] = true;  // what the window does with an unusable saved choice
    host.setSourceGroups(marks[0], marks[1], marks[2]);
}

// The ip:port pairs already in an unsorted table that only grows at its end: open addressing
// over row numbers, each slot carrying the upper half of its hash (which also places it), so
// that growing and most probes never touch a record. A million rows cost 32 MB of slots and no
// allocation per row.
class RowIndex {
public:
    explicit RowIndex(const ProxyTable& table) : m_table(table), m_slots(1024, 0) {}

    // True when ip:port was not there yet; the caller then appends it as the next row.
    bool insertIfNew(std::string_view ip, std::string_view port) {
        if ((m_rows + 1) * 2 > m_slots.size())
            grow();
        const std::uint64_t tag = hash(ip, port) & kTagMask;
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t i = (tag >> 32) & mask;; i = (i + 1) & mask) {
            const std::uint64_t slot = m_slots[i];
            if (slot == 0) {
                m_slots[i] = tag | ++m_rows;
                return true;
            }
            if ((slot & kTagMask) != tag)
                continue;
            const ProxyRecord& rec = m_table.at(static_cast<int>(slot & ~kTagMask));
            if (rec.Ip && rec.Port && *rec.Ip == ip && *rec.Port == port)
                return false;
        }
    }

private:
    static constexpr std::uint64_t kTagMask = 0xffffffff00000000ULL;

    static std::uint64_t hash(std::string_view ip, std::string_view port) {
        std::uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a, then a final mix
        for (const char c : ip)
            h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
        h = (h ^ ':') * 0x100000001b3ULL;
        for (const char c : port)
            h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        return h;
    }
    // A slot's place comes from its tag alone, so growing never reads a record.
    void grow() {
        std::vector<std::uint64_t> slots(m_slots.size() * 2, 0);
        const std::size_t mask = slots.size() - 1;
        for (const std::uint64_t slot : m_slots) {
            if (slot == 0)
                continue;
            std::size_t i = (slot >> 32) & mask;
            while (slots[i] != 0)
                i = (i + 1) & mask;
            slots[i] = slot;
        }
        m_slots.swap(slots);
    }

    const ProxyTable& m_table;
    std::vector<std::uint64_t> m_slots;
    std::uint64_t m_rows = 0;
};

class Cli {
public:
    explicit Cli(Args args) : m_args(std::move(args)) {}
    int run();

private:
    int harvest();
    int check();
    int runBoth();
    int lookup();
    int list();
    int guard();
    int proxy();

    void checkOperands(std::size_t maxOperands);
    // Reads the list of the command's operand (or standard input) into the table. False
    // (after a message) when it cannot be read at all.
    bool readInput();
    bool readInput(const std::string& path);
    // Harvests into the table; false when it was stopped.
    bool harvestInto();
    // Asks the check page directly before any proxy is judged by it; false (after a message)
    // when no judge answers.
    bool judgeAnswers();
    // Checks the table; false when it was stopped.
    bool checkTable();
    // A check's connect limit and whole limit from --connect-timeout and --timeout.
    std::uint32_t connectTimeoutMs() const;
    std::uint32_t wholeTimeoutMs() const;
    // Writes the table where -o and --format say; returns the exit status.
    int writeResult(bool interrupted, bool withLocation = false);
    void pumpUntil(const std::function<bool()>& done);
    void message(const std::string& text) {
        m_host.endStatusLine();
        std::fprintf(stderr, "vorsa-cli: %s\n", text.c_str());
    }

    // Keeps what --require and --min-anonymity ask for.
    void keepRequired();

    Args m_args;
    CliHost m_host;
    FactPages m_factPages;  // what the facts are learned from, once asked
    std::unique_ptr<tdaili> m_daili;
    std::vector<std::string> m_emptyPages;  // of the last harvest
};

void Cli::checkOperands(std::size_t maxOperands) {
    if (m_args.operands.size() > maxOperands)
        throw UsageError("unexpected argument '" + ascii(m_args.operands[maxOperands]) + "'");
}

int Cli::run() {
    const std::string& c = m_args.command;
    if (c.empty())
        throw UsageError("no command given (see vorsa-cli --help)");
    const bool listOutput =
        c == "harvest" || c == "check" || c == "run" || c == "lookup" || c == "list";
    if (!listOutput && c != "proxy" && c != "guard")
        throw UsageError("unknown command '" + ascii(c) + "' (see vorsa-cli --help)");
    if (!listOutput && (m_args.output || m_args.format))
        throw UsageError("-o and --format do not apply to '" + c + "'");
    if (m_args.format && *m_args.format != TextList && !m_args.output)
        throw UsageError("--format html, csv and json need -o FILE");
    if (m_args.groups && c != "harvest" && c != "run")
        throw UsageError("--groups applies to harvest and run only");
    if ((m_args.jobsGiven || m_args.paceMs != 0) && c != "check" && c != "run" && c != "guard")
        throw UsageError("--jobs and --pace apply to check, run and guard only");
    if (m_args.protocolGiven && c != "check" && c != "run" && c != "guard")
        throw UsageError("--protocol applies to check, run and guard only");
    if ((m_args.timeoutMs || m_args.connectTimeoutMs) && c != "check" && c != "run" && c != "guard")
        throw UsageError("--timeout and --connect-timeout apply to check, run and guard only");
    if ((m_args.https || m_args.anonymity) && c != "check" && c != "run")
        throw UsageError(
            "--https, --anonymity, --require and --min-anonymity apply to check and run only");
    if (m_args.timeoutMs && m_args.connectTimeoutMs && *m_args.connectTimeoutMs > *m_args.timeoutMs)
        throw UsageError("--connect-timeout cannot be longer than --timeout, the whole check");
    if (m_args.restoreOnExit && c != "guard")
        throw UsageError("--restore-on-exit applies to guard only");
    if (m_args.jobsGiven && m_args.jobs < 1)
        throw UsageError("--jobs must be at least 1");
    if (m_args.paceMs < 0 || m_args.paceMs > 3600000)
        throw UsageError("--pace must be 0..3600000 milliseconds");
    if (c == "harvest" || c == "run") {
        checkOperands(0);
        applyGroups(m_host, m_args.groups);
    }
    if (c == "harvest")
        return harvest();
    if (c == "check")
        return check();
    if (c == "run")
        return runBoth();
    if (c == "lookup")
        return lookup();
    if (c == "list")
        return list();
    if (c == "guard")
        return guard();
    return proxy();
}

void Cli::pumpUntil(const std::function<bool()>& done) {
    QTimer tick;
    tick.start(50);
    while (!done() && !g_cliStopRequested.load())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

bool Cli::readInput() {
    checkOperands(1);
    return readInput(m_args.operands.empty() ? "-" : m_args.operands.front());
}

bool Cli::readInput(const std::string& path) {
    InputStream in;
    std::string error;
    if (!in.open(path, error)) {
        message(error);
        return false;
    }
    ProxyTable& table = m_host.table();
    cleartable(table);
    table.opentable();
    // A repeated ip:port is checked once; the first is kept. (Not one row per address as after
    // a harvest: a list may name several proxies on one address.)
    RowIndex seen(table);
    ListInput reader;
    const bool ok = reader.read(
        in,
        [&](std::string_view ip, std::string_view port, std::optional<ProxyProtocol> protocol) {
            if (!seen.insertIfNew(ip, port))
                return;
            table.addrecord();
            table.setfield(Field::Ip, ip);
            table.setfield(Field::Port, port);
            if (protocol)
                table.setfield(Field::Protocol, protocolName(*protocol));
            table.postrecord();
        },
        error, [] { return g_cliStopRequested.load(); });
    if (!ok) {
        message("cannot read " + path + ": " + error);
        return false;
    }
    const ListInput::Counts& n = reader.counts();
    if (n.skipped > 0 && n.document)
        message(std::to_string(n.skipped) +
                " entries skipped: no usable address and port 1..65535");
    else if (n.skipped > 0)
        message(std::to_string(n.skipped) + " of " + std::to_string(n.lines) +
                " lines skipped: not ip:port with a port 1..65535" +
                (n.tooLong ? " (" + std::to_string(n.tooLong) + " longer than " +
                                 std::to_string(ListInput::kMaxLine) + " bytes)"
                           : std::string()));
    if (n.endedAtNul)
        message("the input ends at a NUL byte; what follows it was not read");
    return true;
}

bool Cli::harvestInto() {
    // Creating the coordinator starts the link discovery; the window has it done long before
    // its first harvest, so the harvest here waits for it.
    m_daili = std::make_unique<tdaili>(m_host);
    m_daili->OnMessage = [this](const std::string& text) { m_host.showinfo(text); };
    m_daili->OnEmptyPages = [this](const std::vector<std::string>& urls) { m_emptyPages = urls; };
    pumpUntil([] { return harvestRunningWorkers() == 0; });
    if (!g_cliStopRequested.load()) {
        m_host.runCommand([this] { actdownExecute(m_host, *m_daili); });
        pumpUntil([this] { return m_daili->JobCount == 0 && !m_host.state().Busy; });
    }
    std::string unconfigured;
    for (const std::string& tag : m_daili->unconfiguredSources())
        unconfigured += (unconfigured.empty() ? "" : ", ") + tag;
    if (!unconfigured.empty())
        message("not asked, as no hosts.ini names their sites: " + unconfigured);
    if (m_daili->nothingReachable())
        message("no source could be reached: check the network connection");
    for (const std::string& url : m_emptyPages)
        message("no proxy found on " + ascii(url));
    if (!g_cliStopRequested.load())
        return true;
    // Stopped: rows of workers still running are dropped from here on; what arrived is
    // de-duplicated as the harvest's end would have done.
    harvestShutdown();
    m_host.state().Busy = false;
    if (m_host.table().count() > 0)
        listtable(m_host);
    return false;
}

// Without --timeout the answer keeps its 30 s after the connect; a --timeout shorter than the
// default connect timeout bounds the connect too.
std::uint32_t Cli::connectTimeoutMs() const {
    return m_args.connectTimeoutMs.value_or(
        std::min(kConnectTimeoutMs, m_args.timeoutMs.value_or(kConnectTimeoutMs)));
}

std::uint32_t Cli::wholeTimeoutMs() const {
    return m_args.timeoutMs.value_or(connectTimeoutMs() + kAnswerTimeoutMs);
}

bool Cli::checkTable() {
    const int allowed = checksInFlightAllowed();
    int jobs = fastChecksInFlight();
    if (m_args.jobsGiven) {
        jobs = static_cast<int>(std::min<long long>(m_args.jobs, kMaxChecksInFlight));
        if (m_args.jobs > allowed) {
            message("--jobs " + std::to_string(m_args.jobs) +
                    " is more than the open-file limit allows; using " + std::to_string(allowed));
            jobs = allowed;
        }
    }
    for (const std::string& problem : checkSettings().problems)
        message(terminalText(problem));

    CheckLoop::Options options;
    options.jobs = jobs;
    options.paceMs = static_cast<int>(m_args.paceMs);
    options.unstated = m_args.protocol;
    options.autoDetect = m_args.autoDetect;
    options.connectTimeoutMs = connectTimeoutMs();
    options.timeoutMs = wholeTimeoutMs();
    options.facts = m_factPages;
    options.stopRequested = [] { return g_cliStopRequested.load(); };
    if (m_host.statusOnTerminal()) {
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        options.progress = [this, clock](int done, int total, int passed) {
            const double seconds = std::max<qint64>(clock->elapsed(), 1) / 1000.0;
            const double rate = done / seconds;
            const long left = rate > 0 ? static_cast<long>((total - done) / rate) : 0;
            char line[160];
            std::snprintf(line, sizeof line, "%d/%d checked, %d passed, %.0f checks/s, %lds left",
                          done, total, passed, rate, left);
            m_host.showinfo(line);
        };
    }
    CheckLoop loop(options);
    const bool finished = loop.run(m_host.table());
    m_host.endStatusLine();
    keepRequired();
    return finished && !g_cliStopRequested.load();
}

void Cli::keepRequired() {
    if (!m_args.requireHttps && m_args.minAnonymity == Anonymity::Unknown)
        return;
    const auto rank = [](Anonymity a) {
        return a == Anonymity::Elite ? 2 : a == Anonymity::Anonymous ? 1 : 0;
    };
    const int least = rank(m_args.minAnonymity);
    ProxyTable& table = m_host.table();
    table.opentable();
    table.keepIf([&](const PackedRecord& rec) {
        const ProxyFacts facts = rec.facts();
        return (!m_args.requireHttps || facts.https == HttpsSupport::Yes) &&
               rank(facts.anonymity) >= least;
    });
}

int Cli::writeResult(bool interrupted, bool withLocation) {
    m_host.endStatusLine();
    ProxyTable& table = m_host.table();
    table.opentable();
    const int rows = table.count();
    const int nothing = interrupted ? kInterrupted : 1;
    if (m_host.failed() && rows == 0)
        return nothing;
    if (rows == 0) {
        message("no usable proxy");
        return nothing;
    }
    if (!m_args.output) {
        std::string out;
        for (int i = 1; i <= rows; ++i) {
            const ProxyRecord& rec = table.at(i);
            // A SOCKS proxy is written with its scheme, as vorsa-cli check reads it back.
            const ProxyProtocol protocol = protocolOfCell(rec.text(Field::Protocol));
            if (isSocks(protocol))
                out += std::string(protocolScheme(protocol)) + "://";
            out += terminalText(gbk::trim(rec.text(Field::Ip)) + ":" +
                                gbk::trim(rec.text(Field::Port)));
            if (withLocation)
                out += "\t" + terminalText(gbk::trim(rec.text(Field::Location)));
            out += '\n';
            if (out.size() >= (1 << 16)) {
                std::fwrite(out.data(), 1, out.size(), stdout);
                out.clear();
            }
        }
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
        return interrupted ? kInterrupted : 0;
    }
    const int format = m_args.format ? *m_args.format : exportFormatOfFile(*m_args.output);
    bool written = false;
    m_host.runCommand([&] {
        writeList(table, *m_args.output, format);
        written = true;
    });
    if (!written)
        return 1;
    return interrupted ? kInterrupted : 0;
}

int Cli::harvest() {
    const bool finished = harvestInto();
    return writeResult(!finished);
}

bool Cli::judgeAnswers() {
    const CheckSettings settings = checkSettings();
    if (settings.judges.empty()) {
        message("no check page: name one as url= in the [check] section of hosts.ini");
        return false;
    }
    // The pages of the facts are asked beside the check page.
    std::unique_ptr<FactPagesProbe> extras;
    if (m_args.https || m_args.anonymity)
        extras = std::make_unique<FactPagesProbe>(settings, m_args.https, m_args.anonymity);
    const JudgeProbeResult probe = probeJudges(settings.judges);
    if (!probe.found) {
        std::string urls;
        for (const std::string& url : probe.failed)
            urls += (urls.empty() ? "" : ", ") + url;
        message("the check page cannot be reached, so no proxy was checked: " + urls);
        return false;
    }
    useCheckJudge(probe.judge);
    setOwnPublicAddress(probe.ownAddress);
    if (!extras)
        return true;
    const FactProbeResult facts = extras->finish(probe);
    m_factPages = facts.pages;
    if (m_args.https && facts.pages.httpsUrl.empty()) {
        std::string urls;
        for (const std::string& url : facts.httpsFailed)
            urls += (urls.empty() ? "" : ", ") + url;
        message(urls.empty()
                    ? "HTTPS not tested: no https page (name one as https_url= in the "
                      "[check] section of hosts.ini)"
                    : "HTTPS not tested: the https page cannot be reached directly: " + urls);
        if (m_args.requireHttps)
            return false;
    }
    using State = FactProbeResult::JudgeState;
    if (m_args.anonymity && facts.judge != State::InForce) {
        const std::string judge = ascii(settings.echoJudge.url);
        message(facts.judge == State::Down
                    ? "anonymity not told: the judge " + judge + " cannot be reached directly"
                : facts.judge == State::EchoesNothing
                    ? "anonymity not told: the judge " + judge + " does not echo the request"
                : facts.judge == State::NoOwnAddress
                    ? std::string("anonymity not told: no judge showed this machine's address")
                    : std::string("anonymity not told: the check page does not echo the "
                                  "request (name a judge as judge_url= in the [check] section "
                                  "of hosts.ini)"));
        if (m_args.minAnonymity != Anonymity::Unknown)
            return false;
    }
    return true;
}

int Cli::check() {
    if (!readInput())
        return 1;
    if (m_host.table().count() == 0)
        return writeResult(g_cliStopRequested.load());
    if (!judgeAnswers())
        return 1;
    const bool finished = checkTable();
    return writeResult(!finished);
}

int Cli::runBoth() {
    if (!harvestInto())
        return writeResult(true);
    if (m_host.table().count() == 0)
        return writeResult(false);
    if (!judgeAnswers())
        return 1;
    const bool finished = checkTable();
    return writeResult(!finished);
}

int Cli::lookup() {
    if (!readInput())
        return 1;
    bool interrupted = false;
    m_host.setInterruptCheck([] { return g_cliStopRequested.load(); });
    try {
        m_host.runCommand([this] { getcity(m_host); });
    } catch (const CliHost::Interrupted&) {
        interrupted = true;
    }
    m_host.setInterruptCheck(nullptr);
    return writeResult(interrupted || g_cliStopRequested.load(), true);
}

int Cli::list() {
    if (!readInput())
        return 1;
    return writeResult(g_cliStopRequested.load());
}

int Cli::guard() {
    checkOperands(1);
    const GuardSettings settings = guardSettings();
    for (const std::string& problem : settings.problems)
        message(terminalText(problem));
    if (settings.intervalSeconds == 0) {
        message("nothing to watch: [guard] interval=0 in hosts.ini turns the watch off");
        return 1;
    }
    const std::string path = m_args.operands.empty() ? autosavePath() : m_args.operands.front();
    if (path.empty()) {
        message("no list given, and no data folder for the window's last-valid.txt");
        return 1;
    }
    if (!readInput(path))
        return 1;
    if (g_cliStopRequested.load())
        return kInterrupted;
    if (m_host.table().count() == 0) {
        message("no proxy in " + ascii(path));
        return 1;
    }
    if (!judgeAnswers())
        return 1;
    // Stopped while checking: nothing has been set.
    if (!checkTable())
        return kInterrupted;
    if (m_host.table().count() == 0) {
        message("no proxy of " + ascii(path) + " passed the check; the system proxy is unchanged");
        return 1;
    }
    // The proxies that passed, fastest first, marked as the window's grid after a run: the
    // first is set, the others are the watch's candidates.
    refreshgrid(m_host);
    const std::optional<RowProxy> first = proxyOfRow(m_host.grid(), 1);
    if (!first)
        return 1;
    bool set = false;
    m_host.runCommand([&] {
        switchToProxy(m_host, *first);
        set = true;
    });
    if (!set)
        return 1;
    ProxyGuard watch(m_host, makeTimerTicker(), settings.intervalSeconds);
    watch.setCheckLimits(connectTimeoutMs(), wholeTimeoutMs());
    watch.onEvent = [this](const GuardEvent& e) {
        if (e.kind == GuardEvent::Switched)
            message(e.proxy + " stopped working: the system proxy is now " + e.taken);
        else if (e.kind == GuardEvent::NoneLeft)
            message(e.proxy + " stopped working, and no other proxy of the list passes: it stays");
    };
    watch.watch(*first);
    message("the system proxy is now " + first->entry() + ", checked every " +
            std::to_string(settings.intervalSeconds) + " s (Ctrl-C ends the watch)");
    pumpUntil([] { return false; });
    watch.stop();
    if (!m_args.restoreOnExit)
        return 0;
    bool restored = false;
    m_host.runCommand([&] { restored = actrestoreproxyExecute(m_host); });
    if (m_host.failed())
        return 1;
    message(restored
                ? "restored the proxy setting from before the first switch: " +
                      terminalText(m_host.panel2())
                : std::string("no copy of the earlier proxy setting is kept; the proxy stays"));
    return 0;
}

int Cli::proxy() {
    const std::vector<std::string>& ops = m_args.operands;
    if (ops.empty())
        throw UsageError("proxy needs get, set [SCHEME://]HOST:PORT, off or restore");
    const std::string& what = ops.front();
    if (what == "get") {
        checkOperands(1);
        std::printf("%s\n", terminalText(startupProxyText()).c_str());
        return 0;
    }
    if (what == "set") {
        if (ops.size() < 2)
            throw UsageError("proxy set needs HOST:PORT");
        checkOperands(2);
        // [http:// | socks4:// | socks5://]HOST:PORT
        std::string address = ops[1];
        ProxyProtocol protocol = ProxyProtocol::Http;
        if (const auto scheme = address.find("://"); scheme != std::string::npos) {
            const auto named = protocolOfScheme(address.substr(0, scheme));
            if (!named || *named == ProxyProtocol::Https)
                throw UsageError("'" + ascii(ops[1]) +
                                 "': the scheme must be http, socks4 or socks5");
            protocol = *named;
            address = address.substr(scheme + 3);
        }
        const auto entry = parseProxyEntry(address);
        if (!entry || entry->port == 0 || address.front() == '[')
            throw UsageError("'" + ascii(ops[1]) + "' is not HOST:PORT with a port 1..65535");
        if (isSocks(protocol))
            noteSocksProtocol(address, protocol);
        m_host.runCommand([&] { setproxy(m_host, proxyServerText(address, protocol)); });
    } else if (what == "off") {
        checkOperands(1);
        m_host.runCommand([&] { disableproxy(m_host); });
    } else if (what == "restore") {
        checkOperands(1);
        bool restored = false;
        m_host.runCommand([&] { restored = actrestoreproxyExecute(m_host); });
        if (!m_host.failed() && !restored) {
            message("no copy of the proxy setting from before the first switch is kept");
            return 1;
        }
    } else {
        throw UsageError("unknown proxy action '" + ascii(what) + "' (get, set, off or restore)");
    }
    if (m_host.failed())
        return 1;
    std::printf("%s\n", terminalText(m_host.panel2()).c_str());
    return 0;
}

}  // namespace

int runCli(const std::vector<std::string>& args) {
    try {
        for (const std::string& arg : args) {
            if (arg == "--help" || arg == "-h") {
                std::fputs(kHelp, stdout);
                return 0;
            }
            if (arg == "--version") {
                std::printf("vorsa-cli %s\n", VORSA_VERSION);
                return 0;
            }
        }
        Cli cli(parseArgs(args));
        return cli.run();
    } catch (const UsageError& e) {
        std::fprintf(stderr, "vorsa-cli: %s\n", e.what());
        return kUsage;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vorsa-cli: %s\n", terminalText(e.what()).c_str());
        return 1;
    }
}

}  // namespace vorsa
