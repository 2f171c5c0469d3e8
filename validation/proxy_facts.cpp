#include "validation/proxy_facts.h"

#include "platform/internet_settings.h"
#include "validation/ra_vinet_checker.h"

#include <QEventLoop>
#include <QTimer>

#include <array>
#include <atomic>
#include <optional>
#include <utility>

namespace vorsa {
namespace {

constexpr std::array<std::string_view, 6> kProxyHeaders = {
    "VIA", "X_FORWARDED_FOR", "FORWARDED", "X_REAL_IP", "PROXY_CONNECTION", "CLIENT_IP"};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isNameChar(char c) {
    return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
}

// A header name as the judges write it, in one form: upper case, '_' for '-', without CGI's
// "HTTP_" (HTTP_X_FORWARDED_FOR, "X-Forwarded-For" and x-forwarded-for are all X_FORWARDED_FOR).
std::string canonicalName(std::string_view token) {
    std::string out;
    out.reserve(token.size());
    for (const char c : token)
        out += c == '-' ? '_' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    if (out.size() > 5 && out.compare(0, 5, "HTTP_") == 0)
        out.erase(0, 5);
    return out;
}

// Each "name = value" or "name": "value" of an answer: the name in canonical form and where its
// value lies (a quoted value to its closing quote, else to the next blank, ',', ';' or line end).
struct NamedValue {
    std::string name;
    std::size_t valueBegin = 0;
    std::size_t valueEnd = 0;
};

template <typename Fn>
void forEachNamedValue(std::string_view text, Fn&& fn) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (!isNameChar(text[i])) {
            ++i;
            continue;
        }
        const std::size_t begin = i;
        while (i < text.size() && isNameChar(text[i]))
            ++i;
        std::size_t j = i;
        if (j < text.size() && (text[j] == '"' || text[j] == '\''))
            ++j;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t'))
            ++j;
        if (j >= text.size() || (text[j] != '=' && text[j] != ':'))
            continue;
        ++j;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t'))
            ++j;
        NamedValue v{canonicalName(text.substr(begin, i - begin)), j, j};
        if (j < text.size() && text[j] == '"') {
            const std::size_t close = text.find('"', j + 1);
            v.valueBegin = j + 1;
            v.valueEnd = close == std::string_view::npos ? text.size() : close;
        } else {
            std::size_t end = j;
            while (end < text.size() &&
                   std::string_view("\r\n<;, \t").find(text[end]) == std::string_view::npos)
                ++end;
            v.valueEnd = end;
        }
        fn(v);
    }
}

std::optional<std::uint32_t> wholeQuad(std::string_view text) {
    std::size_t end = 0;
    const auto v = text.empty() ? std::nullopt : dottedQuadAt(text, 0, end);
    return v && end == text.size() ? v : std::nullopt;
}

// Network thread: the answer of one request, up to limit bytes of its body; nullopt without a
// reply.
struct Reply {
    std::string status;
    std::string body;
};

std::optional<Reply> readReply(InternetRequest* request, std::size_t limit) {
    Reply r;
    if (!request || !request->queryStatusCode(r.status))
        return std::nullopt;
    r.body.resize(limit);
    std::size_t got = 0;
    if (!request->readFile(r.body.data(), r.body.size(), got))
        got = 0;
    r.body.resize(got);
    return r;
}

// A judge's reply counts when it has status 200 and, where the judge has one, its marker.
bool judgeAnswered(const Reply& reply, const CheckJudge& judge) {
    return reply.status == "200" &&
           (judge.marker.empty() || reply.body.find(judge.marker) != std::string::npos);
}

SessionOptions factSession(std::uint32_t connectMs, std::uint32_t wholeMs,
                           const std::string& caFile) {
    SessionOptions o;
    o.userAgent = kCheckUserAgent;
    o.connectTimeoutMs = connectMs;
    o.receiveTimeoutMs = TRaVInetChecker::checkTimeoutMs() -
                         static_cast<std::uint32_t>(TRaVInetChecker::kConnectTimeoutMs);
    o.timeoutMs = wholeMs;
    o.caFile = caFile;
    // The page's own answer, not one it sends us on to.
    o.followRedirects = false;
    return o;
}

}  // namespace

std::span<const std::string_view> proxyHeaderNames() {
    return kProxyHeaders;
}

bool echoesRequest(std::string_view answer, std::string_view userAgent) {
    if (!userAgent.empty() && answer.find(userAgent) != std::string_view::npos)
        return true;
    bool echoed = false;
    forEachNamedValue(answer,
                      [&](const NamedValue& v) { echoed = echoed || v.name == "USER_AGENT"; });
    return echoed;
}

