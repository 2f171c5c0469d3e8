#include "harvest/udlclass.h"

#include "harvest/sources.h"
#include "harvest/ungetnewurl.h"
#include "harvest/worker_thread.h"
#include "platform/codec.h"
#include "platform/hosts_config.h"
#include "platform/user_sources.h"
#include "table/grid_routines.h"

namespace vorsa {

tdaili::tdaili(MainHost& host, bool startDiscovery)
    : CustomUrls(new SharedUrlList),
      ArticleUrls(new SharedUrlList),
      m_host(host),
      m_custom(CustomUrls),
      m_article(ArticleUrls),
      m_token(std::make_shared<int>(0)) {
    if (!startDiscovery)
        return;
    const UserSources own = loadUserSources();
    addUserSources(own.urls, own.skipped, own.tooLarge);
    auto* discovery = new Tgetnewurl;
    discovery->FreeOnTerminate = true;
    discovery->CustomUrls = CustomUrls;
    discovery->ArticleUrls = ArticleUrls;
    discovery->keepAlive(m_custom);
    discovery->keepAlive(m_article);
    discovery->Start();
}

tdaili::~tdaili() = default;

void tdaili::addUserSources(const std::vector<std::string>& urls, int skipped, bool tooLarge) {
    for (const std::string& url : urls)
        CustomUrls->append(url);
    m_sourcesNote.clear();
    if (tooLarge)
        m_sourcesNote += gbk::text("（sources.txt 超过4 MiB，未读取）");
    if (skipped > 0)
        m_sourcesNote += gbk::text("（sources.txt 中有") + std::to_string(skipped) +
                         gbk::text("行无效，已跳过）");
}

void tdaili::startJob(SourceWorker* worker, const std::string& text) {
    if (!harvestAlive()) {
        // The window has closed (this runs inside its last command): start nothing new.
        delete worker;
        return;
    }
    std::weak_ptr<int> token = m_token;
    // The completion runs from the event loop, outside any command: an error in JobDone,
    // listtable or the validation it starts goes to the window's error report.
    worker->OnTerminate = [this, token](TWorkerThread* done) {
        if (!token.lock())
            return;
        const auto* source = static_cast<SourceWorker*>(done);
        m_pagesTried += source->pagesTried();
        m_pagesUnreachable += source->pagesUnreachable();
        m_emptyPages.insert(m_emptyPages.end(), source->emptyPages().begin(),
                            source->emptyPages().end());
        m_host.runCommand([this] { JobDone(); });
    };
    worker->FreeOnTerminate = true;
    worker->Start();
    m_host.state().Busy = true;
    ++JobCount;
    if (!OnMessage)
        return;
    if (m_noteDue && !m_sourcesNote.empty()) {
        m_noteDue = false;
        OnMessage(text + m_sourcesNote);
        return;
    }
    m_noteDue = false;
    OnMessage(text);
}

void tdaili::startSource(const SourceDescription& desc) {
    SharedUrlList* list = desc.list == SourceDescription::List::Articles ? ArticleUrls
                          : desc.list == SourceDescription::List::Custom ? CustomUrls
                                                                         : nullptr;
    if (list && list->count() < 1)
        return;
    if (desc.hostsKey[0] != '\0' && !hostConfigured(desc.hostsKey))
        m_unconfigured.emplace_back(desc.tag);
    SourceWorker* worker = desc.make(m_host);
    if (list) {
        worker->UrlList = list;
        worker->keepAlive(list == ArticleUrls ? m_article : m_custom);
    }
    startJob(worker, gbk::text(desc.messageUtf8));
}

void tdaili::StartCnp() {
    startSource(sourceDescription(SourceId::Cnp));
}

void tdaili::StartProxycn() {
    startSource(sourceDescription(SourceId::Proxycn));
}

void tdaili::StartHaozs() {
    startSource(sourceDescription(SourceId::Haozs));
}

void tdaili::StartProxynet() {
    startSource(sourceDescription(SourceId::Proxynet));
}

void tdaili::StartRos() {
    startSource(sourceDescription(SourceId::Ros));
}

void tdaili::StartProxylists() {
    startSource(sourceDescription(SourceId::Proxylists));
}

void tdaili::StartAntipalivo() {
    startSource(sourceDescription(SourceId::Antipalivo));
}

void tdaili::StartUrlList() {
    startSource(sourceDescription(SourceId::Downurl));
}

void tdaili::JobDone() {
    --JobCount;
    if (JobCount < 0)
        JobCount = 0;
    if (JobCount != 0)
        return;
    // The download command's status messages let completions run between its job starts: a
    // quick job may end before the next one has started. The harvest has not ended then;
    // the command finishes it once its last job has started.
    if (m_starting > 0) {
        m_endedWhileStarting = true;
        return;
    }
    finishHarvest();
}

void tdaili::finishHarvest() {
    // The window closed inside the download command: its table is no longer shown.
    if (!harvestAlive())
        return;
    // Cleared before listtable, not after it: listtable may start a validation run, which
    // sets Busy for as long as its checks are out.
    m_host.state().Busy = false;
    if (OnEmptyPages)
        OnEmptyPages(m_emptyPages);
    m_host.listtable();
    // No network at all: said once, after the harvest's own texts, instead of nothing.
    if (nothingReachable() && OnMessage)
        OnMessage(gbk::text("无法连接任何代理来源，请检查网络连接"));
}

void tdaili::beginStarts() {
    if (m_starting++ == 0) {
        m_endedWhileStarting = false;
        m_noteDue = true;
        m_unconfigured.clear();
        m_emptyPages.clear();
        m_pagesTried = m_pagesUnreachable = 0;
        if (OnEmptyPages)
            OnEmptyPages(m_emptyPages);
    }
}

void tdaili::endStarts() {
    if (--m_starting > 0)
        return;
    if (!m_unconfigured.empty() && OnMessage) {
        std::string names;
        for (const std::string& tag : m_unconfigured)
            names += (names.empty() ? "" : ", ") + tag;
        OnMessage(gbk::text("未在 hosts.ini 中配置的网站不下载：") + names);
    }
    if (m_endedWhileStarting && JobCount == 0) {
        m_endedWhileStarting = false;
        finishHarvest();
    }
}

namespace {

void startJobs(MainHost& host, tdaili& daili) {
    cleartable(host.table());
    clearrows(host.grid());
    host.table().opentable();
    constexpr int kGap = 300;
    // The pause follows a start even when that start found nothing to do.
    for (const SourceDescription& desc : harvestSources()) {
        if (!host.sourceGroupChecked(desc.group))
            continue;
        daili.startSource(desc);
        if (desc.gapAfter)
            host.pause(kGap);
    }
}

}  // namespace

void actdownExecute(MainHost& host, tdaili& daili) {
    // The job starts are bracketed; see JobDone.
    daili.beginStarts();
    try {
        startJobs(host, daili);
    } catch (...) {
        daili.endStarts();
        throw;
    }
    daili.endStarts();
}

void actdwoncheckExecute(MainHost& host, tdaili& daili) {
    host.state().CheckAfterDown = true;
    actdownExecute(host, daili);
}

}  // namespace vorsa
