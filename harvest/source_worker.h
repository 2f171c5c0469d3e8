#pragma once

#include "harvest/harvest_row.h"
#include "harvest/url_list.h"
#include "harvest/worker_thread.h"
#include "table/main_host.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorsa {

// Which of the optional cells a source writes into the table.
struct SourceFields {
    bool protocol = false;
    bool location = false;
    // The protocol cell is written only where the page stated one (it stays without a value,
    // as the design's custom source leaves it, elsewhere).
    bool protocolWhenStated = false;
};

// One page of a source: where it is, and the fixed name of its temp file in the job folder.
struct SourcePage {
    std::string url;
    std::string fileName;
};

class SourceWorker;

// A proxy-list source as data: everything in which one source differs from another. The
// worker base runs the one page loop over it, and the coordinator starts its jobs from it.
struct SourceDescription {
    const char* name;         // the worker's class name ("tdowncnp"), for logs and tests
    const char* tag;          // its job folder ("cnp"): a fixed ASCII name, never web text
    int group;                // the source-group menu item that starts it: 0, 1 or 2
    const char* messageUtf8;  // what the job start shows in the first status panel
    // The hosts key of the site its pages are on; empty for a source whose pages are the
    // entries of one of the coordinator's URL lists.
    const char* hostsKey;
    enum class List {
        None,
        Articles,
        Custom
    } list;  // that list; the job starts only when
             // it holds at least one entry
    SourceFields fields;
    // The pages, in the order they are fetched. base is the site's address ("" for a list
    // source), urls the list (nullptr for a site source); called once as the body starts.
    std::vector<SourcePage> (*pages)(const std::string& base, const SharedUrlList* urls);
    // The parser: of the page's lines, or, where read is set instead, of its bytes and URL.
    void (*parse)(const std::vector<std::string>& lines, const RowSink& emit);
    void (*read)(std::string_view page, const std::string& url, const RowSink& emit);
    bool deleteOnlyIfExists;  // the temp file is deleted only after a check that it exists
    bool gapAfter;            // the download command pauses 300 ms after starting it
    // A page that downloaded but gave no proxy is told to the user (the list pages people
    // name; a design site's page without rows says nothing).
    bool reportsEmptyPages;
    SourceWorker* (*make)(MainHost& host);
};

// The base of every proxy-list source: a worker that downloads pages into its own job folder,
// parses them and hands the rows to the main thread, where AppendRow adds each to the table.
// A source made from a SourceDescription needs nothing more: the page loop below walks its pages.
// Rows travel in batches: the worker collects up to kBatchRows, hands them over in one step and
// waits until the main thread appended them, in order. A batch also goes over at the end of
// every page and when the body ends, so no row waits behind a download. An error from the
// append ends the worker: the rows after the failing one are dropped.
class SourceWorker : public TWorkerThread {
    Q_OBJECT
public:
    SourceWorker(MainHost& host, const SourceDescription& desc);
    // A worker with a body of its own (tests, benchmarks): no pages unless it fetches them.
    SourceWorker(MainHost& host, SourceFields fields, std::string_view tag = "job");
    ~SourceWorker() override;

    static constexpr std::size_t kBatchRows = 2048;

    // The coordinator's list a list source reads (not owned); set before the start.
    SharedUrlList* UrlList = nullptr;

    // Main thread: addrecord, the row's fields, postrecord.
    void AppendRow(const HarvestRow& row);

    // One downloaded page: load it, parse it, hand every row over, delete the file.
    virtual void ParsePage(const std::string& path);

protected:
    // The page loop: download each page; a failed download skips the page silently.
    void Execute() override;

    // Queues the row (the cells this source writes); a full batch is handed over at once.
    void handOver(const HarvestRow& row);
    // A sink for the pure parsers: every row is handed over as it is found.
    RowSink rowSink();
    // Hands the queued rows over and blocks until AppendRow ran for them. ParsePage ends with
    // it; the body's end does it too.
    void flushRows();
    void flushPending() override { flushRows(); }

    // Downloads url into fileName inside this job's folder (created on first use). The full
    // path on success, "" on failure (the page is then skipped).
    std::string downloadPage(const std::string& url, std::string_view fileName);
    // Full path of fileName in this job's folder.
    std::string tempPath(std::string_view fileName);
    // The file as lines (CR, LF or CR LF); empty when it cannot be read.
    static std::vector<std::string> loadLines(const std::string& path);
    // Removes a temp file; a missing file is no error.
    static void deleteFile(const std::string& path);

    MainHost& host() { return m_host; }

public:
    // Pages this worker asked for, and of those the ones whose site could not be reached at all
    // (no name resolution, no connection). Read once the body has ended.
    int pagesTried() const { return m_pagesTried; }
    int pagesUnreachable() const { return m_pagesUnreachable; }
    // The URLs of the pages that downloaded but gave no proxy (sources that report them).
    const std::vector<std::string>& emptyPages() const { return m_emptyPages; }

private:
    MainHost& m_host;
    const SourceDescription* m_desc = nullptr;
    SourceFields m_fields;
    std::string m_tag;
    std::string m_jobDir;
    std::vector<HarvestRow> m_batch;
    int m_pagesTried = 0;
    int m_pagesUnreachable = 0;
    std::string m_pageUrl;  // of the page being parsed
    long long m_pageRows = 0;
    std::vector<std::string> m_emptyPages;
};

}  // namespace vorsa
