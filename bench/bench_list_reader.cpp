// The list reader on large lists: 100,000 entries as JSON, an HTML table, CSV and lines, a
// 64 MiB page of no shape for the address search (and for the former regular expression), and
// a 1,000,000-line list a line at a time.
// peak_heap_KiB is what the read itself had allocated at most, beside the text and the rows
// (counted, not kept).
#include "listreader/list_reader.h"
#include "listreader/proxy_list_lines.h"
#include "platform/text_lines.h"
#include "tests/listreader/pattern_oracle.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace {

std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

void noteAllocation(void* p) {
    const long long now = g_live += static_cast<long long>(malloc_usable_size(p));
    long long peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    noteAllocation(p);
    return p;
}
void* operator new[](std::size_t n) {
    return operator new(n);
}
void operator delete(void* p) noexcept {
    if (!p)
        return;
    g_live -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}
void operator delete[](void* p) noexcept {
    operator delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    operator delete(p);
}

using namespace vorsa;

namespace {

constexpr int kEntries = 100000;
const ListOrigin kOrigin{"https://lists.example.com/free/list"};

std::string address(int i) {
    return std::to_string(11 + i / 65536 % 200) + "." + std::to_string(i / 256 % 256) + "." +
           std::to_string(i % 256) + "." + std::to_string(i * 7 % 254 + 1);
}

std::string port(int i) {
    return std::to_string(1024 + i * 13 % 60000);
}

const std::string& jsonList() {
    static const std::string text = [] {
        std::string s = "{\"data\":[\n";
        for (int i = 0; i < kEntries; ++i) {
            s += std::string(i ? ",\n" : "") + "{\"_id\":\"" + std::to_string(i * 7919) +
                 "\",\"ip\":\"" + address(i) + "\",\"port\":\"" + port(i) +
                 "\",\"protocols\":[\"socks4\",\"socks5\"],\"anonymityLevel\":\"elite\","
                 "\"country\":\"ZZ\",\"upTime\":99.5,\"lastChecked\":1700000000,"
                 "\"geo\":{\"city\":\"Nowhere\",\"asn\":\"AS64500\"}}";
        }
        return s + "\n],\"total\":" + std::to_string(kEntries) + "}\n";
    }();
    return text;
}

const std::string& htmlTable() {
    static const std::string text = [] {
        std::string s =
            "<!DOCTYPE html><html><head><title>Free Proxy List</title></head><body>\n"
            "<table class=\"table\"><thead><tr><th>IP Address</th><th>Port</th><th>Code</th>"
            "<th class=\"hm\">Country</th><th>Anonymity</th><th class=\"hm\">Google</th>"
            "<th class=\"hx\">Https</th><th class=\"hm\">Last Checked</th></tr></thead><tbody>\n";
        for (int i = 0; i < kEntries; ++i)
            s += "<tr><td>" + address(i) + "</td><td>" + port(i) +
                 "</td><td>ZZ</td><td class=\"hm\">Nowhere</td><td>elite proxy</td>"
                 "<td class=\"hm\">no</td><td class=\"hx\">" +
                 (i % 2 ? "yes" : "no") + "</td><td class=\"hm\">1 min ago</td></tr>\n";
        return s + "</tbody></table></body></html>\n";
    }();
    return text;
}

const std::string& csvList() {
    static const std::string text = [] {
        std::string s = "\"IP Address\",\"Port\",\"Protocol\",\"Country\",\"Anonymity\"\r\n";
        for (int i = 0; i < kEntries; ++i)
            s += "\"" + address(i) + "\",\"" + port(i) + "\",\"" + (i % 3 ? "socks5" : "http") +
                 "\",\"ZZ\",\"elite proxy\"\r\n";
        return s;
    }();
    return text;
}

const std::string& spysLines() {
    static const std::string text = [] {
        std::string s = "Proxy list | Updated hourly\n\n";
        for (int i = 0; i < kEntries; ++i)
            s += address(i) + ":" + port(i) + (i % 2 ? " US-H-S +\n" : " DE-A -\n");
        return s;
    }();
    return text;
}

// An article page of no list shape, 64 MiB: the old address search over all of it.
const std::string& patternPage() {
    static const std::string text = [] {
        std::string s =
            "<html><head><title>\xD7\xEE\xD0\xC2\xB4\xFA\xC0\xED</title></head><body>\n";
        for (int i = 0; s.size() < (64u << 20) - 200; ++i)
            s += "<p>" + address(i) + ":" + port(i) +
                 " HTTP \xB8\xDF\xC4\xE4 2011-09-01 12:00:00 \xB9\xE3\xB6\xAB<br /></p>\r\n";
        return s + "</body></html>\n";
    }();
    return text;
}

void runRead(benchmark::State& state, const std::string& text) {
    long long rows = 0;
    long long peak = 0;
    ListShape shape = ListShape::Pattern;
    for (auto _ : state) {
        const long long before = g_live.load();
        g_peak = before;
        rows = 0;
        const ListReadStats stats =
            readProxyList(text, kOrigin, [&](const ListedProxy&) { ++rows; });
        peak = g_peak.load() - before;
        shape = stats.shape;
    }
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["input_MiB"] = static_cast<double>(text.size()) / (1 << 20);
    state.counters["peak_heap_KiB"] = static_cast<double>(peak) / 1024;
    state.counters["process_peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
    state.SetLabel(std::string(listShapeName(shape)));
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(text.size()));
}

void BM_JsonList100k(benchmark::State& state) {
    runRead(state, jsonList());
}
BENCHMARK(BM_JsonList100k)->Unit(benchmark::kMillisecond);

void BM_HtmlTable100k(benchmark::State& state) {
    runRead(state, htmlTable());
}
BENCHMARK(BM_HtmlTable100k)->Unit(benchmark::kMillisecond);

void BM_Csv100k(benchmark::State& state) {
    runRead(state, csvList());
}
BENCHMARK(BM_Csv100k)->Unit(benchmark::kMillisecond);

void BM_SpysLines100k(benchmark::State& state) {
    runRead(state, spysLines());
}
BENCHMARK(BM_SpysLines100k)->Unit(benchmark::kMillisecond);

void BM_PatternPage64MiB(benchmark::State& state) {
    runRead(state, patternPage());
}
BENCHMARK(BM_PatternPage64MiB)->Unit(benchmark::kMillisecond);

// The same page through the former search (the regular expression over the joined lines).
void BM_PatternPage64MiBBefore(benchmark::State& state) {
    const std::string& text = patternPage();
    std::size_t rows = 0;
    for (auto _ : state)
        rows = test::patternOracle(text).size();
    state.counters["rows"] = static_cast<double>(rows);
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(text.size()));
}
BENCHMARK(BM_PatternPage64MiBBefore)->Unit(benchmark::kMillisecond);

// vorsa-cli's way with a stream: the shape from the first 64 KiB, then a line at a time, the
// text never held whole (here it is, but the reader sees one line).
void BM_LineObject1M(benchmark::State& state) {
    static const std::string text = [] {
        std::string s;
        for (int i = 0; i < 10 * kEntries; ++i)
            s += (i % 4 == 0 ? "socks5://" : "") + address(i) + ":" + port(i) + "\n";
        return s;
    }();
    long long rows = 0;
    long long peak = 0;
    for (auto _ : state) {
        const long long before = g_live.load();
        g_peak = before;
        rows = 0;
        ProxyListLines lines(guessListShape(std::string_view(text).substr(0, kListShapePrefix)),
                             kOrigin);
        const ListRowSink sink = [&](const ListedProxy&) { ++rows; };
        forEachLine(text, [&](std::string_view line) { lines.line(line, sink); });
        peak = g_peak.load() - before;
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["peak_heap_KiB"] = static_cast<double>(peak) / 1024;
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(text.size()));
}
BENCHMARK(BM_LineObject1M)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
