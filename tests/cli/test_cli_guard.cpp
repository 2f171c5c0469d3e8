// vorsa-cli guard: the fastest proxy of a list that passes becomes the desktop's, a proxy that
// dies gives way to the next that passes, Ctrl-C ends the watch and leaves the proxy in force
// (or puts back the setting from before). And vorsa-cli proxy restore.
#include "cli_test_env.h"

#include "platform/codec.h"

#include <QDir>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <signal.h>

namespace vorsa::test {
namespace {

using sandbox::Behaviour;

// Reads the child's stderr into err until it holds text, the child ended or the time is up.
bool waitForErr(QProcess& p, QByteArray& err, const std::string& text, int ms = 60000) {
    QElapsedTimer t;
    t.start();
    for (;;) {
        err += p.readAllStandardError();
        if (err.contains(text.c_str()))
            return true;
        if (t.elapsed() > ms || p.state() == QProcess::NotRunning)
            return false;
        p.waitForReadyRead(100);
    }
}

// A program text as the terminal shows it.
std::string local(const std::string& utf8) {
    return gbk::toUnicode(gbk::text(utf8.c_str())).toLocal8Bit().toStdString();
}

std::string proxyGet(const CliEnv& env) {
    const std::vector<std::string> out = lines(env.run(qargs({"proxy", "get"})).out);
    return out.empty() ? std::string() : out.front();
}

void appendToHosts(const CliEnv& env, const std::string& text) {
    writeFile(env.path("hosts.ini"), readFile(env.path("hosts.ini")) + text);
}

// The desktop's setting before anything was switched: a configuration script of the user's.
const char* const kOriginalKeyfile =
    "[system/proxy]\nmode='auto'\nautoconfig-url='http://127.0.0.1:9/wpad.dat'\n";

void writeOriginalKeyfile(const CliEnv& env) {
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(env.path("config/glib-2.0/settings"))));
    writeFile(env.path("config/glib-2.0/settings/keyfile"), kOriginalKeyfile);
}

int count(const QByteArray& text, const char* what) {
    return static_cast<int>(text.count(what));
}

TEST(CliGuard, FastestFirstThenTheNextWhenItDiesUntilCtrlC) {
    sandbox::Options options;
    options.proxies = {{Behaviour::ForwardDelayed, 300}, {Behaviour::Refuse}};
    CliEnv env(options);
    appendToHosts(env, "\n[guard]\ninterval=1\n");
    // The fastest proxy lives in a sandbox of its own, so that it can die.
    sandbox::Options own;
    own.proxies = {{Behaviour::Forward}};
    own.firstProxyAddress = 100;
    own.judgeAddress = "";
    auto fastSandbox = std::make_unique<sandbox::Sandbox>(own);
    const std::string fast = fastSandbox->proxies().front().proxyString();
    const std::string slow = env.web().proxy(Behaviour::ForwardDelayed).proxyString();
    writeFile(env.path("list.txt"),
              slow + "\n" + env.web().proxy(Behaviour::Refuse).proxyString() + "\n" + fast + "\n");

    auto p = env.start({QStringLiteral("guard"), QString::fromStdString(env.path("list.txt"))});
    QByteArray err;
    ASSERT_TRUE(waitForErr(*p, err, "the system proxy is now " + fast)) << err.toStdString();
    EXPECT_EQ(proxyGet(env), local("当前代理为：") + fast);

    fastSandbox.reset();  // the proxy in force stops answering
    ASSERT_TRUE(waitForErr(*p, err, fast + " stopped working: the system proxy is now " + slow))
        << err.toStdString();
    EXPECT_EQ(proxyGet(env), local("当前代理为：") + slow);

    ::kill(static_cast<pid_t>(p->processId()), SIGINT);
    ASSERT_TRUE(p->waitForFinished(60000));
    err += p->readAllStandardError();
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p->exitCode(), 0) << err.toStdString();
    // One line per switch; the proxy stays in force after the end.
    EXPECT_EQ(count(err, "stopped working"), 1) << err.toStdString();
    EXPECT_EQ(proxyGet(env), local("当前代理为：") + slow);
    EXPECT_TRUE(p->readAllStandardOutput().isEmpty());
}

