#pragma once

#include "platform/check_settings.h"
#include "platform/internet_session.h"
#include "platform/proxy_protocol.h"
#include "table/proxy_record.h"
#include "validation/judge_probe.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What a check learns of a proxy beyond its mark: whether an https page comes through it with
// its certificate verified (a CONNECT tunnel for an HTTP proxy, TLS carried as is by SOCKS),
// and what it tells a judge about the user. Both are asked only after the proxy passed its
// check, and change nothing of the check itself.
namespace vorsa {

// The pages the facts are learned from, once they were found to answer directly.
struct FactPages {
    std::string httpsUrl;    // "": HTTPS is not tested
    CheckJudge judge;        // url "": anonymity is not told; marker "" takes any answer
    std::string ownAddress;  // the user's own address, as a judge saw it directly
    std::string caFile;      // certificates for https pages in place of the system's ("")
    bool any() const { return !httpsUrl.empty() || !judge.url.empty(); }
};

// The request headers that name a proxy; a judge that shows one was reached through a proxy
// that says so.
std::span<const std::string_view> proxyHeaderNames();

// Whether a judge's answer echoes the request: it shows a User-Agent header (azenv's
// HTTP_USER_AGENT, httpbin's "User-Agent") or the agent that was sent.
bool echoesRequest(std::string_view answer, std::string_view userAgent);

// What a judge's answer through a proxy tells of it:
// - Transparent: the user's own address is in it anywhere, compared as whole addresses
//   (127.0.0.1 is not in 127.0.0.10), leaving out the judge's own Host header and URLs;
// - else Anonymous: it shows a header that names a proxy (proxyHeaderNames());
// - else Elite.
// Unknown, never a guess, when the own address is not known or when the answer shows neither
// the own address nor an echo of the request.
Anonymity anonymityOfAnswer(std::string_view answer, std::string_view ownAddress,
                            std::string_view userAgent);

// What asking the pages of the facts directly found.
struct FactProbeResult {
    enum class JudgeState {
        InForce,        // pages.judge is set
        NotAsked,       // anonymity was not asked for
        NoEchoJudge,    // no judge_url, and the judge in force does not echo the request
        Down,           // judge_url did not answer (status 200, its marker)
        EchoesNothing,  // judge_url answered without echoing the request
        NoOwnAddress,   // no judge showed the user's own address
    };
    FactPages pages;
    std::vector<std::string> httpsFailed;  // https pages asked that did not answer, in order
    JudgeState judge = JudgeState::NotAsked;
};

// The pages of the facts are asked before they judge anyone, as the check page is: the https
// pages of the settings directly (the first in order that answers with status 200 and a
// verified certificate is the one), and judge_url, which must answer with its marker and echo
// the request. Where no judge_url is named the judge in force serves, when its own answer
// echoed the request. The asking starts with the object, beside the probe of the check page,
// and finish() waits for it (running the event loop). Main thread.
class FactPagesProbe {
public:
    FactPagesProbe(const CheckSettings& settings, bool https, bool anonymity);
    ~FactPagesProbe();
    FactPagesProbe(const FactPagesProbe&) = delete;
    FactPagesProbe& operator=(const FactPagesProbe&) = delete;

    // judges: what asking the check page found (its answer, the address it saw).
    FactProbeResult finish(const JudgeProbeResult& judges);

    struct Receiver;

private:
    std::unique_ptr<Receiver> m_receiver;
    std::shared_ptr<CompletionTarget> m_target;  // detached before the receiver goes
    CheckSettings m_settings;
    bool m_https;
    bool m_anonymity;
};

// The two fact requests for one proxy. Like the checker, the object is the message window of
// its requests: the network thread posts the result to it, so OnComplete runs on the thread
// that created it. One start at a time; destroying it while a start is under way is safe (the
// late result is dropped).
class ProxyFactsCheck : public QObject {
    Q_OBJECT
public:
    explicit ProxyFactsCheck(QObject* owner = nullptr);
    ~ProxyFactsCheck() override;

    std::string Proxy;  // "host:port", as the check had it
    ProxyProtocol Protocol = ProxyProtocol::Http;
    int Tag = 0;
    // The check's own limits: the connect, and each request from its issue (0: connect plus
    // the receive timeout).
    std::uint32_t connectTimeoutMs = 3000;
    std::uint32_t wholeTimeoutMs = 0;
    std::function<void(ProxyFactsCheck* sender, const ProxyFacts& facts)> OnComplete;

    // Issues the requests the pages ask for, at once. True: exactly one OnComplete follows,
    // once all of them are in. False when nothing was issued (no page, a proxy that is no
    // plain host:port).
    bool Start(const FactPages& pages);
    // The requests a start with pages issues (0, 1 or 2).
    static int requestsFor(const FactPages& pages);

    // The result as the network side delivers it.
    void deliver(const ProxyFacts& facts);

private:
    std::shared_ptr<CompletionTarget> m_window;
};

}  // namespace vorsa