Anonymity anonymityOfAnswer(std::string_view answer, std::string_view ownAddress,
                            std::string_view userAgent) {
    const auto own = wholeQuad(ownAddress);
    if (!own)
        return Anonymity::Unknown;
    bool echoed = !userAgent.empty() && answer.find(userAgent) != std::string_view::npos;
    bool proxyHeader = false;
    // The judge's own Host echoes the judge's address, which may be the user's own.
    std::vector<std::pair<std::size_t, std::size_t>> hostValues;
    forEachNamedValue(answer, [&](const NamedValue& v) {
        if (v.name == "USER_AGENT")
            echoed = true;
        else if (v.name == "HOST")
            hostValues.emplace_back(v.valueBegin, v.valueEnd);
        for (const std::string_view name : kProxyHeaders)
            proxyHeader = proxyHeader || v.name == name;
    });
    for (std::size_t i = 0; i < answer.size(); ++i) {
        if (!isDigit(answer[i]))
            continue;
        std::size_t end = 0;
        const auto quad = dottedQuadAt(answer, i, end);
        if (!quad)
            continue;
        bool left = i >= 3 && answer.substr(i - 3, 3) == "://";  // a URL's host: the judge's
        for (const auto& [b, e] : hostValues)
            left = left || (i >= b && i < e);
        if (!left && *quad == *own)
            return Anonymity::Transparent;
        i = end;
    }
    if (!echoed)
        return Anonymity::Unknown;
    return proxyHeader ? Anonymity::Anonymous : Anonymity::Elite;
}

// ---- asking the pages directly ----

struct FactPagesProbe::Receiver : QObject {
    std::vector<std::optional<bool>> https;  // per https page: answered (status 200)
    bool wantJudge = false;
    std::optional<Reply> judge;
    bool judgeIn = false;
    QEventLoop loop;

    // The first https page in order that answered, every one before it having failed; and
    // the judge's answer, when one was asked.
    bool decided() const {
        for (const auto& h : https) {
            if (!h)
                return false;
            if (*h)
                break;
        }
        return !wantJudge || judgeIn;
    }
    void changed() {
        if (decided())
            loop.quit();
    }
};

FactPagesProbe::FactPagesProbe(const CheckSettings& settings, bool https, bool anonymity)
    : m_receiver(std::make_unique<Receiver>()),
      m_settings(settings),
      m_https(https),
      m_anonymity(anonymity) {
    Receiver& r = *m_receiver;
    auto target = std::make_shared<CompletionTarget>(&r);
    m_target = target;
    const std::uint32_t connectMs = TRaVInetChecker::kConnectTimeoutMs;
    SessionOptions options = factSession(connectMs, 0, settings.caFile);
    options.access = AccessType::Direct;
    if (https) {
        r.https.resize(settings.httpsPages.size());
        for (std::size_t i = 0; i < settings.httpsPages.size(); ++i) {
            InternetSession session(options);
            const bool issued =
                session.openUrlAsync(settings.httpsPages[i], 1, [target, i](InternetRequest* q) {
                    const auto reply = readReply(q, 1);
                    const bool ok = reply && reply->status == "200";
                    target->post([i, ok](QObject* o) {
                        auto* rr = static_cast<Receiver*>(o);
                        rr->https[i] = ok;
                        rr->changed();
                    });
                });
            if (!issued)
                r.https[i] = false;
        }
    }
    if (anonymity && !settings.echoJudge.url.empty()) {
        r.wantJudge = true;
        InternetSession session(options);
        const bool issued = session.openUrlAsync(
            settings.echoJudge.url, kEchoAnswerBytes, [target](InternetRequest* q) {
                auto reply = readReply(q, kEchoAnswerBytes);
                target->post([reply = std::move(reply)](QObject* o) {
                    auto* rr = static_cast<Receiver*>(o);
                    rr->judge = reply;
                    rr->judgeIn = true;
                    rr->changed();
                });
            });
        if (!issued)
            r.judgeIn = true;
    }
}

FactPagesProbe::~FactPagesProbe() {
    if (m_target)
        m_target->detach();
}

