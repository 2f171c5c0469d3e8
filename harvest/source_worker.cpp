#include "harvest/source_worker.h"

#include "platform/file_io.h"
#include "platform/hosts_config.h"
#include "platform/page_download.h"
#include "platform/run_directory.h"
#include "platform/text_lines.h"

#include <cstdio>

namespace vorsa {

SourceWorker::SourceWorker(MainHost& host, const SourceDescription& desc)
    : m_host(host), m_desc(&desc), m_fields(desc.fields), m_tag(desc.tag) {}

SourceWorker::SourceWorker(MainHost& host, SourceFields fields, std::string_view tag)
    : m_host(host), m_fields(fields), m_tag(tag) {}

SourceWorker::~SourceWorker() {
    if (!m_jobDir.empty()) {
        RunDirectory::instance().removeJobDirectory(m_jobDir);
    }
}

void SourceWorker::Execute() {
    if (!m_desc)
        return;
    const bool site = m_desc->hostsKey[0] != '\0';
    const std::string base = site ? hostBase(m_desc->hostsKey) : std::string();
    // A site no hosts.ini names has no address: its job runs, and asks for nothing.
    if (site && base.empty())
        return;
    // A list source takes the entries its list holds now; later ones belong to the next harvest.
    const std::vector<SourcePage> pages = m_desc->pages(base, site ? nullptr : UrlList);
    for (const SourcePage& page : pages) {
        const std::string path = downloadPage(page.url, page.fileName);
        if (path.empty())
            continue;
        m_pageUrl = page.url;
        m_pageRows = 0;
        ParsePage(path);
        if (m_desc->reportsEmptyPages && m_pageRows == 0)
            m_emptyPages.push_back(page.url);
    }
}

void SourceWorker::ParsePage(const std::string& path) {
    if (!m_desc || !fileExists(path))
        return;
    if (m_desc->read) {
        std::string bytes;
        readFileBytes(path, bytes);
        m_desc->read(bytes, m_pageUrl, rowSink());
    } else {
        m_desc->parse(loadLines(path), rowSink());
    }
    flushRows();
    if (!m_desc->deleteOnlyIfExists || fileExists(path))
        deleteFile(path);
}

void SourceWorker::AppendRow(const HarvestRow& row) {
    ProxyTable& t = m_host.table();
    t.addrecord();
    t.setfield(Field::Ip, row.Ip);
    t.setfield(Field::Port, row.Port);
    if (m_fields.protocol && !(m_fields.protocolWhenStated && row.Protocol.empty()))
        t.setfield(Field::Protocol, row.Protocol);
    if (m_fields.location)
        t.setfield(Field::Location, row.Location);
    t.postrecord();
}

void SourceWorker::handOver(const HarvestRow& row) {
    if (m_batch.capacity() == 0)
        m_batch.reserve(kBatchRows);
    ++m_pageRows;
    HarvestRow& queued = m_batch.emplace_back();
    queued.Ip = row.Ip;
    queued.Port = row.Port;
    if (m_fields.protocol)
        queued.Protocol = row.Protocol;
    if (m_fields.location)
        queued.Location = row.Location;
    if (m_batch.size() >= kBatchRows)
        flushRows();
}

void SourceWorker::flushRows() {
    if (m_batch.empty())
        return;
    // Emptied before the hand-over: after an error or the shutdown nothing of it is sent again.
    std::vector<HarvestRow> batch;
    batch.swap(m_batch);
    Synchronize([&] {
        for (const HarvestRow& row : batch)
            AppendRow(row);
    });
    // Sent: the buffer takes the next rows.
    batch.clear();
    m_batch.swap(batch);
}

RowSink SourceWorker::rowSink() {
    return [this](const HarvestRow& row) { handOver(row); };
}

std::string SourceWorker::tempPath(std::string_view fileName) {
    if (m_jobDir.empty())
        m_jobDir = RunDirectory::instance().createJobDirectory(m_tag);
    return RunDirectory::filePath(m_jobDir, fileName);
}

std::string SourceWorker::downloadPage(const std::string& url, std::string_view fileName) {
    std::string path = tempPath(fileName);
    const int result = URLDownloadToFile(url, path);
    ++m_pagesTried;
    if (isUnreachable(result))
        ++m_pagesUnreachable;
    if (result != 0)
        return {};
    return path;
}

std::vector<std::string> SourceWorker::loadLines(const std::string& path) {
    std::string bytes;
    if (!readFileBytes(path, bytes))
        return {};
    return splitLines(bytes);
}

void SourceWorker::deleteFile(const std::string& path) {
    if (!path.empty())
        std::remove(path.c_str());
}

}  // namespace vorsa
