#include "validation/judge_probe.h"

#include "platform/codec.h"
#include "platform/internet_session.h"
#include "validation/ra_vinet_checker.h"

#include <QEventLoop>
#include <QTimer>

#include <memory>
#include <mutex>
#include <optional>

namespace vorsa {

namespace {

std::mutex g_ownMutex;
std::string g_ownAddress;

struct Answer {
    bool passed = false;
    std::string body;
};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::optional<std::uint32_t> dottedQuadAt(std::string_view text, std::size_t at, std::size_t& end) {
    if (at > 0 && (isDigit(text[at - 1]) || text[at - 1] == '.'))
        return std::nullopt;
    std::size_t i = at;
    std::uint32_t value = 0;
    for (int octet = 0; octet < 4; ++octet) {
        if (octet > 0) {
            if (i >= text.size() || text[i] != '.')
                return std::nullopt;
            ++i;
        }
        const std::size_t start = i;
        unsigned part = 0;
        while (i < text.size() && isDigit(text[i]) && i - start < 3)
            part = part * 10 + static_cast<unsigned>(text[i++] - '0');
        if (i == start || part > 255)
            return std::nullopt;
        value = value << 8 | part;
    }
    if (i < text.size() &&
        (isDigit(text[i]) || (text[i] == '.' && i + 1 < text.size() && isDigit(text[i + 1]))))
        return std::nullopt;
    end = i;
    return value;
}

namespace {

std::string firstQuadFrom(std::string_view text, std::size_t from) {
    for (std::size_t i = from; i < text.size(); ++i)
        if (isDigit(text[i]))
            if (std::size_t end = 0; dottedQuadAt(text, i, end))
                return std::string(text.substr(i, end - i));
    return {};
}

}  // namespace

std::string addressSeenByJudge(std::string_view answer) {
    // The judge's own words for the client first: the first address after them.
    for (std::string_view label :
         {std::string_view("REMOTE_ADDR"), std::string_view("\"origin\"")}) {
        const auto at = answer.find(label);
        if (at == std::string_view::npos)
            continue;
        std::string quad = firstQuadFrom(answer.substr(0, at + label.size() + 64), at);
        if (!quad.empty())
            return quad;
    }
    return firstQuadFrom(answer, 0);
}

std::string ownPublicAddress() {
    std::lock_guard lock(g_ownMutex);
    return g_ownAddress;
}

void setOwnPublicAddress(std::string address) {
    std::lock_guard lock(g_ownMutex);
    g_ownAddress = std::move(address);
}

namespace {

// Collects the judges' answers on the main thread and ends the wait once the choice is clear.
class ProbeReceiver : public QObject {
public:
    explicit ProbeReceiver(std::size_t judges) : answers(judges) {}

    // The first judge, in order, that passed once all before it have failed; or all failed.
    bool decided() const {
        for (const auto& a : answers) {
            if (!a)
                return false;
            if (a->passed)
                return true;
        }
        return true;
    }
    void take(std::size_t i, Answer a) {
        answers[i] = std::move(a);
        if (decided())
            loop.quit();
    }

    std::vector<std::optional<Answer>> answers;
    QEventLoop loop;
};

// Network thread: the first bytes of the answer, and whether they pass the check's rule.
Answer readAnswer(InternetRequest* request, const QString& marker, std::size_t bytes) {
    Answer a;
    std::string status;
    if (!request || !request->queryStatusCode(status))
        return a;
    a.body.resize(std::max(bytes, kAnswerBytes));
    std::size_t got = 0;
    if (!request->readFile(a.body.data(), a.body.size(), got))
        got = 0;
    a.body.resize(got);
    a.passed = replyPasses(status, std::string_view(a.body).substr(0, bytes), marker);
    return a;
}

}  // namespace

JudgeProbeResult probeJudges(const std::vector<CheckJudge>& judges) {
    JudgeProbeResult result;
    if (judges.empty())
        return result;
    ProbeReceiver receiver(judges.size());
    auto target = std::make_shared<CompletionTarget>(&receiver);
    for (std::size_t i = 0; i < judges.size(); ++i) {
        const CheckJudge& judge = judges[i];
        SessionOptions options;
        options.userAgent = kCheckUserAgent;
        options.access = AccessType::Direct;
        options.connectTimeoutMs = TRaVInetChecker::kConnectTimeoutMs;
        options.receiveTimeoutMs = TRaVInetChecker::checkTimeoutMs() -
                                   static_cast<std::uint32_t>(TRaVInetChecker::kConnectTimeoutMs);
        InternetSession session(options);
        const bool issued =
            session.openUrlAsync(judge.url, std::max(judge.bytes, kAnswerBytes),
                                 [target, i, marker = gbk::toUnicode(judge.marker),
                                  bytes = judge.bytes](InternetRequest* request) {
                                     Answer a = readAnswer(request, marker, bytes);
                                     target->post([i, a = std::move(a)](QObject* r) {
                                         static_cast<ProbeReceiver*>(r)->take(i, a);
                                     });
                                 });
        if (!issued)
            receiver.answers[i] = Answer{};
    }
    if (!receiver.decided()) {
        // Every answer is counted as it comes; the timer only backs up the check's own limits.
        QTimer backstop;
        backstop.setSingleShot(true);
        QObject::connect(&backstop, &QTimer::timeout, &receiver.loop, &QEventLoop::quit);
        backstop.start(static_cast<int>(TRaVInetChecker::checkTimeoutMs()) + 5000);
        receiver.loop.exec();
    }
    target->detach();
    for (std::size_t i = 0; i < judges.size(); ++i) {
        const auto& answer = receiver.answers[i];
        if (answer && answer->passed) {
            result.found = true;
            result.judge = judges[i];
            result.answer = answer->body.substr(0, kAnswerBytes);
            result.ownAddress = addressSeenByJudge(result.answer);
            return result;
        }
        result.failed.push_back(judges[i].url);
    }
    return result;
}

}  // namespace vorsa