FactProbeResult FactPagesProbe::finish(const JudgeProbeResult& judges) {
    Receiver& r = *m_receiver;
    if (!r.decided()) {
        // Every answer is counted as it comes; the timer only backs up the requests' limits.
        QTimer backstop;
        backstop.setSingleShot(true);
        QObject::connect(&backstop, &QTimer::timeout, &r.loop, &QEventLoop::quit);
        backstop.start(static_cast<int>(TRaVInetChecker::checkTimeoutMs()) + 5000);
        r.loop.exec();
    }
    m_target->detach();

    FactProbeResult result;
    result.pages.caFile = m_settings.caFile;
    if (m_https) {
        for (std::size_t i = 0; i < r.https.size(); ++i) {
            if (r.https[i].value_or(false)) {
                result.pages.httpsUrl = m_settings.httpsPages[i];
                break;
            }
            result.httpsFailed.push_back(m_settings.httpsPages[i]);
        }
    }
    if (!m_anonymity)
        return result;
    using State = FactProbeResult::JudgeState;
    CheckJudge judge;
    std::string own;
    if (!m_settings.echoJudge.url.empty()) {
        if (!r.judge || !judgeAnswered(*r.judge, m_settings.echoJudge)) {
            result.judge = State::Down;
            return result;
        }
        if (!echoesRequest(r.judge->body, kCheckUserAgent)) {
            result.judge = State::EchoesNothing;
            return result;
        }
        judge = m_settings.echoJudge;
        own = addressSeenByJudge(r.judge->body);
        if (own.empty())
            own = judges.ownAddress;
    } else if (judges.found && echoesRequest(judges.answer, kCheckUserAgent)) {
        judge = CheckJudge{judges.judge.url, judges.judge.marker, kEchoAnswerBytes};
        own = judges.ownAddress;
    } else {
        result.judge = State::NoEchoJudge;
        return result;
    }
    if (!wholeQuad(own)) {
        result.judge = State::NoOwnAddress;
        return result;
    }
    result.judge = State::InForce;
    result.pages.judge = judge;
    result.pages.ownAddress = own;
    return result;
}

// ---- the two requests of one proxy ----

ProxyFactsCheck::ProxyFactsCheck(QObject* owner)
    : QObject(owner), m_window(std::make_shared<CompletionTarget>(this)) {}

ProxyFactsCheck::~ProxyFactsCheck() {
    m_window->detach();
}

int ProxyFactsCheck::requestsFor(const FactPages& pages) {
    return (pages.httpsUrl.empty() ? 0 : 1) + (pages.judge.url.empty() ? 0 : 1);
}

void ProxyFactsCheck::deliver(const ProxyFacts& facts) {
    if (OnComplete)
        OnComplete(this, facts);
}

bool ProxyFactsCheck::Start(const FactPages& pages) {
    if (!pages.any() || !isPlainProxyName(Proxy))
        return false;
    // What the network thread fills in; the last of the requests (or the start itself, when
    // the requests were quicker) posts it.
    struct Shared {
        std::atomic<int> left{1};
        ProxyFacts facts;
        std::shared_ptr<CompletionTarget> window;
        void oneDone() {
            if (left.fetch_sub(1) == 1)
                window->post([facts = facts](QObject* receiver) {
                    static_cast<ProxyFactsCheck*>(receiver)->deliver(facts);
                });
        }
    };
    auto shared = std::make_shared<Shared>();
    shared->window = m_window;
    SessionOptions options = factSession(connectTimeoutMs, wholeTimeoutMs, pages.caFile);
    options.access = AccessType::Proxy;
    options.proxy = Proxy;
    options.proxyProtocol = Protocol;
    int issued = 0;
    if (!pages.httpsUrl.empty()) {
        ++shared->left;
        InternetSession session(options);
        // A tunnel through an HTTP proxy, TLS as is through SOCKS; the handshake verifies the
        // certificate, and the page must answer 200.
        if (session.openUrlAsync(pages.httpsUrl, 1, [shared](InternetRequest* q) {
                const auto reply = readReply(q, 1);
                shared->facts.https =
                    reply && reply->status == "200" ? HttpsSupport::Yes : HttpsSupport::No;
                shared->oneDone();
            }))
            ++issued;
        else
            --shared->left;
    }
    if (!pages.judge.url.empty()) {
        ++shared->left;
        options.bareProxyRequest = true;
        InternetSession session(options);
        if (session.openUrlAsync(
                pages.judge.url, kEchoAnswerBytes,
                [shared, judge = pages.judge, own = pages.ownAddress](InternetRequest* q) {
                    const auto reply = readReply(q, kEchoAnswerBytes);
                    if (reply && judgeAnswered(*reply, judge))
                        shared->facts.anonymity =
                            anonymityOfAnswer(reply->body, own, kCheckUserAgent);
                    shared->oneDone();
                }))
            ++issued;
        else
            --shared->left;
    }
    if (issued == 0)
        return false;
    shared->oneDone();
    return true;
}

}  // namespace vorsa