TEST(CliGuard, RestoreOnExitPutsTheEarlierSettingBack) {
    CliEnv env;
    writeOriginalKeyfile(env);
    const std::string good = env.web().proxy(Behaviour::Forward).proxyString();
    writeFile(env.path("list.txt"), good + "\n");
    auto p = env.start({QStringLiteral("guard"), QString::fromStdString(env.path("list.txt")),
                        QStringLiteral("--restore-on-exit")});
    QByteArray err;
    ASSERT_TRUE(waitForErr(*p, err, "the system proxy is now " + good)) << err.toStdString();
    EXPECT_EQ(proxyGet(env), local("当前代理为：") + good);
    ::kill(static_cast<pid_t>(p->processId()), SIGINT);
    ASSERT_TRUE(p->waitForFinished(60000));
    err += p->readAllStandardError();
    EXPECT_EQ(p->exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(err.contains("restored the proxy setting from before the first switch"))
        << err.toStdString();
    EXPECT_EQ(readFile(env.path("config/glib-2.0/settings/keyfile")), kOriginalKeyfile);
    EXPECT_EQ(proxyGet(env), local("当前代理为：停用"));
}

// Without FILE the window's last-valid.txt is watched; a refused interval is named and the
// default taken.
TEST(CliGuard, DefaultListIsTheWindowsLastValidated) {
    CliEnv env;
    appendToHosts(env, "\n[guard]\ninterval=soon\n");
    env.setEnv(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(env.path("data")));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(env.path("data/VORSASOFT"))));
    const std::string good = env.web().proxy(Behaviour::Forward).proxyString();
    writeFile(env.path("data/VORSASOFT/last-valid.txt"), good + "\n");
    auto p = env.start({QStringLiteral("guard")});
    QByteArray err;
    ASSERT_TRUE(waitForErr(*p, err, "the system proxy is now " + good + ", checked every 60 s"))
        << err.toStdString();
    EXPECT_TRUE(err.contains(local("自动切换设置无效：interval").c_str())) << err.toStdString();
    ::kill(static_cast<pid_t>(p->processId()), SIGINT);
    ASSERT_TRUE(p->waitForFinished(60000));
    EXPECT_EQ(p->exitCode(), 0);
}

// Nothing to watch: the desktop is left as it was.
TEST(CliGuard, NothingToWatchChangesNothing) {
    struct Case {
        const char* name;
        const char* hosts;  // appended to hosts.ini
        bool listed;        // the list names a proxy that passes
        const char* message;
    };
    const Case cases[] = {
        {"the watch is off", "\n[guard]\ninterval=0\n", true, "[guard] interval=0"},
        {"no proxy passes", "", false, "passed the check; the system proxy is unchanged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CliEnv env;
        appendToHosts(env, c.hosts);
        const Behaviour b = c.listed ? Behaviour::Forward : Behaviour::Answer502;
        writeFile(env.path("list.txt"), env.web().proxy(b).proxyString() + "\n");
        const CliRun r =
            env.run({QStringLiteral("guard"), QString::fromStdString(env.path("list.txt"))});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
        EXPECT_EQ(proxyGet(env), local("当前代理为：停用"));
    }
    CliEnv env;
    const CliRun missing = env.run({QStringLiteral("guard"), QStringLiteral("/nonexistent/list")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains("/nonexistent/list")) << missing.err.toStdString();
}

TEST(CliGuard, ProxyRestore) {
    CliEnv env;
    writeOriginalKeyfile(env);
    const CliRun none = env.run(qargs({"proxy", "restore"}));
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_TRUE(none.err.contains("no copy of the proxy setting")) << none.err.toStdString();

    ASSERT_EQ(env.run(qargs({"proxy", "set", "127.0.0.2:3128"})).exitCode, 0);
    ASSERT_EQ(env.run(qargs({"proxy", "set", "socks5://127.0.0.3:1080"})).exitCode, 0);
    ASSERT_EQ(env.run(qargs({"proxy", "off"})).exitCode, 0);
    const CliRun restore = env.run(qargs({"proxy", "restore"}));
    EXPECT_EQ(restore.exitCode, 0) << restore.err.toStdString();
    EXPECT_EQ(lines(restore.out), std::vector<std::string>{local("当前代理为：停用")});
    EXPECT_EQ(readFile(env.path("config/glib-2.0/settings/keyfile")), kOriginalKeyfile);
    EXPECT_EQ(env.run(qargs({"proxy", "restore"})).exitCode, 1);
}

}  // namespace
}  // namespace vorsa::test
